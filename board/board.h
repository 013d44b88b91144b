// The virtual board: the machine that the deliverables talk to when no real board is there.
//
// A Board owns the I/O port bus, the physical address space, the physical-memory allocator,
// the MSR file and CPUID table, the virtual clock, the debug-output sink, the SMI controller
// and the ordered access log. Device and firmware models attach to it when it is built from
// a board profile (board/profile.h). The driver entry points (GetPortVal, MapPhysToLin, ...)
// and the kernel32 stand-ins act on the active board (Board::Active()).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "board/access_log.h"
#include "board/profile.h"

namespace vboard {

class Board;
class DirectoryLock;

// ---------------------------------------------------------------------------------------------
// I/O ports

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Reads `size` bytes (1, 2 or 4) at `port`.
  virtual uint32_t ReadPort(uint16_t port, unsigned size) = 0;
  virtual void WritePort(uint16_t port, uint32_t value, unsigned size) = 0;
  // A write that carries a register block (SetPortValReg). Devices that do not care about the
  // registers see a plain write.
  virtual void WritePortWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                      const std::array<uint32_t, 7>& /*regs*/) {
    WritePort(port, value, size);
  }
};

// Devices claim port ranges; an unclaimed port reads as an open bus (0xFF in every byte) and
// drops what is written to it.
class PortBus {
 public:
  void Claim(uint16_t first, uint16_t last, PortDevice* device);
  void Release(PortDevice* device);
  PortDevice* Find(uint16_t port) const;
  uint32_t Read(uint16_t port, unsigned size);
  void Write(uint16_t port, uint32_t value, unsigned size);
  void WriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                          const std::array<uint32_t, 7>& regs);

 private:
  struct Range {
    uint16_t first;
    uint16_t last;
    PortDevice* device;
  };
  std::vector<Range> ranges_;
};

// A port device that keeps plain byte registers (a latch per port); handy for scratch ports
// and as a base for simple chips.
class LatchPorts : public PortDevice {
 public:
  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;
  uint8_t Get(uint16_t port) const;
  void Set(uint16_t port, uint8_t value) { bytes_[port] = value; }

 private:
  std::map<uint16_t, uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------------
// Physical memory

// A change the code made to a device region through a mapping: the naturally aligned unit (1,
// 2 or 4 bytes) that covers the bytes that changed, what the device held and what was written.
struct MappedWrite {
  uint64_t physical = 0;
  unsigned width = 0;
  uint32_t oldValue = 0;
  uint32_t newValue = 0;
};

struct MemoryRegion {
  std::string name;
  uint64_t base = 0;
  uint64_t size = 0;
  uint8_t* storage = nullptr;  // size bytes, owned by the region (RAM) or by a device
  bool ram = false;
  bool watched = false;  // device regions whose mapped changes the board sees

  // Watched device regions only. A mapping of a device region hands out the region's shadow, not
  // its storage; the board compares the shadow with what it last put there on every call the code
  // makes into the board (board/board.cpp, MappedAccesses), so each change is logged in order
  // and given to the device. The device's hooks: onMappedWrite is told of a change once its
  // bytes are in the storage (it may change the storage: status bits, side effects); onMap may
  // bring the storage up to date before a range is mapped (a live register).
  std::function<void(const MappedWrite&)> onMappedWrite;
  std::function<void(uint64_t physical, uint64_t length)> onMap;
  std::vector<uint8_t> shadow;    // what mappings show, allocated on the first mapping
  std::vector<uint8_t> snapshot;  // what the board last put into the shadow
};

class PhysicalMemory {
 public:
  PhysicalMemory() = default;
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;
  ~PhysicalMemory();

  // Zero-filled RAM owned by the memory map (pages are only committed when touched).
  uint8_t* AddRam(const std::string& name, uint64_t base, uint64_t size);
  // A device window whose bytes the device owns (flash chip, configuration space, ...). A
  // watched window is mapped through a shadow whose changes are logged (MemoryRegion); an
  // unwatched one is mapped straight onto the device's bytes.
  void AddDevice(const std::string& name, uint64_t base, uint64_t size, uint8_t* storage,
                 bool watched = true);

  // The storage behind [physical, physical + length), or null when the range is not inside one
  // region. Later regions take precedence over earlier ones where they overlap.
  uint8_t* Translate(uint64_t physical, uint64_t length) const;
  const MemoryRegion* RegionAt(uint64_t physical) const;
  MemoryRegion* RegionAt(uint64_t physical);
  // The region of a name (to set a device's hooks), or null.
  MemoryRegion* Region(const std::string& name);
  const std::vector<MemoryRegion>& Regions() const { return regions_; }
  std::vector<MemoryRegion>& Regions() { return regions_; }

