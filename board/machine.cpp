// What the board is made of under its device models: the I/O port bus, physical memory and its
// allocator, the processor's MSRs and CPUID, the virtual clock, the debug sink and the SMI
// command port.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/bytes.h"

namespace vboard {

// ---- ports ----

void PortBus::Claim(uint16_t first, uint16_t last, PortDevice* device) {
  // Both ends are inclusive and ranges may overlap. The bus does not own the device, which must be
  // released before it is destroyed.
  ranges_.push_back({first, last, device});
}

// Drops every range the device claimed; an older claim underneath becomes visible again.
void PortBus::Release(PortDevice* device) {
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

PortDevice* PortBus::Find(uint16_t port) const {
  // The most recent claim wins, so a model can sit in front of a broader one.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    if (port >= it->first && port <= it->last) {
      return it->device;
    }
  }
  return nullptr;
}

uint32_t PortBus::Read(uint16_t port, unsigned size) {
  // The first port alone selects the device, which then receives the whole access whatever its
  // width.
  if (PortDevice* device = Find(port)) {
    return device->ReadPort(port, size);
  }
  // Open bus: every byte lane floats high.
  return size >= 4 ? 0xFFFFFFFFu : (size == 2 ? 0xFFFFu : 0xFFu);
}

// A write to an unclaimed port is dropped silently.
void PortBus::Write(uint16_t port, uint32_t value, unsigned size) {
  if (PortDevice* device = Find(port)) {
    device->WritePort(port, value, size);
  }
}

void PortBus::WriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                 const std::array<uint32_t, 7>& regs) {
  if (PortDevice* device = Find(port)) {
    device->WritePortWithRegisters(port, value, size, regs);
  }
}

uint32_t LatchPorts::ReadPort(uint16_t port, unsigned size) {
  return ReadPortBytes(port, size, [this](uint16_t at) { return Get(at); });
}

void LatchPorts::WritePort(uint16_t port, uint32_t value, unsigned size) {
  WritePortBytes(port, value, size, [this](uint16_t at, uint8_t byte) { bytes_[at] = byte; });
}

uint8_t LatchPorts::Get(uint16_t port) const {
  auto it = bytes_.find(port);
  // A port never written reads as 0, unlike the open bus, which reads as ones.
  return it == bytes_.end() ? 0 : it->second;
}

// ---- physical memory ----

PhysicalMemory::~PhysicalMemory() {
  // Only AddRam storage is listed here; storage passed to AddDevice stays with its owner.
  for (uint8_t* p : owned_) {
    std::free(p);
  }
}

uint8_t* PhysicalMemory::AddRam(const std::string& name, uint64_t base, uint64_t size) {
  // calloc of a large block takes zero pages from the system lazily, so a board with tens of
  // megabytes of RAM costs only what is touched.
  auto* storage = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (!storage) {
    throw std::bad_alloc();
  }
  owned_.push_back(storage);
  MemoryRegion region;
  region.name = name;
  region.base = base;
  region.size = size;
  region.storage = storage;
  region.ram = true;
  regions_.push_back(std::move(region));
  return storage;
}

// The region refers to the caller's storage without copying it, so device and memory see the same
// bytes and the storage must outlive this map.
void PhysicalMemory::AddDevice(const std::string& name, uint64_t base, uint64_t size,
                               uint8_t* storage, bool watched) {
  MemoryRegion region;
  region.name = name;
  region.base = base;
  region.size = size;
  region.storage = storage;
  region.watched = watched;
  regions_.push_back(std::move(region));
}

const MemoryRegion* PhysicalMemory::RegionAt(uint64_t physical) const {
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    // The newest region wins where regions overlap. Comparing the offset with the size avoids base
    // + size, which could wrap at the top of the address space.
    if (physical >= it->base && physical - it->base < it->size) {
      return &*it;
    }
  }
  return nullptr;
}

MemoryRegion* PhysicalMemory::RegionAt(uint64_t physical) {
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    if (physical >= it->base && physical - it->base < it->size) {
      return &*it;
    }
  }
  return nullptr;
}

MemoryRegion* PhysicalMemory::Region(const std::string& name) {
  // Searches oldest first, so a repeated name finds the first region added, the reverse of the
  // address lookup.
  for (MemoryRegion& r : regions_) {
    if (r.name == name) {
      return &r;
    }
  }
  return nullptr;
}

