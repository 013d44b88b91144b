// The module's four exported functions.
#include "flash/channel.h"
#include "flash/checks.h"
#include "flash/mailbox.h"
#include "flash/orveflash.h"
#include "flash/update.h"

using namespace orveflash;

extern "C" {

uint32_t ULOX_check_bios_image(uint8_t* image, uintptr_t callback, uint32_t flags) {
  // RunUpdate takes each region's block count as a difference from a running sum that starts at 0,
  // so the counter has to start there too.
  ULOX_block_count = 0;
  if (!IsAcceptedCaller(CallerCode())) {
    return kResultTopWindow;
  }
  const uint32_t result = ULOX_update_bios_firmware(image, callback, flags | UF_CHECK_ONLY);
  // This replaces the update message that RunUpdate leaves when it succeeds.
  if (result == kResultOk) {
    SetMessage("Image validation sucessfully completed. ");
  }
  return result;
}

uint32_t ULOX_update_bios_firmware(uint8_t* image, uintptr_t callback, uint32_t flags) {
  // Flags and callback go in before the channel opens, because RunUpdate takes its flags from
  // CurrentCall and not from a parameter.
  CurrentCall().flags = ULOX_caller_id == 0 ? 0 : flags;
  CurrentCall().callback = callback;
  if (const uint32_t result = OpenFlashChannel(); result != kResultOk) {
    return result;
  }
  const uint32_t result = RunUpdate(image);
  // Runs whatever RunUpdate returned; a failed open returns earlier without closing.
  CloseFlashChannel();
  return result;
}

uint32_t ULOX_get_bios_image(uint8_t* buffer, uint32_t* length) {
  return ReadBackFlash(buffer, length);
}

uint32_t ULOX_check_bios_sw_version(void) {
  return 1;
}

}  // extern "C"

namespace orveflash {

void ResetFlashModule() {
  ResetBuildData();
  ResetMailboxes();
  ResetFlashChannel();
  ResetUpdateState();
}

}  // namespace orveflash
