// The Super I/O chip: its configuration registers behind the index/data pair 0x2E/0x2F and the
// hardware monitor's banked registers behind the address/data pair 0x295/0x296.
//
// The primitives keep no state and take no lock. The configuration mode, the selected logical
// device and the bank-select register are shared with the firmware, so a caller that runs a
// sequence of accesses holds the ACPI global lock around it (the fan items do; the watchdog
// items run their passes without it).
#pragma once

#include <stdint.h>

constexpr uint8_t SIO_INDEX_PORT = 0x2E;
constexpr uint8_t SIO_DATA_PORT = 0x2F;
constexpr uint8_t SIO_ENTER_KEY = 0x87;  // written twice to the index port
constexpr uint8_t SIO_EXIT_KEY = 0xAA;
constexpr uint8_t SIO_DEVICE_SELECT = 0x07;
constexpr uint8_t SIO_DEVICE_ACTIVATE = 0x30;

constexpr uint16_t HWM_ADDRESS_PORT = 0x295;
constexpr uint16_t HWM_DATA_PORT = 0x296;
// Bits 3-0 select the bank; bits 7-4 belong to other functions and are kept.
constexpr uint8_t HWM_BANK_SELECT = 0x4E;

// ---- configuration registers ----
void EnterSioConfig();
void ExitSioConfig();
void SelectSioDevice(uint8_t logicalDevice);
// Each of these four is one whole pass: enter, select, index, data, exit.
uint8_t ReadSioRegister(uint8_t logicalDevice, uint8_t reg);
void WriteSioRegister(uint8_t logicalDevice, uint8_t reg, uint8_t value);
void SetSioRegisterBits(uint8_t logicalDevice, uint8_t reg, uint8_t mask);
void ClearSioRegisterBits(uint8_t logicalDevice, uint8_t reg, uint8_t mask);
// Two passes each: a read of the register, then a write of the new value.
void WriteSioRegisterBit(uint8_t logicalDevice, uint8_t reg, uint8_t bit, uint8_t value);
void ActivateSioDevice(uint8_t logicalDevice, uint8_t mask);

// ---- hardware-monitor registers (every access selects its bank again) ----
void SelectHwmBank(uint8_t bank);
uint8_t ReadHwmRegister(uint8_t bank, uint8_t reg);
void WriteHwmRegister(uint8_t bank, uint8_t reg, uint8_t value);