uint8_t* PhysicalMemory::Translate(uint64_t physical, uint64_t length) const {
  const MemoryRegion* region = RegionAt(physical);
  if (!region) {
    return nullptr;
  }
  const uint64_t offset = physical - region->base;
  // The whole span must lie in one region: at offset 0xFFC of a 0x1000-byte region, 4 bytes fit
  // and 5 give null, even if another region follows directly.
  if (length > region->size - offset) {
    return nullptr;
  }
  return region->storage + offset;
}

// All or nothing: on failure the destination is left untouched.
bool PhysicalMemory::Read(uint64_t physical, void* destination, uint64_t length) const {
  const uint8_t* p = Translate(physical, length);
  if (!p) {
    return false;
  }
  std::memcpy(destination, p, static_cast<size_t>(length));
  return true;
}

bool PhysicalMemory::Write(uint64_t physical, const void* source, uint64_t length) {
  uint8_t* p = Translate(physical, length);
  if (!p) {
    return false;
  }
  std::memcpy(p, source, static_cast<size_t>(length));
  return true;
}

uint32_t PhysicalMemory::Read32(uint64_t physical) const {
  // A failed read leaves the 0 in place, so callers cannot tell unmapped memory from a stored
  // zero.
  uint32_t v = 0;
  Read(physical, &v, 4);
  return v;
}

void PhysicalMemory::Write32(uint64_t physical, uint32_t value) {
  Write(physical, &value, 4);
}

uint8_t PhysicalMemory::Read8(uint64_t physical) const {
  uint8_t v = 0;
  Read(physical, &v, 1);
  return v;
}

void PhysicalMemory::Write8(uint64_t physical, uint8_t value) {
  Write(physical, &value, 1);
}

// ---- allocator ----

void PhysicalAllocator::Reset(uint64_t base, uint64_t size) {
  // The handle counter is not reset, so a handle from before the reset cannot match a later block.
  base_ = base;
  size_ = size;
  blocks_.clear();
}

// Returns the physical address, or 0 on failure, in which case *handle is not written.
uint64_t PhysicalAllocator::Allocate(uint64_t length, uint64_t* handle, PhysicalMemory& memory) {
  if (length == 0 || size_ == 0) {
    return 0;
  }
  // Rounds up to whole 4 KiB pages: 1 becomes 0x1000 and 0x1001 becomes 0x2000.
  const uint64_t rounded = (length + 0xFFF) & ~uint64_t{0xFFF};
  // First fit between the blocks in address order.
  std::vector<Block> used;
  for (const auto& [h, b] : blocks_) {
    used.push_back(b);
  }
  // Blocks are keyed by handle, and freed gaps get reused, so handle order is not address order;
  // the scan below needs the latter.
  std::sort(used.begin(), used.end(),
            [](const Block& a, const Block& b) { return a.base < b.base; });
  // With base 0x10000 and blocks at 0x10000 (length 0x1800) and 0x14000, a request for 0x2000
  // moves the candidate to 0x12000, ends exactly at 0x14000 and so fits the gap.
  uint64_t candidate = base_;
  for (const Block& b : used) {
    if (candidate + rounded <= b.base) {
      break;
    }
    candidate = std::max(candidate, b.base + ((b.length + 0xFFF) & ~uint64_t{0xFFF}));
  }
  if (candidate + rounded > base_ + size_) {
    return 0;
  }
  const uint64_t h = nextHandle_++;
  blocks_[h] = {candidate, length};
  if (uint8_t* p = memory.Translate(candidate, rounded)) {
    // A reused range may still hold an earlier block's data, as Free leaves memory alone, so it is
    // cleared here.
    std::memset(p, 0, static_cast<size_t>(rounded));
  }
  *handle = h;
  return candidate;
}

bool PhysicalAllocator::Free(uint64_t handle) {
  return blocks_.erase(handle) != 0;
}

// ---- processor ----

uint64_t MsrFile::Get(uint32_t msr) const {
  auto it = values_.find(msr);
  return it == values_.end() ? 0 : it->second;
}

// Replaces both hooks of the register at once; an empty function leaves that direction with plain
// storage.
void MsrFile::Hook(uint32_t msr, ReadHook onRead, WriteHook onWrite) {
  hooks_[msr] = {std::move(onRead), std::move(onWrite)};
}

uint64_t MsrFile::Read(uint32_t msr) {
  auto it = hooks_.find(msr);
  if (it != hooks_.end() && it->second.first) {
    // The hook sees the stored value, but what it returns is not stored.
    return it->second.first(msr, Get(msr));
  }
  return Get(msr);
}

