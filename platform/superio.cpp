/*
 * Reaches the chip's registers through pairs of ports: a write to the first chooses what the
 * second then reads or writes, so the order of port writes matters throughout. BeginPass leaves
 * configuration mode open at the chosen register, and its callers move the data and close the mode
 * with ExitSioConfig. The monitor side has no such mode; its accesses go through SelectHwmBank
 * first.
 */
#include "platform/superio.h"

#include "platform/hardware.h"

void EnterSioConfig() {
  WritePortByte(SIO_INDEX_PORT, SIO_ENTER_KEY);
  WritePortByte(SIO_INDEX_PORT, SIO_ENTER_KEY);
}

void ExitSioConfig() {
  WritePortByte(SIO_INDEX_PORT, SIO_EXIT_KEY);
}

void SelectSioDevice(uint8_t logicalDevice) {
  WritePortByte(SIO_INDEX_PORT, SIO_DEVICE_SELECT);
  WritePortByte(SIO_DATA_PORT, logicalDevice);
}

namespace {

// Opens a pass on one register of a logical device: configuration mode, device, index.
void BeginPass(uint8_t logicalDevice, uint8_t reg) {
  EnterSioConfig();
  SelectSioDevice(logicalDevice);
  WritePortByte(SIO_INDEX_PORT, reg);
}

}  // namespace

uint8_t ReadSioRegister(uint8_t logicalDevice, uint8_t reg) {
  BeginPass(logicalDevice, reg);
  const uint8_t value = ReadPortByte(SIO_DATA_PORT);
  ExitSioConfig();
  return value;
}

void WriteSioRegister(uint8_t logicalDevice, uint8_t reg, uint8_t value) {
  BeginPass(logicalDevice, reg);
  WritePortByte(SIO_DATA_PORT, value);
  ExitSioConfig();
}

void SetSioRegisterBits(uint8_t logicalDevice, uint8_t reg, uint8_t mask) {
  BeginPass(logicalDevice, reg);
  // The index BeginPass wrote serves both the read and the write back, so the change fits in one
  // pass.
  WritePortByte(SIO_DATA_PORT, ReadPortByte(SIO_DATA_PORT) | mask);
  ExitSioConfig();
}

void ClearSioRegisterBits(uint8_t logicalDevice, uint8_t reg, uint8_t mask) {
  BeginPass(logicalDevice, reg);
  WritePortByte(SIO_DATA_PORT, ReadPortByte(SIO_DATA_PORT) & static_cast<uint8_t>(~mask));
  ExitSioConfig();
}

void WriteSioRegisterBit(uint8_t logicalDevice, uint8_t reg, uint8_t bit, uint8_t value) {
  const uint8_t old = ReadSioRegister(logicalDevice, reg);
  // Clearing first lets a value of 0 turn the bit off: 0xFF with bit 3 becomes 0xF7. Callers pass
  // value as 0 or 1 and bit as 0 to 7, since neither is masked.
  const uint8_t cleared = old & static_cast<uint8_t>(~(1u << bit));
  WriteSioRegister(logicalDevice, reg, static_cast<uint8_t>(cleared | (value << bit)));
}

void ActivateSioDevice(uint8_t logicalDevice, uint8_t mask) {
  const uint8_t old = ReadSioRegister(logicalDevice, SIO_DEVICE_ACTIVATE);
  WriteSioRegister(logicalDevice, SIO_DEVICE_ACTIVATE, old | mask);
}

void SelectHwmBank(uint8_t bank) {
  WritePortByte(HWM_ADDRESS_PORT, HWM_BANK_SELECT);
  const uint8_t old = ReadPortByte(HWM_DATA_PORT);
  WritePortByte(HWM_ADDRESS_PORT, HWM_BANK_SELECT);
  // Old 0x84 with bank 0x12 writes 0x82: the upper half survives and only the low four bits of
  // bank count.
  WritePortByte(HWM_DATA_PORT, (old & 0xF0) | (bank & 0x0F));
}

uint8_t ReadHwmRegister(uint8_t bank, uint8_t reg) {
  SelectHwmBank(bank);
  WritePortByte(HWM_ADDRESS_PORT, reg);
  return ReadPortByte(HWM_DATA_PORT);
}

void WriteHwmRegister(uint8_t bank, uint8_t reg, uint8_t value) {
  SelectHwmBank(bank);
  WritePortByte(HWM_ADDRESS_PORT, reg);
  WritePortByte(HWM_DATA_PORT, value);
}
