// The capsule path on a board: random capsule header fields, random bytes through the image, a
// caller id and the update flags, through the check and (when the check passes) the update.
//
// Input: flags (4 bytes), caller id (2 bytes), then the first 64 header bytes XORed onto those
// of a valid capsule of the board's own flash, then patches of 4 bytes each: a 24-bit image
// offset and a byte XORed onto the image there. One board serves every input: what a run
// changed (flash, module state, access log) is put back before the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/firmware/flash.h"
#include "flash/exports/build_data.h"
#include "flash/orveflash.h"
#include "platform/acpi.h"

namespace {

constexpr size_t kHeaderBytes = 64;

struct Rig {
  std::unique_ptr<vboard::Board> board;
  std::unique_ptr<vboard::ActiveBoardGuard> guard;
  vboard::FlashFirmware* firmware = nullptr;
  std::vector<uint8_t> flash;    // the board's flash as built
  std::vector<uint8_t> capsule;  // a valid capsule of it
};

Rig& TheRig() {
  static Rig rig = [] {
    Rig r;
    // The default board: secure flash on, the capsule goes to the firmware piece by piece.
    r.board = std::make_unique<vboard::Board>(vboard::Profile::Default());
    r.guard = std::make_unique<vboard::ActiveBoardGuard>(*r.board);
    r.firmware = r.board->Find<vboard::FlashFirmware>();
    r.flash = r.firmware->Chip().Bytes();
    r.capsule.assign(orveflash::kCapsuleSize, 0);
    std::memcpy(r.capsule.data(), orveflash::kCapsuleGuid, 16);
    const uint32_t header = orveflash::kCapsuleHeaderSize;
    const uint32_t total = orveflash::kCapsuleSize;
    std::memcpy(r.capsule.data() + 16, &header, 4);
    std::memcpy(r.capsule.data() + 24, &total, 4);
    r.capsule[29] = 0x10;  // image at 0x1000
    std::memcpy(r.capsule.data() + header, r.flash.data(), r.flash.size());
    return r;
  }();
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return -1;
  Rig& rig = TheRig();
  uint32_t flags = 0;
  uint16_t caller = 0;
  std::memcpy(&flags, data, 4);
  std::memcpy(&caller, data + 4, 2);
  data += 6;
  size -= 6;

  std::vector<uint8_t>& capsule = rig.capsule;
  const size_t header = size < kHeaderBytes ? size : kHeaderBytes;
  for (size_t i = 0; i < header; ++i) capsule[i] ^= data[i];
  std::vector<uint32_t> patched;
  for (size_t at = header; at + 4 <= size; at += 4) {
    const uint32_t offset =
        (data[at] | data[at + 1] << 8 | data[at + 2] << 16) % orveflash::kFlashSize;
    capsule[orveflash::kCapsuleHeaderSize + offset] ^= data[at + 3];
    patched.push_back(offset);
  }

  orveflash::ResetFlashModule();
  ResetAcpiCaches();
  ULOX_caller_id = caller;
  const uint32_t checked = ULOX_check_bios_image(capsule.data(), 0, flags);
  if (checked == 0 && (flags & orveflash::UF_CHECK_ONLY) == 0) {
    ULOX_update_bios_firmware(capsule.data(), 0, flags);
  }
  if (std::memchr(ULOX_message, '\0', sizeof ULOX_message) == nullptr) std::abort();

  // Back to the state of the first run.
  for (size_t i = 0; i < header; ++i) capsule[i] ^= data[i];
  for (size_t k = 0, at = header; k < patched.size(); ++k, at += 4) {
    capsule[orveflash::kCapsuleHeaderSize + patched[k]] ^= data[at + 3];
  }
  if (rig.firmware->Chip().Dirty()) {
    rig.firmware->Chip().Bytes() = rig.flash;
    rig.firmware->Chip().SetDirty(false);
  }
  rig.board->Log().Clear();
  rig.board->Debug().Clear();
  return 0;
}
