#include "board/firmware/installers.h"

namespace vboard {

const std::vector<ComponentInstaller>& ComponentInstallers() {
  // Order matters: the variable store comes before the handlers that write into it, and the
  // ACPI tables are laid out before anything that names itself in the DSDT reads them.
  static const std::vector<ComponentInstaller> installers = {
      {"acpi", InstallAcpiFirmware},          {"pci", InstallPciDevices},
      {"variables", InstallVariableFirmware}, {"legacy", InstallLegacyPorts},
      {"flash", InstallFlashFirmware},        {"smbus", InstallSmbusDevices},
  };
  return installers;
}

}  // namespace vboard
