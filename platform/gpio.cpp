#include "platform/gpio.h"

#include "core/trace.h"
#include "platform/hardware.h"
#include "platform/superio.h"

const SioGpioGroup SioGpioGroupTable[SIO_GPIO_GROUPS] = {
    // logical device, activation mask, direction register, data register
    {0x08, 0x02, 0xE0, 0xE1},  // group 0
    {0x08, 0x80, 0xF0, 0xF1},  // group 1
    {0x09, 0x01, 0xE0, 0xE1},  // group 2
    {0x09, 0x02, 0xE4, 0xE5},  // group 3
    {0x09, 0x04, 0xF0, 0xF1},  // group 4
    {0x09, 0x08, 0xF4, 0xF5},  // group 5
    {0x07, 0x01, 0xF4, 0xF5},  // group 6
    {0x07, 0x02, 0xE0, 0xE1},  // group 7
    {0x07, 0x04, 0xE4, 0xE5},  // group 8
    {0x07, 0x08, 0xE8, 0xE9},  // group 9
};

const PchGpioGroup PchGpioGroupTable[PCH_GPIO_GROUPS] = {
    // Pid, pad configuration base
    {0x6E, 0x0700},  // group 0
    {0x6E, 0x0890},  // group 1
    {0x6E, 0x0A00},  // group 2
    {0x6E, 0x0AC0},  // group 3
    {0x6E, 0x0C70},  // group 4
    {0x6D, 0x0700},  // group 5
    {0x6D, 0x0880},  // group 6
    {0x6D, 0x0900},  // group 7
    {0x6C, 0x0700},  // group 8
    {0x6B, 0x0700},  // group 9
    {0x6B, 0x0790},  // group 10
    {0x6B, 0x0890},  // group 11
    {0x6B, 0x0A10},  // group 12
    {0x6A, 0x0700},  // group 13
    {0x6A, 0x0780},  // group 14
    {0x6A, 0x08F0},  // group 15
    {0x6A, 0x09E0},  // group 16
    {0x69, 0x0700},  // group 17
    {0x69, 0x0890},  // group 18
    {0x69, 0x0920},  // group 19
};

namespace {

constexpr uint8_t kPinsPerGroup = 8;

// The group row of a pin code, or null (with the refusal traced) for a code naming no pin.
const SioGpioGroup* PinGroup(uint8_t pin, uint8_t* bit) {
  const uint8_t group = pin / 10;
  *bit = pin % 10;
  if (*bit >= kPinsPerGroup || group >= SIO_GPIO_GROUPS) {
    TRACE("Pin Number over 7 or Pin Group over 9.\n");
    return nullptr;
  }
  return &SioGpioGroupTable[group];
}

}  // namespace

namespace OemLib {

void ConfigSioGpio(uint8_t Pin, uint8_t InOut, uint8_t Level) {
  TRACE("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", Pin, InOut, Level);
  uint8_t bit = 0;
  const SioGpioGroup* row = PinGroup(Pin, &bit);
  if (!row) {
    return;
  }
  ActivateSioDevice(row->logicalDevice, row->activationMask);
  if (InOut != 0) {
    WriteSioRegisterBit(row->logicalDevice, row->directionRegister, bit, 1);
    return;
  }
  // The pin becomes an output before it is given its level.
  WriteSioRegisterBit(row->logicalDevice, row->directionRegister, bit, 0);
  WriteSioRegisterBit(row->logicalDevice, row->dataRegister, bit, Level);
}

bool ReadSioGpioLevel(uint8_t Pin) {
  uint8_t bit = 0;
  // The code is traced before it is checked.
  TRACE("OemLib::ReadSioGpioLevel, Pin = %d.\n", Pin);
  const SioGpioGroup* row = PinGroup(Pin, &bit);
  if (!row) {
    return false;
  }
  return (ReadSioRegister(row->logicalDevice, row->dataRegister) >> bit & 1) != 0;
}

}  // namespace OemLib

bool GetSioGpioGroupRegisters(uint8_t group, uint8_t* logicalDevice, uint8_t* dataRegister) {
  if (group >= SIO_GPIO_GROUPS) {
    return false;
  }
  *logicalDevice = SioGpioGroupTable[group].logicalDevice;
  *dataRegister = SioGpioGroupTable[group].dataRegister;
  return true;
}

