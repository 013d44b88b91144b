// General-purpose I/O: the Super I/O chip's GPIO groups (the OemLib library) and the chipset's
// GPIO pads behind the sideband register window.
#pragma once

#include <stdint.h>

// ---- Super I/O GPIO ----
//
// A pin code is one byte, group × 10 + bit in decimal (13 is group 1 bit 3). Groups 0-9,
// bits 0-7.
constexpr uint32_t SIO_GPIO_GROUPS = 10;

struct SioGpioGroup {
  uint8_t logicalDevice;
  uint8_t activationMask;     // ORed into register 0x30 of the logical device
  uint8_t directionRegister;  // bit n = 1: pin n is an input
  uint8_t dataRegister;       // bit n: the level of pin n
};
extern const SioGpioGroup
    SioGpioGroupTable[SIO_GPIO_GROUPS];  // NOLINT(bugprone-dynamic-static-initializers)

namespace OemLib {
// InOut nonzero: the pin becomes an input. Zero: an output driving Level (0 or 1; the level
// is shifted into place as given). The pin's group is switched on in every case.
void ConfigSioGpio(uint8_t Pin, uint8_t InOut, uint8_t Level);
// True when the pin's data bit is 1; false for a pin code that names no pin.
bool ReadSioGpioLevel(uint8_t Pin);
}  // namespace OemLib

// The logical device and data register of a group, for callers that read a pin's data
// register themselves. False, with nothing written, for a group beyond the table.
bool GetSioGpioGroupRegisters(uint8_t group, uint8_t* logicalDevice, uint8_t* dataRegister);

// ---- chipset GPIO pads ----
//
// A pad number: bits 23-16 the group (0-19), bits 7-0 the pad within the group; other bits
// are ignored (the board's pads carry 0x08 in bits 31-24).
using GpioPad = uint32_t;

constexpr uint32_t PCH_GPIO_GROUPS = 20;
constexpr uint32_t PCH_SIDEBAND_WINDOW = 0xE0000000;
constexpr uint32_t PCH_PAD_BLOCK_SIZE = 16;

struct PchGpioGroup {
  uint8_t Pid;             // the community's sideband port
  uint16_t padConfigBase;  // offset of the group's first 16-byte pad configuration block
};
extern const PchGpioGroup
    PchGpioGroupTable[PCH_GPIO_GROUPS];  // NOLINT(bugprone-dynamic-static-initializers)

// Pad configuration register, bytes 0 and 1 of the pad's block.
constexpr uint16_t PAD_OUTPUT_STATE = 1u << 0;
constexpr uint16_t PAD_INPUT_STATE = 1u << 1;
constexpr uint16_t PAD_OUTPUT_BUFFER_DISABLE = 1u << 8;
constexpr uint16_t PAD_INPUT_BUFFER_DISABLE = 1u << 9;

// Pad modes of GetPchGpioPadMode.
constexpr uint8_t PAD_MODE_BOTH_BUFFERS_ON = 0x00;
constexpr uint8_t PAD_MODE_INPUT = 0x01;
constexpr uint8_t PAD_MODE_BOTH_BUFFERS_OFF = 0x03;
constexpr uint8_t PAD_MODE_OUTPUT_LOW = 0x10;
constexpr uint8_t PAD_MODE_OUTPUT_HIGH = 0x11;

// Physical address of the pad's configuration block: the window OR Pid << 16 OR the 16-bit
// offset. 0 for a pad whose group is beyond the table (no pad lies there).
uint32_t PchGpioPadToMmioAddress(GpioPad pad);
// Input: output buffer off, input buffer on. 0, or EFI_INVALID_PARAMETER when the pad has no
// address or its page cannot be mapped (then nothing more is written).
uint32_t SetPchGpioInput(GpioPad pad);
// Output driving high for a nonzero level; the direction is written before the level.
uint32_t SetPchGpioOutput(GpioPad pad, uint8_t level);
// The level the pad senses (false when the pad cannot be read).
bool GetPchGpioInputLevel(GpioPad pad);
// The level the pad senses into *level: 0, or EFI_INVALID_PARAMETER when the pad has no address
// or its page cannot be mapped (then *level is left as it was).
uint32_t ReadPchGpioInputLevel(GpioPad pad, bool* level);
// One of the PAD_MODE_ codes (PAD_MODE_BOTH_BUFFERS_ON when the pad cannot be read).
uint8_t GetPchGpioPadMode(GpioPad pad);
// The same for callers that must tell an unreadable pad from one with both buffers on: 0 with
// the code in *mode, or EFI_INVALID_PARAMETER (no address, or the page cannot be mapped) with
// *mode untouched.
uint32_t ReadPchGpioPadMode(GpioPad pad, uint8_t* mode);