  // Direct access for device and firmware models (never logged). False when unbacked.
  bool Read(uint64_t physical, void* destination, uint64_t length) const;
  bool Write(uint64_t physical, const void* source, uint64_t length);
  uint32_t Read32(uint64_t physical) const;
  void Write32(uint64_t physical, uint32_t value);
  uint8_t Read8(uint64_t physical) const;
  void Write8(uint64_t physical, uint8_t value);

 private:
  std::vector<MemoryRegion> regions_;
  std::vector<uint8_t*> owned_;
};

// Physically contiguous blocks carved from one RAM region (AllocatePhysMemory).
class PhysicalAllocator {
 public:
  void Reset(uint64_t base, uint64_t size);
  // Physical address of a fresh zero-filled block (4 KB aligned), or 0 when none is left.
  uint64_t Allocate(uint64_t length, uint64_t* handle, PhysicalMemory& memory);
  bool Free(uint64_t handle);
  size_t Outstanding() const { return blocks_.size(); }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return size_; }

 private:
  struct Block {
    uint64_t base;
    uint64_t length;
  };
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  uint64_t nextHandle_ = 1;
  std::map<uint64_t, Block> blocks_;  // by handle
};

struct Mapping {
  uint64_t handle = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
  uint8_t* linear = nullptr;
  int region = -1;  // index of the device region whose shadow this maps, -1 for RAM
};

// ---------------------------------------------------------------------------------------------
// Processor

class MsrFile {
 public:
  // A read hook returns the value the processor answers; a write hook decides what is stored.
  using ReadHook = std::function<uint64_t(uint32_t msr, uint64_t stored)>;
  using WriteHook = std::function<void(uint32_t msr, uint64_t value, uint64_t& stored)>;

  void Set(uint32_t msr, uint64_t value) { values_[msr] = value; }
  uint64_t Get(uint32_t msr) const;
  bool Has(uint32_t msr) const { return values_.count(msr) != 0; }
  void Hook(uint32_t msr, ReadHook onRead, WriteHook onWrite);
  uint64_t Read(uint32_t msr);
  void Write(uint32_t msr, uint64_t value);

 private:
  std::map<uint32_t, uint64_t> values_;
  std::map<uint32_t, std::pair<ReadHook, WriteHook>> hooks_;
};

class CpuidTable {
 public:
  using Regs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX
  void Set(uint32_t leaf, uint32_t subleaf, Regs regs) { leaves_[{leaf, subleaf}] = regs; }
  // Leaves without subleaves answer for every subleaf when set with subleaf 0xFFFFFFFF.
  Regs Query(uint32_t leaf, uint32_t subleaf) const;

 private:
  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves_;
};

// ---------------------------------------------------------------------------------------------
// Time and debug output

// Board time in milliseconds. Sleep(n) advances it by n; every GetTickCount advances it by the
// tick step (1 ms unless a test holds time still with 0), so busy waits end in board time.
class VirtualClock {
 public:
  uint64_t Now() const { return now_; }
  void SetNow(uint64_t ms) { now_ = ms; }
  void Advance(uint64_t ms);
  void SetTickStep(uint32_t ms) { step_ = ms; }
  uint32_t TickStep() const { return step_; }
  uint32_t TickCount();  // the 32-bit tick count, which wraps after 2^32 ms
  // Models that act as board time passes (firmware holding the ACPI global lock) are told the
  // new time after every advance.
  void Observe(std::function<void(uint64_t now)> observer) {
    observers_.push_back(std::move(observer));
  }

 private:
  void Notify();
  uint64_t now_ = 0;
  uint32_t step_ = 1;
  std::vector<std::function<void(uint64_t)>> observers_;
};

class DebugSink {
 public:
  void Write(const char* text);
  // The texts kept: all of them, unless older ones were forgotten.
  const std::vector<std::string>& Texts() const { return texts_; }
  // Every text ever written counts, the forgotten ones too.
  size_t Count() const { return first_ + texts_.size(); }
  // The texts from number `from` on (from the oldest kept when `from` was forgotten).
  std::string All(size_t from = 0) const;
  // Lets go of the texts before number `count` (a process that runs for days).
  void Forget(size_t count);
  void Clear() {
    texts_.clear();
    first_ = 0;
  }
  // Called with every text as it arrives (the tools' --trace).
  std::function<void(const std::string&)> echo;