uint32_t PchGpioPadToMmioAddress(GpioPad pad) {
  const uint32_t group = pad >> 16 & 0xFF;
  const uint32_t number = pad & 0xFF;
  if (group >= PCH_GPIO_GROUPS) {
    return 0;
  }
  const PchGpioGroup& row = PchGpioGroupTable[group];
  const uint32_t offset = (row.padConfigBase + number * PCH_PAD_BLOCK_SIZE) & 0xFFFF;
  TRACE("PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n", pad, row.Pid,
        offset);
  return PCH_SIDEBAND_WINDOW | static_cast<uint32_t>(row.Pid) << 16 | offset;
}

namespace {

// Read-modify-write of one byte of the pad's block; the address is worked out again for the
// access. Nothing is written when the byte cannot be read.
uint32_t UpdatePadByte(GpioPad pad, uint32_t byte, uint8_t set, uint8_t clear) {
  const uint32_t block = PchGpioPadToMmioAddress(pad);
  uint8_t value = 0;
  if (block == 0 || ReadMmio8(block + byte, &value) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t again = PchGpioPadToMmioAddress(pad);
  return WriteMmio8(again + byte, static_cast<uint8_t>((value | set) & ~clear));
}

constexpr uint8_t kOutputBufferDisable = PAD_OUTPUT_BUFFER_DISABLE >> 8;
constexpr uint8_t kInputBufferDisable = PAD_INPUT_BUFFER_DISABLE >> 8;
constexpr uint8_t kOutputState = PAD_OUTPUT_STATE;

}  // namespace

uint32_t SetPchGpioInput(GpioPad pad) {
  return UpdatePadByte(pad, 1, kOutputBufferDisable, kInputBufferDisable);
}

uint32_t SetPchGpioOutput(GpioPad pad, uint8_t level) {
  const uint32_t direction = UpdatePadByte(pad, 1, kInputBufferDisable, kOutputBufferDisable);
  if (direction != EFI_SUCCESS) {
    return direction;
  }
  return level != 0 ? UpdatePadByte(pad, 0, kOutputState, 0)
                    : UpdatePadByte(pad, 0, 0, kOutputState);
}

uint32_t ReadPchGpioInputLevel(GpioPad pad, bool* level) {
  const uint32_t block = PchGpioPadToMmioAddress(pad);
  uint8_t value = 0;
  if (block == 0 || ReadMmio8(block, &value) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  *level = (value & PAD_INPUT_STATE) != 0;
  return EFI_SUCCESS;
}

bool GetPchGpioInputLevel(GpioPad pad) {
  bool level = false;
  ReadPchGpioInputLevel(pad, &level);
  return level;
}

uint8_t GetPchGpioPadMode(GpioPad pad) {
  uint8_t mode = PAD_MODE_BOTH_BUFFERS_ON;
  ReadPchGpioPadMode(pad, &mode);
  return mode;
}

uint32_t ReadPchGpioPadMode(GpioPad pad, uint8_t* mode) {
  const uint32_t block = PchGpioPadToMmioAddress(pad);
  uint16_t word = 0;
  if (block == 0 || ReadMmio16(block, &word) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  const uint16_t buffers = word & (PAD_OUTPUT_BUFFER_DISABLE | PAD_INPUT_BUFFER_DISABLE);
  if (buffers == PAD_OUTPUT_BUFFER_DISABLE) {
    *mode = PAD_MODE_INPUT;
  } else if (buffers == PAD_INPUT_BUFFER_DISABLE) {
    *mode = (word & PAD_OUTPUT_STATE) != 0 ? PAD_MODE_OUTPUT_HIGH : PAD_MODE_OUTPUT_LOW;
  } else if (buffers == (PAD_OUTPUT_BUFFER_DISABLE | PAD_INPUT_BUFFER_DISABLE)) {
    *mode = PAD_MODE_BOTH_BUFFERS_OFF;
  } else {
    *mode = PAD_MODE_BOTH_BUFFERS_ON;
  }
  return EFI_SUCCESS;
}
