// The one list of the device and firmware families that hang on the virtual board. Each family
// reads its part of the profile and attaches its models to the board; InstallComponents runs
// the installers in the order of ComponentInstallers(). A new family adds its installer here.
#pragma once

#include <vector>

namespace vboard {

class Board;

// ACPI tables in board RAM (RSDP, RSDT, FADT, FACS, DSDT), the PM1a event block the FADT names
// and the firmware side of the global lock (board/firmware/acpi.cpp).
void InstallAcpiFirmware(Board& board);
// PCI configuration space behind the 0xC0000000 window and plain MMIO registers
// (board/devices/pci.cpp).
void InstallPciDevices(Board& board);
// The UEFI variable store and the variable mailbox SMI handler (board/firmware/variables.cpp).
void InstallVariableFirmware(Board& board);
// CMOS, the POST code port and the other legacy ports (board/devices/legacy_ports.cpp).
void InstallLegacyPorts(Board& board);
// The SMBus host controller at 0:31.4 with the voltage regulators on its bus
// (board/devices/voltage_regulator.cpp).
void InstallSmbusDevices(Board& board);
// The 16 MB flash chip, its windows and the flash SMI handlers (board/firmware/flash.cpp).
void InstallFlashFirmware(Board& board);
// The Super I/O chip (configuration ports, GPIO, watchdog) and its hardware monitor
// (board/devices/install.cpp).
void InstallSuperIo(Board& board);
// The chipset's GPIO pads behind the sideband window (board/devices/install.cpp).
void InstallPchGpio(Board& board);

// The processor's overclocking mailbox (MSR 0x150) and its identification leaf 6
// (board/devices/processor.cpp).
void InstallProcessor(Board& board);

// The processor's package power registers, MSRs 0x606, 0x610, 0x611 and 0x614
// (board/devices/package_power.cpp).
void InstallPackagePower(Board& board);

struct ComponentInstaller {
  const char* name;
  void (*install)(Board& board);
};
const std::vector<ComponentInstaller>& ComponentInstallers();

}  // namespace vboard
