#include "board/installers/installers.h"

#include "board/board.h"
#include "board/chip_state.h"
#include "board/profile.h"
#include "board/settings_error.h"

namespace vboard {

const std::vector<ComponentInstaller>& ComponentInstallers() {
  // Order matters: RAM is there before the firmware lays its tables out in it, the ACPI tables
  // are laid out before anything that names itself in the DSDT reads them, and the variable
  // store comes before the handlers that write into it.
  static const std::vector<ComponentInstaller> installers = {
      {"core", InstallCore},
      {"acpi", InstallAcpiFirmware},
      {"pci", InstallPciDevices},
      {"variables", InstallVariableFirmware},
      {"legacy", InstallLegacyPorts},
      {"flash", InstallFlashFirmware},
      {"processor", InstallProcessor},
      {"superio", InstallSuperIo},
      {"pch_gpio", InstallPchGpio},
      {"smbus", InstallSmbusDevices},
      {"package_power", InstallPackagePower},
  };
  return installers;
}

void InstallComponents(Board& board) {
  // The installers keep their chips' powered state here; once every chip is built, the board
  // powers on with what the board directory kept of it.
  auto& states = static_cast<ChipStates&>(board.Add(std::make_unique<ChipStates>()));
  for (const auto& installer : ComponentInstallers()) {
    try {
      installer.install(board);
    } catch (const SettingsError& e) {
      board.GetProfile().Fail(e.Where(), e.what());
    }
  }
  states.PowerOn(board.Directory());
}

}  // namespace vboard
