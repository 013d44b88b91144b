/*
 * Runs a virtual board: it opens one from a profile or a directory, and carries out driver
 * operations on its port, memory, MSR and CPUID models. An operation opens a Call on the board,
 * does its work and leaves a record in the log, with a Fault for a refused mapping, unmap,
 * allocation or free. Watched device memory is not handed out directly. Code gets a shadow copy,
 * and CollectMappedWrites compares it with a snapshot to find writes and pass them to the device,
 * while RefreshMappings carries device changes back.
 */
#include "board/board.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/board_directory.h"
#include "board/installers/installers.h"

namespace vboard {

namespace {
// Not owned: Board::SetActive stores a plain pointer, and the destructor of the active board
// clears it.
Board* g_active = nullptr;
std::unique_ptr<Board> g_default;
}  // namespace

Board::Board(Profile profile, std::filesystem::path directory)
    : profile_(std::move(profile)), directory_(std::move(directory)) {
  smi_ = std::make_unique<SmiController>(*this);
  // The lambda holds this board's address, so the board must stay where it was built.
  log_.SetTimeSource([this] { return clock_.Now(); });
  // Comes last because the installers receive the board itself, which by now has its profile, SMI
  // controller and log clock.
  InstallComponents(*this);
}

Board::~Board() {
  // Without this, Active would return a destroyed board. Another board that is active stays so.
  if (g_active == this) {
    g_active = nullptr;
  }
}

// The reference stays valid as the list grows, since the vector moves the owning pointers and not
// the components. The order of adding is also the order in Persist and Summary.
Component& Board::Add(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *components_.back();
}

// An empty path gives the default profile and a regular file gives that profile, both without a
// directory, so Persist does nothing for them. Other paths are treated as a board directory.
std::unique_ptr<Board> Board::Open(const std::string& path, const OpenOptions& options) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    return std::make_unique<Board>(Profile::Default());
  }
  const fs::path p(path);
  const std::string shown = DisplayPath(p);
  std::error_code ec;
  const bool exists = fs::exists(p, ec);
  if (exists && fs::is_regular_file(p, ec)) {
    return std::make_unique<Board>(Profile::Load(p));
  }
  // A missing .json path is taken as a mistyped profile name. Without this test it would go on to
  // PrepareBoardDirectory as a directory path.
  if (!exists && p.extension() == ".json") {
    throw ProfileError(shown + ": no such board profile");
  }
  if (exists && !fs::is_directory(p, ec)) {
    throw ProfileError(shown + ": neither a board directory nor a profile file");
  }
  // The lock is taken before the profile is read and then moves into the board, which holds it
  // from there on. If loading throws, the local pointer releases it.
  std::unique_ptr<DirectoryLock> lock = PrepareBoardDirectory(p, options);
  auto board = std::make_unique<Board>(Profile::Load(p / kProfileFile), p);
  board->lock_ = std::move(lock);
  return board;
}

// Builds the fallback board on first use and keeps it for later calls. It does not become
// g_active, so ActiveOrNull still returns null.
Board& Board::Active() {
  if (g_active) {
    return *g_active;
  }
  if (!g_default) {
    g_default = std::make_unique<Board>(Profile::Default());
  }
  return *g_default;
}

Board* Board::ActiveOrNull() {
  return g_active;
}
void Board::SetActive(Board* board) {
  g_active = board;
}

// Guards nest: each remembers the board that was active before it, or null, and puts it back. The
// remembered board must outlive the guard, since the pointer is restored unchecked.
ActiveBoardGuard::ActiveBoardGuard(Board& board) : previous_(Board::ActiveOrNull()) {
  Board::SetActive(&board);
}
ActiveBoardGuard::~ActiveBoardGuard() {
  Board::SetActive(previous_);
}

void Board::Persist() {
  if (directory_.empty()) {
    return;
  }
  // Components write first, in the order they were added, and the savers run after them.
  for (auto& component : components_) {
    component->Persist(directory_);
  }
  for (const auto& save : savers_) {
    save(directory_);
  }
}

