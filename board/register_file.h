// A chip's registers as a table.
//
// Each row names a register, its offset in the chip's window, its width (1, 2 or 4 bytes), its
// value after reset and two masks that the generic code applies on every write:
//   read-only bits keep their value whatever is written;
//   write-1-to-clear bits are cleared by writing 1 and kept by writing 0 (status bits);
//   all other bits take the value written.
// A row may carry a read hook (it answers instead of the stored value: a live counter, a
// status that depends on other state) and a write hook (called after the masks were applied,
// with the bits written: it may act on them and change the stored value, e.g. a command bit
// that starts something and reads back as 0).
//
// Accesses of any width at any offset are split into the registers they touch, byte lane by
// byte lane, so a 32-bit write across two 16-bit registers writes both and a byte write to the
// high half of a 16-bit register leaves the low half alone. Hooks see the whole register.
// Bytes of the window that no row covers read as the file's `unlisted` policy says.
//
//   RegisterFile regs(0x40, {
//       //  name        offset width reset   read-only  write-1-to-clear
//       {"PM1_STS",     0x00,  2,    0x0000, 0x0000,    0xFFFF},
//       {"PM1_EN",      0x02,  2,    0x0000},
//       {"SMI_EN",      0x30,  4,    0x0000, 0x0000,    0x0000, {}, onSmiEnableWrite},
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vboard {

struct Register;

// Answers a read of the register (`stored` is its value); returns the value the chip shows.
using RegisterReadHook = std::function<uint32_t(const Register& reg, uint32_t stored)>;
// Told of a write once the masks were applied: `written` holds the bits written, `lanes` the
// bits the access covered (0xFF00 for a byte write to the high half of a 16-bit register).
// The hook may change reg.value.
using RegisterWriteHook = std::function<void(Register& reg, uint32_t written, uint32_t lanes)>;

struct RegisterRow {
  std::string name;
  uint32_t offset = 0;
  unsigned width = 1;  // bytes: 1, 2 or 4
  uint32_t reset = 0;
  uint32_t readOnly = 0;
  uint32_t writeOneToClear = 0;
  RegisterReadHook onRead = {};
  RegisterWriteHook onWrite = {};
};

struct Register {
  RegisterRow row;
  uint32_t value = 0;
};

class RegisterFile {
 public:
  // What bytes no row covers do.
  enum class Unlisted {
    Zero,   // read 0, drop writes
    Float,  // read 0xFF (nothing decodes them), drop writes
    Latch,  // plain bytes that keep what is written (reset 0)
  };

  // A window of `span` bytes. Throws std::invalid_argument for a row outside the window, of
  // another width than 1, 2 or 4, or overlapping another row, and for two rows of one name.
  RegisterFile(uint32_t span, std::vector<RegisterRow> rows, Unlisted unlisted = Unlisted::Zero);

  // Accesses as the chip's bus sees them (1, 2 or 4 bytes, little-endian). Bytes past the
  // window read as unlisted bytes do and drop what is written.
  uint32_t Read(uint32_t offset, unsigned size);
  void Write(uint32_t offset, uint32_t value, unsigned size);

  // A register of the file, found by its name once, when the model is built; it stays valid
  // for every copy of the file.
  class Handle {
   public:
    Handle() = default;

   private:
    friend class RegisterFile;
    explicit Handle(size_t index) : index_(index) {}
    size_t index_ = static_cast<size_t>(-1);
  };
  // Throws std::invalid_argument for a name no row has.
  Handle HandleOf(const std::string& name) const;

  // Direct access for the model itself: no masks, no hooks. A handle of no register of this
  // file (a default-made one) throws std::out_of_range.
  uint32_t Get(Handle reg) const;
  void Set(Handle reg, uint32_t value);
  // The register at an offset (any of its bytes), or null.
  Register* At(uint32_t offset);
  // Attaches hooks to a row after construction (either may be empty to keep the row's own);
  // throws std::invalid_argument for a name no row has.
  void Hook(const std::string& name, RegisterReadHook onRead, RegisterWriteHook onWrite);

  // Every register back to its reset value, unlisted latched bytes to 0.
  void Reset();
  // The bytes the file holds, one per offset of the window: the registers' stored values and
  // the latched bytes (0 where nothing is stored). No hook is asked.
  std::vector<uint8_t> Bytes() const;
  // Puts bytes as Bytes() gives them back into the file, without masks or hooks (a chip whose
  // powered state is restored); bytes past `bytes` and unlatched unlisted bytes are left alone.
  void LoadBytes(const std::vector<uint8_t>& bytes);
  uint32_t Span() const { return span_; }
  const std::vector<Register>& Registers() const { return registers_; }

 private:
  uint8_t ReadByte(uint32_t offset);
  Register* Owner(uint32_t offset);
  const Register* Find(const std::string& name) const;

  uint32_t span_;
  Unlisted unlisted_;
  std::vector<Register> registers_;
  std::vector<int> owner_;  // per byte of the window: index of its register, -1 for none
  std::vector<uint8_t> latched_;
};

}  // namespace vboard

namespace vboard {

class PhysicalMemory;
struct MappedWrite;

// A register file that the code reaches through a mapping (MMIO registers, a PCI function's
// configuration space). It owns a watched device region at `base`: a change the code makes
// through a mapping goes through the rows' masks and write hooks, and the mapping shows the
// registers' values afterwards; mapping a range first asks the read hooks of its registers
// (the nearest the board can come to a read, which it cannot see).
class MappedRegisterFile {
 public:
  MappedRegisterFile(PhysicalMemory& memory, const std::string& name, uint64_t base,
                     RegisterFile registers);
  MappedRegisterFile(const MappedRegisterFile&) = delete;
  MappedRegisterFile& operator=(const MappedRegisterFile&) = delete;

  RegisterFile& Registers() { return registers_; }
  uint64_t Base() const { return base_; }
  // Puts the registers' stored values into the region (after the model changed them itself).
  void Mirror();

 private:
  void OnWrite(const MappedWrite& write);
  void OnMap(uint64_t physical, uint64_t length);

  uint64_t base_;
  RegisterFile registers_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vboard
