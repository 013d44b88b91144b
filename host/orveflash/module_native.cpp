// The module linked into the native tool.
#include <unistd.h>

#include "flash/orveflash.h"
#include "host/orveflash/module_view.h"

namespace orveflash_tool {

// The linker has already bound the names, so nothing is looked up and the result is true on each
// call, with `error` left as it was. Scalars are bound by address, so later reads through `m` see
// the module's current values.
bool LoadFlashModule(FlashModule& m, std::string& /*error*/) {
  m.checkImage = ULOX_check_bios_image;
  m.updateFirmware = ULOX_update_bios_firmware;
  m.getImage = ULOX_get_bios_image;
  m.swVersion = ULOX_check_bios_sw_version;
  m.mb = ULOX_mb;
  m.customer = ULOX_customer;
  m.majorVersion = ULOX_major_version;
  m.minorVersion = ULOX_minor_version;
  m.date = ULOX_date;
  m.flashSize = &ULOX_flash_size;
  m.callerId = &ULOX_caller_id;
  m.modelString = ULOX_Model_String;
  m.systemflag = &ULOX_systemflag;
  m.pmbase = &ULOX_pmbase;
  m.aS5Pkg = &ULOX_A_S5_Pkg;
  m.logo = &ULOX_logo;
  m.product = &ULOX_product;
  m.bootBlockVersion = &ULOX_boot_block_version;
  m.hardwareCompatibleVersion = &ULOX_hardware_compatible_version;
  m.blockCount = &ULOX_block_count;
  m.message = ULOX_message;
  return true;
}

// isatty answers 0 for a pipe or a file.
bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

}  // namespace orveflash_tool
