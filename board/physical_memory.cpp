/*
 * Resolves physical address ranges to host memory through a list of regions; RAM is allocated and
 * freed here, while device storage comes from the caller. The sized reads and writes all go
 * through Translate, so an access must lie wholly inside one region. The allocator hands out
 * addresses in the window given to Reset and touches the memory map only to clear a new block.
 */
#include "board/physical_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vboard {

PhysicalMemory::~PhysicalMemory() {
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

// The result points into the region vector, so adding a region may invalidate it.
const MemoryRegion* PhysicalMemory::RegionAt(uint64_t physical) const {
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    // Comparing the offset avoids computing base + size, which could wrap at the top of the
    // address space. With base 0x1000 and size 0x1000, 0x1FFF is inside and 0x2000 is not.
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
  // RegionAt guarantees offset < size, so the subtraction cannot wrap; offset 0xFF0 in a
  // 0x1000-byte region leaves room for 16 bytes.
  if (length > region->size - offset) {
    return nullptr;
  }
  return region->storage + offset;
}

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
  // A failed read leaves this 0, so an unbacked address reads as 0.
  uint32_t v = 0;
  Read(physical, &v, 4);
  return v;
}

void PhysicalMemory::Write32(uint64_t physical, uint32_t value) {
  // The result is dropped: a write to an unbacked address has no effect.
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
  // nextHandle_ is not reset, so a handle from before the reset does not match a later block.
  base_ = base;
  size_ = size;
  blocks_.clear();
}

uint64_t PhysicalAllocator::Allocate(uint64_t length, uint64_t* handle, PhysicalMemory& memory) {
  if (length == 0 || size_ == 0) {
    return 0;
  }
  // Rounds up to whole 4 KB pages: 1 becomes 0x1000 and 0x1001 becomes 0x2000.
  const uint64_t rounded = (length + 0xFFF) & ~uint64_t{0xFFF};
  // First fit between the blocks in address order.
  std::vector<Block> used;
  for (const auto& [h, b] : blocks_) {
    used.push_back(b);
  }
  // The map is ordered by handle, and a reused gap can give a newer handle a lower address.
  std::sort(used.begin(), used.end(),
            [](const Block& a, const Block& b) { return a.base < b.base; });
  uint64_t candidate = base_;
  for (const Block& b : used) {
    if (candidate + rounded <= b.base) {
      break;
    }
    // Blocks keep the requested length, so it is rounded again here: a block at 0x10000 of length
    // 0x1001 moves the candidate to 0x12000.
    candidate = std::max(candidate, b.base + ((b.length + 0xFFF) & ~uint64_t{0xFFF}));
  }
  if (candidate + rounded > base_ + size_) {
    return 0;
  }
  const uint64_t h = nextHandle_++;
  blocks_[h] = {candidate, length};
  // A reused range may still hold its previous owner's bytes; whole pages are cleared, not just
  // the requested length.
  if (uint8_t* p = memory.Translate(candidate, rounded)) {
    std::memset(p, 0, static_cast<size_t>(rounded));
  }
  *handle = h;
  return candidate;
}

// False for a handle that is unknown or already freed.
bool PhysicalAllocator::Free(uint64_t handle) {
  return blocks_.erase(handle) != 0;
}

}  // namespace vboard