std::string Board::Summary() const {
  std::ostringstream out;
  out << "board: " << profile_.String("/board/name", "virtual board") << " (" << profile_.Origin()
      << ")\n";
  if (!directory_.empty()) {
    out << "directory: " << directory_.generic_string() << "\n";
  }
  for (const MemoryRegion& r : memory_.Regions()) {
    char line[128];
    // The printed end is inclusive: base 0x1000 with size 0x1000 shows as 0x00001000-0x00001FFF.
    std::snprintf(line, sizeof line, "memory: 0x%08llX-0x%08llX %s %s\n",
                  static_cast<unsigned long long>(r.base),
                  static_cast<unsigned long long>(r.base + r.size - 1), r.ram ? "ram" : "device",
                  r.name.c_str());
    out << line;
  }
  out << "clock: " << clock_.Now() << " ms, tick step " << clock_.TickStep() << " ms\n";
  out << "GetSystemFirmwareTable: " << (firmwareTableFunction_ ? "present" : "absent") << "\n";
  for (const auto& component : components_) {
    std::string s = component->Summary();
    out << component->Name() << ": " << (s.empty() ? "present" : s) << "\n";
  }
  return out.str();
}

// ---- driver-level operations ----

uint32_t Board::DriverPortRead(uint16_t port, unsigned size) {
  const Call call(*this);
  const uint32_t value = ports_.Read(port, size);
  // A read is logged after the access because its value is not known earlier. Writes are logged
  // first, so their entry stands ahead of anything the write sets off.
  log_.Record(logged::PortRead{port, size, value});
  return value;
}

void Board::DriverPortWrite(uint16_t port, uint32_t value, unsigned size) {
  const Call call(*this);
  log_.Record(logged::PortWrite{port, size, value, std::nullopt});
  ports_.Write(port, value, size);
}

void Board::DriverPortWriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                         const std::array<uint32_t, 7>& regs) {
  const Call call(*this);
  log_.Record(logged::PortWrite{port, size, value, regs});
  ports_.WriteWithRegisters(port, value, size, regs);
}

uint8_t* Board::DriverMap(uint64_t physical, uint64_t length, uint64_t* handle) {
  const Call call(*this);
  for (const auto& [base, size] : mapFailures_) {
    // Overlap test on half-open ranges, with an empty request counted as one byte. A switch at
    // 0x1000 of size 0x100 refuses a request at 0x10F0 of length 0x20, since 0x10F0 < 0x1100 and
    // 0x1000 < 0x1110.
    if (physical < base + size && base < physical + (length ? length : 1)) {
      log_.Record(logged::Fault{physical, length, 0, "mapping refused (fault switch)"});
      return nullptr;
    }
  }
  // A zero length skips the translation and ends as a fault. On a failed mapping the caller's
  // handle is left unwritten.
  uint8_t* linear = length ? memory_.Translate(physical, length) : nullptr;
  if (!linear) {
    log_.Record(logged::Fault{physical, length, 0, "mapping outside any region"});
    return nullptr;
  }
  // Region -1 marks memory handed out directly, which the collect and refresh passes skip.
  Mapping mapping{0, physical, length, linear, -1};
  MemoryRegion& region = *memory_.RegionAt(physical);
  if (region.watched) {
    // A watched device region is mapped through its shadow (see CollectMappedWrites).
    if (region.onMap) {
      // The hook runs before the copies below, so whatever it puts into storage is already visible
      // in the new mapping.
      region.onMap(physical, length);
    }
    // Both copies are made once, at full region size, and shared by the region's mappings.
    // Assigning them again could move the buffer and leave earlier linear pointers dangling.
    if (region.shadow.empty()) {
      region.shadow.assign(region.storage, region.storage + region.size);
      region.snapshot = region.shadow;
    }
    const size_t offset = static_cast<size_t>(physical - region.base);
    // Shadow and snapshot get the same bytes, so the new mapping starts with no difference that
    // could pass for a write.
    std::memcpy(region.shadow.data() + offset, region.storage + offset,
                static_cast<size_t>(length));
    std::memcpy(region.snapshot.data() + offset, region.storage + offset,
                static_cast<size_t>(length));
    mapping.linear = region.shadow.data() + offset;
    // Kept as an index into the region list, so inserting or removing a region ahead of this one
    // would make it point at the wrong region.
    mapping.region = static_cast<int>(&region - memory_.Regions().data());
  }
  const uint64_t h = nextMapHandle_++;
  mapping.handle = h;
  mappings_[h] = mapping;
  linear = mapping.linear;
  *handle = h;
  log_.Record(logged::Map{physical, length, h});
  return linear;
}

