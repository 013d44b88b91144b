// The board's physical address space: RAM and device regions, the mappings the code makes of
// them, and the physically contiguous blocks AllocatePhysMemory carves from RAM.
// them, and the physically contiguous blocks carved from RAM.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vboard {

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

}  // namespace vboard
