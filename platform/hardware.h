// Small, stateless helpers through which the system touches the machine: I/O ports, physical
// memory, memory-mapped registers, PCI configuration space, the integrated graphics probes, a
// millisecond busy-wait and the byte-buffer helpers of the ACPI and firmware-variable code.
// Model-specific registers and the identification instruction have no helper here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/driver.h"

// UEFI status values that the lower layers hand back.
constexpr uint32_t EFI_SUCCESS = 0;
constexpr uint32_t EFI_INVALID_PARAMETER = 0x80000002;

// Bus 0 of the chipset's memory-mapped PCI configuration window.
constexpr uint32_t PCI_CONFIG_WINDOW = 0xC0000000;

// ---- ports ----
uint8_t ReadPortByte(uint32_t port);
uint32_t ReadPortDword(uint32_t port);
void WritePortByte(uint32_t port, uint32_t value);

// ---- physical memory ----
void* MapPhysical(PhysAddr physical, uint32_t length, DriverHandle* handle);
void UnmapPhysical(DriverHandle handle, void* linear);

// ---- memory-mapped registers ----
// Each access maps the 4 KB page holding the register, touches it once and releases the page.
// 0, or EFI_INVALID_PARAMETER when the page cannot be mapped (the destination is unchanged).
// An access must lie within its page.
uint32_t ReadMmio8(uint32_t address, uint8_t* destination);
uint32_t ReadMmio16(uint32_t address, uint16_t* destination);
uint32_t ReadMmio32(uint32_t address, uint32_t* destination);
uint32_t WriteMmio8(uint32_t address, uint8_t value);
uint32_t WriteMmio16(uint32_t address, uint16_t value);
uint32_t WriteMmio32(uint32_t address, uint32_t value);

// ---- PCI configuration space (device < 32, function < 8, register < 4096) ----
constexpr uint32_t PciConfigAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
  return PCI_CONFIG_WINDOW | static_cast<uint32_t>(bus) << 20 |
         static_cast<uint32_t>(device) << 15 | static_cast<uint32_t>(function) << 12 | reg;
}
uint32_t ReadPciConfig8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                        uint8_t* destination);
uint32_t ReadPciConfig16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint16_t* destination);
uint32_t ReadPciConfig32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint32_t* destination);
uint32_t WritePciConfig8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint8_t value);
uint32_t WritePciConfig16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                          uint16_t value);
uint32_t WritePciConfig32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                          uint32_t value);

// ---- integrated graphics probes (plug-in only: they trace what they read) ----
// 1 when the host bridge has the integrated graphics device enabled, else 0.
void IsIgdEnabled(uint8_t* destination);
// The vendor id of PCI device 0:2.0 (0x8086 when an integrated graphics device is present).
void ReadIgdVendorId(uint16_t* destination);

// ---- time ----
// Busy-waits on the tick count until more than `milliseconds` have passed.
void DelayMs(uint32_t milliseconds);

// ---- byte helpers ----
// Units before the first 0 unit.
uint32_t WideLength(const char16_t* text);
// First offset in data at which the low bytes of the pattern's units occur, or -1.
int32_t FindPattern(const void* data, uint32_t length, const char16_t* pattern);
// 0 when the n bytes are equal, else the 1-based position of the first byte that differs.
uint32_t CompareBytes(const void* a, const void* b, uint32_t n);
void CopyBytes(void* destination, const void* source, uint32_t n);
void* FillBytes(void* buffer, uint32_t value, uint32_t n);
