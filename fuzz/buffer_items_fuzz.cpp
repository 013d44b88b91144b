// The host buffer of every item of kind 0x0D (a buffer item) the plug-in builds: a random
// bufferSize and random words through each item's get and set, called as the host callbacks
// call them (status preset to pending). The items come from the built item table (registered,
// internal and hidden alike), so items that land later are covered as they land. The buffer sits at
// the end of its allocation (redzone after it): an item that reads or writes past the
// bufferSize it was given is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "platform/acpi.h"

namespace {

struct Rig {
  std::unique_ptr<vboard::Board> board;
  std::unique_ptr<vboard::ActiveBoardGuard> guard;
  std::vector<C_ITEM*> bufferItems;  // the built kind-0x0D items, in chain order
};

Rig& TheRig() {
  static Rig rig = [] {
    Rig r;
    r.board = std::make_unique<vboard::Board>(vboard::Profile::Default());
    r.guard = std::make_unique<vboard::ActiveBoardGuard>(*r.board);
    if (Zolin_Attach() != 0) std::abort();
    const uint32_t built =
        ItemBuildRecord.count < ITEM_TABLE_SLOTS ? ItemBuildRecord.count : ITEM_TABLE_SLOTS;
    for (uint32_t i = 0; i < built; ++i) {
      C_ITEM* item = ItemInSlot(ItemBuildRecord.entries[i].slot);
      if (item == nullptr) continue;
      ItemDescriptor d{};
      item->GetInfo(&d);
      if (ItemKind(d.id) == ITEM_KIND_BUFFER) r.bufferItems.push_back(item);
    }
    return r;
  }();
  return rig;
}

}  // namespace

// Input: item choice (1 byte), get or set (1 byte), bufferSize (4 bytes), value (4 bytes),
// operation (4 bytes), then the buffer's words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& rig = TheRig();
  if (rig.bufferItems.empty() || size < 14) return -1;
  C_ITEM* item = rig.bufferItems[data[0] % rig.bufferItems.size()];
  const bool set = (data[1] & 1) != 0;
  ItemStatus status{};
  status.status = STATUS_PENDING;
  std::memcpy(&status.bufferSize, data + 2, 4);
  std::memcpy(&status.value, data + 6, 4);
  std::memcpy(&status.operation, data + 10, 4);
  data += 14;
  size -= 14;
  // The buffer the host offers: as many bytes as bufferSize says (at most 64 KB here), the
  // input's words at its start.
  const size_t bytes = status.bufferSize % 0x10000;
  status.bufferSize = static_cast<uint32_t>(bytes);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]);
  std::memset(buffer.get(), 0, bytes ? bytes : 1);
  std::memcpy(buffer.get(), data, size < bytes ? size : bytes);
  status.buffer = bytes ? buffer.get() : nullptr;
  if (set) {
    item->SetItem(&status);
  } else {
    item->GetItem(&status);
  }
  rig.board->Log().Clear();
  rig.board->Debug().Clear();
  return 0;
}