bool Board::DriverUnmap(uint64_t handle, const void* linear) {
  const Call call(*this);
  auto it = mappings_.find(handle);
  // The handle and the address must both match. On a mismatch the mapping stays open.
  if (it == mappings_.end() || it->second.linear != linear) {
    log_.Record(logged::Fault{0, 0, handle, "unmap of an unknown mapping"});
    return false;
  }
  log_.Record(logged::Unmap{it->second.physical, it->second.length, handle});
  // After this CollectMappedWrites no longer visits the mapping, so writes made through it have to
  // be collected earlier.
  mappings_.erase(it);
  return true;
}

// Finds the changes the code made through device mappings since the board last refreshed
// them. A unit is the aligned dword around changed bytes, narrowed to the aligned byte or word
// when the change lies inside one; its bytes go to the device's storage, then the device's hook
// sees them. Mappings are visited in the order they were made, each unit once.
void Board::CollectMappedWrites() {
  for (const auto& [h, m] : mappings_) {
    if (m.region < 0) {
      continue;
    }
    MemoryRegion& r = memory_.Regions()[static_cast<size_t>(m.region)];
    const size_t offset = static_cast<size_t>(m.physical - r.base);
    if (std::memcmp(r.shadow.data() + offset, r.snapshot.data() + offset,
                    static_cast<size_t>(m.length)) == 0) {
      continue;  // the usual case: nothing written since the last call
    }
    // Rounds the offset within the region down to a dword: a mapping at offset 0x12 starts with
    // unit 0x10.
    const uint64_t first = (m.physical - r.base) & ~uint64_t{3};
    const uint64_t end = std::min<uint64_t>(m.physical - r.base + m.length, r.size);
    for (uint64_t unit = first; unit < end; unit += 4) {
      const size_t at = static_cast<size_t>(unit);
      // The last unit may be short: in a region of 0x102 bytes, unit 0x100 has room for 2.
      const size_t room = static_cast<size_t>(std::min<uint64_t>(4, r.size - unit));
      unsigned changed = 0;
      for (size_t i = 0; i < room; ++i) {
        if (r.shadow[at + i] != r.snapshot[at + i]) {
          // Bit i stands for byte i of the unit, so changes in bytes 2 and 3 give 0xC.
          changed |= 1u << i;
        }
      }
      if (changed == 0) {
        continue;
      }
      size_t lo = 0;
      unsigned width = 4;
      // True when a single bit is set. For 0x4 the loop stops at lo 2, giving one byte at unit +
      // 2.
      if ((changed & (changed - 1)) == 0) {
        width = 1;
        while (!(changed & (1u << lo))) {
          ++lo;
        }
      } else if ((changed & ~0x3u) == 0 || (changed & ~0xCu) == 0) {
        // 0xC gives the upper word, lo 2. 0x6 touches both words, so it fails the test and stays a
        // dword at lo 0.
        width = 2;
        lo = (changed & 0x3u) ? 0 : 2;
      }
      // Keeps a dword from running past the region. With room 3 and bytes 0 and 2 changed, the
      // width becomes 3.
      width = static_cast<unsigned>(std::min<size_t>(width, room - lo));
      MappedWrite write;
      write.physical = r.base + unit + lo;
      write.width = width;
      // The old value comes from storage, not the snapshot, so it is what the device holds at this
      // moment.
      std::memcpy(&write.oldValue, r.storage + at + lo, width);
      std::memcpy(&write.newValue, r.shadow.data() + at + lo, width);
      std::memcpy(r.storage + at + lo, r.shadow.data() + at + lo, width);
      // With the snapshot level again, an overlapping mapping visited later does not report the
      // same unit twice.
      std::memcpy(r.snapshot.data() + at + lo, r.shadow.data() + at + lo, width);
      log_.Record(logged::MapWrite{write.physical, width, write.oldValue, write.newValue, h});
      // Called after storage and log are updated, so the hook finds the new value in place and
      // entries it adds follow the write.
      if (r.onMappedWrite) {
        r.onMappedWrite(write);
      }
    }
  }
}