 private:
  std::vector<std::string> texts_;
  size_t first_ = 0;  // texts forgotten
};

// ---------------------------------------------------------------------------------------------
// SMIs

struct SmiContext {
  uint16_t port;
  uint8_t value;
  std::array<uint32_t, 7> regs;  // zeros for a plain port write
  bool hasRegisters;
  std::string description;  // the handler describes the request for the access log
};

// The chipset's SMI command port: a byte written there raises an SMI, served synchronously by
// the handler registered for that value before the port write returns.
class SmiController : public PortDevice {
 public:
  explicit SmiController(Board& board) : board_(board) {}
  using Handler = std::function<void(SmiContext&)>;
  void Register(uint8_t value, Handler handler) { handlers_[value] = std::move(handler); }
  void AttachPort(PortBus& bus, uint16_t port);
  size_t Count() const { return count_; }

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;
  void WritePortWithRegisters(uint16_t port, uint32_t value, unsigned size,
                              const std::array<uint32_t, 7>& regs) override;

 private:
  void Raise(uint16_t port, uint8_t value, const std::array<uint32_t, 7>& regs, bool hasRegs);
  Board& board_;
  std::map<uint8_t, Handler> handlers_;
  std::vector<uint16_t> ports_;
  uint8_t last_ = 0;
  size_t count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Devices

// Everything that hangs on the board (chips, firmware handlers) is a Component: built from the
// profile when the board is built, asked to save its persistent state into the board
// directory.
//
// Board::Find<T> looks a component up by its class's tag, without RTTI. A class that tests or
// other models look up declares its own tag and returns it:
//   static constexpr ComponentTag kTag = "cmos";
//   ComponentTag Tag() const override { return kTag; }
using ComponentTag = std::string_view;

class Component {
 public:
  virtual ~Component() = default;
  virtual ComponentTag Tag() const { return {}; }
  virtual const char* Name() const = 0;
  // Writes a file only when the state it holds changed since it was loaded or last saved, each
  // by WriteFileAtomically; throws SaveError when it cannot.
  virtual void Persist(const std::filesystem::path& /*directory*/) {}
  // One line for the board summary.
  virtual std::string Summary() const { return {}; }
};

// ---------------------------------------------------------------------------------------------

class Board {
 public:
  // Builds a board from a complete (merged) profile. `directory` is the board directory whose
  // firmware state is loaded and persisted, or empty for a board without persistence.
  explicit Board(Profile profile, std::filesystem::path directory = {});
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  struct OpenOptions {
    // Who opens the board ("meridan set"): named in the lock file and in notices.
    std::string client = "vboard";
    // How long to wait for another process that holds the board directory (real time).
    uint32_t lockWaitMs = 30000;
    // Where notices go (creating a directory, waiting for a lock); stderr when not set.
    std::function<void(const std::string&)> notice;
  };

  // Opens a board from a path: a directory (created from the default profile when missing,
  // with a notice; refused when it holds other files but no board.json), a profile file, or
  // empty for the built-in default board. A board directory stays locked against other
  // processes while the board lives. Throws ProfileError (or SaveError when the directory
  // cannot be created or locked).
  static std::unique_ptr<Board> Open(const std::string& path, const OpenOptions& options);
  static std::unique_ptr<Board> Open(const std::string& path) { return Open(path, {}); }

  // The board that the driver and kernel32 entry points act on; a default board is built on
  // first use when none was made active.
  static Board& Active();
  static void SetActive(Board* board);
  static Board* ActiveOrNull();

  // Saves the firmware's persistent state that changed into the board directory (no-op
  // without one). Throws SaveError naming the file that could not be saved.
  void Persist();

  const Profile& GetProfile() const { return profile_; }
  const std::filesystem::path& Directory() const { return directory_; }

  PortBus& Ports() { return ports_; }
  PhysicalMemory& Memory() { return memory_; }
  PhysicalAllocator& Allocator() { return allocator_; }
  MsrFile& Msrs() { return msrs_; }
  CpuidTable& Cpuid() { return cpuid_; }
  VirtualClock& Clock() { return clock_; }
  DebugSink& Debug() { return debug_; }
  AccessLog& Log() { return log_; }
  SmiController& Smi() { return *smi_; }

