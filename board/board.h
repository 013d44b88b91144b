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
#include "board/board_directory.h"
#include "board/component.h"
#include "board/cpuid_table.h"
#include "board/debug_sink.h"
#include "board/msr_file.h"
#include "board/physical_memory.h"
#include "board/port_bus.h"
#include "board/profile.h"
#include "board/smi_controller.h"
#include "board/virtual_clock.h"

namespace vboard {

class DirectoryLock;

class Board {
 public:
  // Builds a board from a complete (merged) profile. `directory` is the board directory whose
  // firmware state is loaded and persisted, or empty for a board without persistence.
  explicit Board(Profile profile, std::filesystem::path directory = {});
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  using OpenOptions = vboard::OpenOptions;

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
  // What the board directory keeps besides the components' own files, saved by Persist after
  // them in the order kept (an installer keeps the file form of its models' state). A saver
  // writes only what changed since it was loaded or last saved.
  void KeepInDirectory(std::function<void(const std::filesystem::path& directory)> save) {
    savers_.push_back(std::move(save));
  }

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
  std::vector<std::function<void(const std::filesystem::path&)>> savers_;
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

}  // namespace vboard