// After a call: every open device mapping shows what its device holds.
void Board::RefreshMappings() {
  for (const auto& [h, m] : mappings_) {
    if (m.region < 0) {
      continue;
    }
    MemoryRegion& r = memory_.Regions()[static_cast<size_t>(m.region)];
    const size_t offset = static_cast<size_t>(m.physical - r.base);
    const auto length = static_cast<size_t>(m.length);
    // Compares against the snapshot, not the shadow, so a write still waiting in the shadow goes
    // unnoticed here. CollectMappedWrites must run first, or the copy below may overwrite that
    // write.
    if (std::memcmp(r.snapshot.data() + offset, r.storage + offset, length) == 0) {
      continue;  // the device changed nothing either
    }
    std::memcpy(r.shadow.data() + offset, r.storage + offset, length);
    // The snapshot moves along with the shadow. Otherwise the next collect would take the device's
    // own change for a write by the code.
    std::memcpy(r.snapshot.data() + offset, r.storage + offset, length);
  }
}

std::vector<Mapping> Board::OpenMappings() const {
  std::vector<Mapping> open;
  for (const auto& [h, m] : mappings_) {
    open.push_back(m);
  }
  return open;
}

uint64_t Board::DriverAllocate(uint64_t length, uint64_t* handle) {
  const Call call(*this);
  uint64_t h = 0;
  const uint64_t physical = allocator_.Allocate(length, &h, memory_);
  // Address 0 means failure, both from the allocator and to the caller, whose handle is then left
  // untouched.
  if (physical == 0) {
    log_.Record(logged::Fault{0, length, 0, "allocation refused: no memory left"});
    return 0;
  }
  *handle = h;
  log_.Record(logged::Alloc{physical, length, h});
  return physical;
}

bool Board::DriverFree(uint64_t handle) {
  const Call call(*this);
  if (!allocator_.Free(handle)) {
    log_.Record(logged::Fault{0, 0, handle, "free of an unknown block"});
    return false;
  }
  log_.Record(logged::Free{handle});
  return true;
}

uint64_t Board::DriverReadMsr(uint32_t msr) {
  const Call call(*this);
  const uint64_t value = msrs_.Read(msr);
  log_.Record(logged::MsrRead{msr, value});
  return value;
}

void Board::DriverWriteMsr(uint32_t msr, uint64_t value) {
  const Call call(*this);
  log_.Record(logged::MsrWrite{msr, value});
  msrs_.Write(msr, value);
}

CpuidTable::Regs Board::DriverCpuid(uint32_t leaf, uint32_t subleaf) {
  const Call call(*this);
  // Logs the query alone: the registers returned are not part of the record.
  log_.Record(logged::Cpuid{leaf, subleaf});
  return cpuid_.Query(leaf, subleaf);
}

void Board::DriverProgressCallback(uintptr_t callback, const void* record17) {
  const Call call(*this);
  struct {
    uint8_t bytes[17];
  } copy{};
  // Reads exactly 17 bytes, so record17 must point to that many.
  std::memcpy(copy.bytes, record17, sizeof copy.bytes);
  uint32_t words[4];
  // Copying into words avoids unaligned access. They cover bytes 0 to 15: words[1], bytes 4 to 7,
  // is logged as the offset, words[2], bytes 8 to 11, as the length, and byte 16 as the command.
  std::memcpy(words, copy.bytes, sizeof words);
  log_.Record(logged::Callback{callback, copy.bytes[16], words[1], words[2]});
  // A zero address is logged but not called. The callee gets the local copy, which is valid just
  // for the duration of the call.
  if (callback) {
    using Fn = void (*)(const void*);
    reinterpret_cast<Fn>(callback)(copy.bytes);
  }
}

}  // namespace vboard