  // The first component of class T, or null.
  template <class T>
  T* Find() const {
    // T must declare Tag() itself: a tag inherited from a base class would find the base's
    // objects and cast them to T.
    static_assert(std::is_same_v<decltype(&T::Tag), ComponentTag (T::*)() const>,
                  "the class needs its own kTag and Tag()");
    static_assert(!T::kTag.empty());
    for (const auto& c : components_) {
      if (c->Tag() == T::kTag) {
        return static_cast<T*>(c.get());
      }
    }
    return nullptr;
  }
  // Every component of class T, in the order they were added (two regulators on one bus).
  template <class T>
  std::vector<T*> FindAll() const {
    static_assert(std::is_same_v<decltype(&T::Tag), ComponentTag (T::*)() const>,
                  "the class needs its own kTag and Tag()");
    std::vector<T*> found;
    for (const auto& c : components_) {
      if (c->Tag() == T::kTag) {
        found.push_back(static_cast<T*>(c.get()));
      }
    }
    return found;
  }
  Component& Add(std::unique_ptr<Component> component);
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

  // A multi-line human-readable summary of the board.
  std::string Summary() const;

  // One call of the code into the board (a driver or kernel32 function). On entry, the changes
  // the code made through mappings of device regions since its last call are logged and handed
  // to their devices; on exit, those mappings show what the devices hold now. Every Driver*
  // function below opens one; so do the kernel32 stand-ins.
  class Call {
   public:
    explicit Call(Board& board) : board_(board) { board_.CollectMappedWrites(); }
    ~Call() { board_.RefreshMappings(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Board& board_;
  };
  // What a Call does on entry and exit, for tests that write through a mapping themselves.
  void CollectMappedWrites();
  void RefreshMappings();

  // ---- what the driver library and kernel32 do, logged in the access log ----
  uint32_t DriverPortRead(uint16_t port, unsigned size);
  void DriverPortWrite(uint16_t port, uint32_t value, unsigned size);
  void DriverPortWriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                    const std::array<uint32_t, 7>& regs);
  uint8_t* DriverMap(uint64_t physical, uint64_t length, uint64_t* handle);
  bool DriverUnmap(uint64_t handle, const void* linear);
  uint64_t DriverAllocate(uint64_t length, uint64_t* handle);
  bool DriverFree(uint64_t handle);
  uint64_t DriverReadMsr(uint32_t msr);
  void DriverWriteMsr(uint32_t msr, uint64_t value);
  CpuidTable::Regs DriverCpuid(uint32_t leaf, uint32_t subleaf);
  void DriverProgressCallback(uintptr_t callback, const void* record17);

  // Open mappings (made and not yet released), in the order they were made.
  std::vector<Mapping> OpenMappings() const;
  size_t OpenMappingCount() const { return mappings_.size(); }

  // Physical ranges whose mapping fails (a fault switch of the profile; tests may add more).
  void FailMappings(uint64_t base, uint64_t size) { mapFailures_.push_back({base, size}); }

  // kernel32's GetSystemFirmwareTable, when the profile says the function is there.
  bool HasFirmwareTableFunction() const { return firmwareTableFunction_; }
  void SetFirmwareTableFunction(bool present) { firmwareTableFunction_ = present; }
  // Serves GetSystemFirmwareTable("ACPI", signature): size of the table, 0 when not found.
  // Firmware models install the provider.
  std::function<uint32_t(uint32_t provider, uint32_t table, void* buffer, uint32_t size)>
      firmwareTableProvider;

 private:
  void BuildCore();

  Profile profile_;
  std::filesystem::path directory_;
  std::unique_ptr<DirectoryLock> lock_;
  PortBus ports_;
  PhysicalMemory memory_;
  PhysicalAllocator allocator_;
  MsrFile msrs_;
  CpuidTable cpuid_;
  VirtualClock clock_;
  DebugSink debug_;
  AccessLog log_;
  std::unique_ptr<SmiController> smi_;
  std::vector<std::unique_ptr<Component>> components_;
  std::map<uint64_t, Mapping> mappings_;
  uint64_t nextMapHandle_ = 0x1000;
  std::vector<std::pair<uint64_t, uint64_t>> mapFailures_;
  bool firmwareTableFunction_ = true;
};

// Makes a board active for the lifetime of the guard (tests, tools) and restores the previous
// one afterwards.
class ActiveBoardGuard {
 public:
  explicit ActiveBoardGuard(Board& board);
  ~ActiveBoardGuard();
  ActiveBoardGuard(const ActiveBoardGuard&) = delete;
  ActiveBoardGuard& operator=(const ActiveBoardGuard&) = delete;

 private:
  Board* previous_;
};

// Builds the device and firmware models described by the profile onto the board, one family
// after another in the order board/installers.h lists them, after the core.
void InstallComponents(Board& board);

}  // namespace vboard
