/*
 * Keeps a chip's registers as a table over a window of bytes and answers bus accesses byte by
 * byte. The constructor builds owner_, which gives each byte of the window the index of its
 * register; reads, writes, dumps and restores find registers through it, and bytes without an
 * owner follow the unlisted policy. Masks and hooks act in Read and Write, while the model's
 * direct access works on the stored values. The mapped variant puts such a file behind a device
 * region: writes through the mapping go to Write, and a byte image is then refreshed from the
 * registers.
 */
#include "board/register_file.h"

#include <stdexcept>

#include "board/board.h"

namespace vboard {

namespace {

uint32_t WidthMask(unsigned width) {
  // Shifting a 32-bit value by 32 is undefined, so width 4 has its own branch; width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

}  // namespace

RegisterFile::RegisterFile(uint32_t span, std::vector<RegisterRow> rows, Unlisted unlisted)
    : span_(span), unlisted_(unlisted), owner_(span, -1), latched_(span, 0) {
  registers_.reserve(rows.size());
  for (RegisterRow& row : rows) {
    if (row.width != 1 && row.width != 2 && row.width != 4) {
      throw std::invalid_argument("register " + row.name + ": width not 1, 2 or 4");
    }
    // Subtracting keeps offset + width from wrapping: with span 0x40, a 4-byte row at 0x3E is
    // refused because 4 > 2.
    if (row.offset > span || row.width > span - row.offset) {
      throw std::invalid_argument("register " + row.name + ": outside the window");
    }
    if (Find(row.name)) {
      throw std::invalid_argument("register " + row.name + ": listed twice");
    }
    for (unsigned i = 0; i < row.width; ++i) {
      if (owner_[row.offset + i] >= 0) {
        throw std::invalid_argument(
            "register " + row.name + ": overlaps " +
            registers_[static_cast<size_t>(owner_[row.offset + i])].row.name);
      }
      // The index this register will have once it is pushed below, so rows must be claimed and
      // pushed in step.
      owner_[row.offset + i] = static_cast<int>(registers_.size());
    }
    // Only the stored value is masked; row.reset stays as given, which is why Reset() masks it
    // again.
    const uint32_t reset = row.reset & WidthMask(row.width);
    registers_.push_back({std::move(row), reset});
  }
}

Register* RegisterFile::Owner(uint32_t offset) {
  if (offset >= span_ || owner_[offset] < 0) {
    return nullptr;
  }
  return &registers_[static_cast<size_t>(owner_[offset])];
}

Register* RegisterFile::At(uint32_t offset) {
  return Owner(offset);
}

// Past the window, Latch reads 0 just as Zero does; only Float gives 0xFF.
uint8_t RegisterFile::ReadByte(uint32_t offset) {
  if (offset < span_ && unlisted_ == Unlisted::Latch) {
    return latched_[offset];
  }
  return unlisted_ == Unlisted::Float ? 0xFF : 0x00;
}

uint32_t RegisterFile::Read(uint32_t offset, unsigned size) {
  uint32_t result = 0;
  const Register* current = nullptr;
  uint32_t shown = 0;
  for (unsigned i = 0; i < size; ++i) {
    const uint32_t at = offset + i;
    uint8_t byte = 0;
    // If at < offset, the sum wrapped round 32 bits, and the byte must not reach a register at the
    // window's start.
    if (Register* reg = at >= offset ? Owner(at) : nullptr) {
      // Each register touched is read once per access, so a read hook sees one read.
      if (reg != current) {
        current = reg;
        shown = reg->row.onRead ? reg->row.onRead(*reg, reg->value) : reg->value;
      }
      // For a 4-byte read at 0 and a 16-bit register at 2 showing 0xABCD, byte 3 is shifted by 8,
      // gives 0xAB and lands in bits 24 to 31.
      byte = static_cast<uint8_t>(shown >> (8 * (at - reg->row.offset)));
    } else {
      byte = ReadByte(at);
    }
    result |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return result;
}

void RegisterFile::Write(uint32_t offset, uint32_t value, unsigned size) {
  unsigned i = 0;
  while (i < size) {
    const uint32_t at = offset + i;
    Register* reg = at >= offset ? Owner(at) : nullptr;
    if (!reg) {
      if (at < span_ && unlisted_ == Unlisted::Latch) {
        latched_[at] = static_cast<uint8_t>(value >> (8 * i));
      }
      ++i;
      continue;
    }
    // Gather the lanes of this access that fall into the register.
    uint32_t lanes = 0;
    uint32_t written = 0;
    // Takes at least one byte, since the register owns the current one, so the outer loop moves
    // on; it stops where the next register or a gap begins.
    for (; i < size && Owner(offset + i) == reg; ++i) {
      const unsigned lane = offset + i - reg->row.offset;
      lanes |= 0xFFu << (8 * lane);
      written |= ((value >> (8 * i)) & 0xFFu) << (8 * lane);
    }
    const RegisterRow& row = reg->row;
    // Only covered lanes can change. With value 0x00F0 and all 16 bits write-1-to-clear, a byte
    // write of 0x30 to the low half leaves plain 0 and next 0x00C0.
    const uint32_t plain = lanes & ~row.readOnly & ~row.writeOneToClear;
    uint32_t next = (reg->value & ~plain) | (written & plain);
    // A bit set in both masks is kept: read-only wins.
    next &= ~(written & lanes & row.writeOneToClear & ~row.readOnly);
    reg->value = next & WidthMask(row.width);
    // The hook runs after the new value is stored, once per register touched, and gets the bits as
    // written, including those the masks refused.
    if (row.onWrite) {
      row.onWrite(*reg, written, lanes);
    }
    // A hook may have set bits above the width; the stored value must fit it.
    reg->value &= WidthMask(row.width);
  }
}

const Register* RegisterFile::Find(const std::string& name) const {
  for (const Register& reg : registers_) {
    if (reg.row.name == name) {
      return &reg;
    }
  }
  return nullptr;
}

// A handle is an index rather than a pointer, so it also fits a copy of the file.
RegisterFile::Handle RegisterFile::HandleOf(const std::string& name) const {
  const Register* reg = Find(name);
  if (!reg) {
    throw std::invalid_argument("no register " + name);
  }
  return Handle(static_cast<size_t>(reg - registers_.data()));
}

uint32_t RegisterFile::Get(Handle reg) const {
  return registers_.at(reg.index_).value;
}

void RegisterFile::Set(Handle reg, uint32_t value) {
  Register& r = registers_.at(reg.index_);
  r.value = value & WidthMask(r.row.width);
}

void RegisterFile::Hook(const std::string& name, RegisterReadHook onRead,
                        RegisterWriteHook onWrite) {
  // An unknown name throws here, before either hook is replaced.
  Register& reg = registers_[HandleOf(name).index_];
  if (onRead) {
    reg.row.onRead = std::move(onRead);
  }
  if (onWrite) {
    reg.row.onWrite = std::move(onWrite);
  }
}

void RegisterFile::Reset() {
  for (Register& reg : registers_) {
    reg.value = reg.row.reset & WidthMask(reg.row.width);
  }
  std::fill(latched_.begin(), latched_.end(), 0);
}

std::vector<uint8_t> RegisterFile::Bytes() const {
  std::vector<uint8_t> bytes(span_, 0);
  for (uint32_t at = 0; at < span_; ++at) {
    if (owner_[at] >= 0) {
      const Register& reg = registers_[static_cast<size_t>(owner_[at])];
      bytes[at] = static_cast<uint8_t>(reg.value >> (8 * (at - reg.row.offset)));
    } else if (unlisted_ == Unlisted::Latch) {
      bytes[at] = latched_[at];
    }
  }
  return bytes;
}

// Read-only bits are restored too, since no mask applies.
void RegisterFile::LoadBytes(const std::vector<uint8_t>& bytes) {
  for (uint32_t at = 0; at < span_ && at < bytes.size(); ++at) {
    if (owner_[at] >= 0) {
      Register& reg = registers_[static_cast<size_t>(owner_[at])];
      const unsigned shift = 8 * (at - reg.row.offset);
      // Replaces one lane: 0xAB loaded into the high byte of 0x1234 gives 0xAB34.
      reg.value = (reg.value & ~(0xFFu << shift)) | static_cast<uint32_t>(bytes[at]) << shift;
    } else if (unlisted_ == Unlisted::Latch) {
      latched_[at] = bytes[at];
    }
  }
}

}  // namespace vboard

// ---- behind a mapping ----

namespace vboard {

MappedRegisterFile::MappedRegisterFile(PhysicalMemory& memory, const std::string& name,
                                       uint64_t base, RegisterFile registers)
    : base_(base), registers_(std::move(registers)), bytes_(registers_.Span(), 0) {
  // The region is given the address of bytes_, so the vector must not be resized; the callbacks
  // below hold `this`, so the object must not move.
  memory.AddDevice(name, base, bytes_.size(), bytes_.data());
  MemoryRegion* region = memory.Region(name);
  region->onMappedWrite = [this](const MappedWrite& w) { OnWrite(w); };
  region->onMap = [this](uint64_t physical, uint64_t length) { OnMap(physical, length); };
  // Mirror() covers registers only, so the other bytes get their first content here, 0xFF under
  // Float.
  for (uint32_t offset = 0; offset < registers_.Span(); ++offset) {
    if (!registers_.At(offset)) {
      bytes_[offset] = static_cast<uint8_t>(registers_.Read(offset, 1));
    }
  }
  Mirror();
}

void MappedRegisterFile::Mirror() {
  for (const Register& reg : registers_.Registers()) {
    for (unsigned i = 0; i < reg.row.width; ++i) {
      bytes_[reg.row.offset + i] = static_cast<uint8_t>(reg.value >> (8 * i));
    }
  }
}

void MappedRegisterFile::OnWrite(const MappedWrite& w) {
  const auto offset = static_cast<uint32_t>(w.physical - base_);
  registers_.Write(offset, w.newValue, w.width);
  // Every register is refreshed, not just those written, because a hook may have changed others;
  // bits the masks refused show their stored value again.
  Mirror();
  // Bytes no row covers show what the file answers for them (0, 0xFF or the latched byte).
  for (unsigned i = 0; i < w.width; ++i) {
    if (!registers_.At(offset + i)) {
      bytes_[offset + i] = static_cast<uint8_t>(registers_.Read(offset + i, 1));
    }
  }
}

// Hooks are asked after Mirror(), which would otherwise overwrite their answers. The answers go
// into the image only, so the next Mirror() shows the stored values again.
void MappedRegisterFile::OnMap(uint64_t physical, uint64_t length) {
  Mirror();
  const uint64_t first = physical - base_;
  for (const Register& reg : registers_.Registers()) {
    // Skips registers wholly outside the range. A 4-byte register at 0x10 is still asked when only
    // offset 0x13 is mapped, since 0x14 > 0x13 and 0x10 < 0x14.
    if (!reg.row.onRead || reg.row.offset + reg.row.width <= first ||
        reg.row.offset >= first + length) {
      continue;
    }
    const uint32_t shown = reg.row.onRead(reg, reg.value);
    for (unsigned i = 0; i < reg.row.width; ++i) {
      bytes_[reg.row.offset + i] = static_cast<uint8_t>(shown >> (8 * i));
    }
  }
}

}  // namespace vboard
