// The one list of the device and firmware families that hang on the virtual board. Each family's
// installer (board/installers/<family>.cpp) reads its part of the profile into the typed
// settings of its models, builds them, attaches them to the board's buses and memory map and
// keeps what the board directory saves of them; the models themselves never read the profile.
// InstallComponents runs the installers in the order of ComponentInstallers(). A new family
// adds its installer here.
#pragma once

#include <vector>

namespace vboard {

class Board;

// RAM, the allocator's block, the clock, the MSRs and CPUID leaves, kernel32's firmware-table
// function and the SMI command port: the machine under the chips (core.cpp).
void InstallCore(Board& board);
// ACPI tables in board RAM (RSDP, RSDT, FADT, FACS, DSDT), the PM1a event block the FADT names
// and the firmware side of the global lock (acpi.cpp).
void InstallAcpiFirmware(Board& board);
// PCI configuration space behind the 0xC0000000 window and plain MMIO registers (pci.cpp).
void InstallPciDevices(Board& board);
// The UEFI variable store, its file in the board directory and the variable mailbox SMI
// handler (variables.cpp).
void InstallVariableFirmware(Board& board);
// CMOS, the POST code port and the other legacy ports (legacy_ports.cpp).
void InstallLegacyPorts(Board& board);
// The 16 MB flash chip, its windows, its image in the board directory and the flash SMI
// handlers (flash.cpp).
void InstallFlashFirmware(Board& board);
// The processor's overclocking mailbox (MSR 0x150) and its identification leaf 6
// (processor.cpp).
void InstallProcessor(Board& board);
// The Super I/O chip (configuration ports, GPIO, watchdog), its hardware monitor and what the
// monitor measures (superio.cpp).
void InstallSuperIo(Board& board);
// The chipset's GPIO pads behind the sideband window (pch_gpio.cpp).
void InstallPchGpio(Board& board);
// The SMBus host controller at 0:31.4 with the voltage regulators on its bus (smbus.cpp).
void InstallSmbusDevices(Board& board);
// The processor's package power registers, MSRs 0x606, 0x610, 0x611 and 0x614
// (package_power.cpp).
void InstallPackagePower(Board& board);

struct ComponentInstaller {
  const char* name;
  void (*install)(Board& board);
};
const std::vector<ComponentInstaller>& ComponentInstallers();

// Builds the device and firmware models described by the board's profile onto the board, one
// family after another in the order of ComponentInstallers(). A model's settings that the board
// cannot carry out are a ProfileError naming the profile and the setting.
void InstallComponents(Board& board);

}  // namespace vboard