void MsrFile::Write(uint32_t msr, uint64_t value) {
  auto it = hooks_.find(msr);
  if (it != hooks_.end() && it->second.second) {
    // The hook receives the old value and may change it; what it leaves there is stored. A hook
    // that touches nothing thus makes the write have no effect.
    uint64_t stored = Get(msr);
    it->second.second(msr, value, stored);
    values_[msr] = stored;
    return;
  }
  values_[msr] = value;
}

CpuidTable::Regs CpuidTable::Query(uint32_t leaf, uint32_t subleaf) const {
  auto it = leaves_.find({leaf, subleaf});
  if (it != leaves_.end()) {
    return it->second;
  }
  // An exact subleaf wins; an entry under 0xFFFFFFFF then answers for any other subleaf. Unknown
  // leaves give zeros.
  it = leaves_.find({leaf, 0xFFFFFFFFu});
  if (it != leaves_.end()) {
    return it->second;
  }
  return {0, 0, 0, 0};
}

// ---- time and debug output ----

void VirtualClock::Advance(uint64_t ms) {
  // Time moves before the observers run, so they already see the new time.
  now_ += ms;
  if (ms != 0) {
    Notify();
  }
}

uint32_t VirtualClock::TickCount() {
  // Returns the time before the step: at 100 with a step of 5 the caller gets 100 and the clock
  // stands at 105. A non-zero step lets loops that only poll the tick count come to an end. The
  // result wraps at 32 bits.
  const auto tick = static_cast<uint32_t>(now_);
  now_ += step_;
  if (step_ != 0) {
    Notify();
  }
  return tick;
}

void VirtualClock::Notify() {
  for (const auto& observer : observers_) {
    observer(now_);
  }
}

void DebugSink::Write(const char* text) {
  // A null text is recorded as an empty one, so it still takes a position in the numbering.
  std::string s = text ? text : "";
  texts_.push_back(s);
  if (echo) {
    echo(s);
  }
}

std::string DebugSink::All(size_t from) const {
  std::string out;
  // Positions count from the first text ever written, and first_ is how many were dropped: with
  // first_ at 3, position 5 is index 2.
  for (size_t i = from < first_ ? 0 : from - first_; i < texts_.size(); ++i) {
    out += texts_[i];
  }
  return out;
}

void DebugSink::Forget(size_t count) {
  // The count is such a position too: with first_ at 3, Forget(5) drops two texts. Positions
  // already forgotten drop nothing, and those past the end are clamped.
  const size_t n = std::min(count < first_ ? 0 : count - first_, texts_.size());
  texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(n));
  first_ += n;
}

// ---- SMIs ----

void SmiController::AttachPort(PortBus& bus, uint16_t port) {
  // Attaching a port twice is harmless, so the firmware's command port may equal one already
  // attached.
  if (std::find(ports_.begin(), ports_.end(), port) != ports_.end()) {
    return;
  }
  ports_.push_back(port);
  bus.Claim(port, port, this);
}

uint32_t SmiController::ReadPort(uint16_t /*port*/, unsigned /*size*/) {
  // Every attached port reads back the last command byte, whichever port it was written to.
  return last_;
}

void SmiController::WritePort(uint16_t port, uint32_t value, unsigned /*size*/) {
  Raise(port, static_cast<uint8_t>(value), {}, false);
}

void SmiController::WritePortWithRegisters(uint16_t port, uint32_t value, unsigned /*size*/,
                                           const std::array<uint32_t, 7>& regs) {
  Raise(port, static_cast<uint8_t>(value), regs, true);
}

void SmiController::Raise(uint16_t port, uint8_t value, const std::array<uint32_t, 7>& regs,
                          bool hasRegs) {
  // The byte and the count are updated before the handler runs, so a handler that reads the port
  // sees its own command.
  last_ = value;
  ++count_;
  // The SMI entry comes first; what the handler does (its events, its own accesses) follows
  // it in the log, and its description of the request is filled in once it returns.
  AccessLog& log = board_.Log();
  const size_t entry = log.Mark();
  log.Record({AccessKind::Smi, port, value, 1, 0, {}});
  SmiContext context{port, value, regs, hasRegs, {}};
  // Handlers are chosen by command value alone, so one registration serves all attached ports.
  auto it = handlers_.find(value);
  if (it != handlers_.end()) {
    it->second(context);
  } else {
    context.description = "no handler";
  }
  log.SetDetail(entry, std::move(context.description));
}

}  // namespace vboard
