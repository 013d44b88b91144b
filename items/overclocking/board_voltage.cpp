#include "items/overclocking/board_voltage.h"

#include "core/trace.h"
#include "items/overclocking/shared_globals.h"
#include "platform/gpio.h"
#include "platform/hardware.h"
#include "platform/smbus.h"

namespace {

constexpr uint8_t kRegulator = 0x20;
constexpr uint16_t kIntelVendor = 0x8086;

// Index ranges as the regulator's modes give them.
constexpr uint32_t kFixedBase = 600;  // mV
constexpr uint32_t kFixedCount = 221;
constexpr uint32_t kOffsetBase = 0x00FFFD85;  // -635 mV in 24 bits
constexpr uint32_t kOffsetCount = 255;
constexpr uint32_t kOffsetDefault = 127;  // no offset
constexpr uint32_t kStepMv = 5;

struct RailPad {
  uint32_t id;
  uint32_t pad;
};
constexpr RailPad kRailPads[] = {
    {0x03020035, 0x08000014},  // "CPU 1.8V Small Rail"
    {0x03020037, 0x08000013},  // "PCH Core Voltage"
    {0x03020038, 0x08000015},  // "PCH 1.05V Primary Voltage"
    {0x03020039, 0x08110015},  // "PCH 1.8V Primary Voltage"
};

bool WriteRegister(uint8_t command, uint8_t value) {
  return SmbusWriteByte(kRegulator, command, value) == EFI_SUCCESS;
}

}  // namespace

uint32_t GpioRailPad(uint32_t itemId) {
  for (const RailPad& rail : kRailPads) {
    if (rail.id == itemId) {
      return rail.pad;
    }
  }
  return 0;
}

// ---- C_VRM_VOLTAGE_ITEM ----

C_VRM_VOLTAGE_ITEM::C_VRM_VOLTAGE_ITEM(const ItemDescriptor* descriptor, uint32_t width,
                                       uint32_t offset, uint32_t modeCommand1,
                                       uint32_t modeCommand2, uint32_t vidCommand)
    : C_OCMR_ITEM(descriptor, width, offset),
      _smb_mod_cmd1(static_cast<uint8_t>(modeCommand1)),
      _smb_mod_cmd2(static_cast<uint8_t>(modeCommand2)),
      voltageCommand(static_cast<uint8_t>(vidCommand)),
      BaseIndex(0),
      dID(descriptor->id),
      ModeValue1(0),
      ModeValue2(0),
      modeRead_(0) {
  const bool first = SmbusReadByteChecked(kRegulator, _smb_mod_cmd1, &ModeValue1) == EFI_SUCCESS;
  const bool second = SmbusReadByteChecked(kRegulator, _smb_mod_cmd2, &ModeValue2) == EFI_SUCCESS;
  modeRead_ = first && second ? 1 : 0;
  TRACE("quil90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n",
        static_cast<uint32_t>(_smb_mod_cmd1), static_cast<uint32_t>(_smb_mod_cmd2));
  TRACE("quil91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n",
        static_cast<uint32_t>(ModeValue1), static_cast<uint32_t>(ModeValue2), dID);

  IsIgdEnabled(&IGD_OR_OGD);
  uint16_t vendor = 0;
  ReadIgdVendorId(&vendor);
  if (dID == VRM_GRAPHICS_VOLTAGE_ID && vendor != kIntelVendor) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }
  // Without the mode there is no telling which registers hold the voltage nor what its range
  // is: the rail is built but not offered.
  if (modeRead_ == 0) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }

  const bool graphics = dID == VRM_GRAPHICS_VOLTAGE_ID;
  if (ModeValue1 & VRM_MODE1_FIXED) {
    descriptor_.base = kFixedBase;
    descriptor_.step = kStepMv;
    descriptor_.count = kFixedCount;
    descriptor_.defaultValue = 0;
    voltageCommand = graphics ? VRM_GRAPHICS_VID : VRM_CORE_VID;
  } else {
    descriptor_.base = kOffsetBase;
    descriptor_.step = kStepMv;
    descriptor_.count = kOffsetCount;
    descriptor_.defaultValue = kOffsetDefault;
    voltageCommand = graphics ? VRM_GRAPHICS_OFFSET : VRM_CORE_OFFSET;
  }
  BaseIndex = descriptor_.defaultValue;
}

void C_VRM_VOLTAGE_ITEM::GetItem(ItemStatus* status) {
  const bool core = dID == VRM_CORE_VOLTAGE_ID;
  uint8_t cur = 0;
  const bool answered =
      modeRead_ != 0 && SmbusReadByteChecked(kRegulator, voltageCommand, &cur) == EFI_SUCCESS;
  TRACE("quilD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n",
        static_cast<uint32_t>(cur), dID, static_cast<uint32_t>(ModeValue1));
  if (!core && dID != VRM_GRAPHICS_VOLTAGE_ID) {
    status->value = 0;
    status->status = STATUS_DONE;
    return;
  }
  if (!answered) {
    status->status = STATUS_FAILED;
    return;
  }
  uint32_t value = 0;
  if (ModeValue1 & VRM_MODE1_FIXED) {
    // A VID below 71 stands below index 0: the value is negative.
    value = BaseIndex + cur - VRM_VID_OF_INDEX_0;
    if (ModeValue2 & VRM_MODE2_OFFSET_ADDS) {
      uint8_t above = 0;
      if (SmbusReadByteChecked(kRegulator, core ? VRM_CORE_OFFSET : VRM_GRAPHICS_OFFSET, &above) !=
          EFI_SUCCESS) {
        status->status = STATUS_FAILED;
        return;
      }
      value += above;
    }
  } else if (cur < 128) {
    value = kOffsetDefault + cur;
  } else if (cur > 128) {
    value = cur - 129u;
  } else {
    value = kOffsetDefault;  // -128 reads as no offset
  }
  status->value = value;
  TRACE(core ? "quilD1+ dOutValue  : 0x%x\n" : "quilD2+ dOutValue  : 0x%x\n", value);
  status->status = STATUS_DONE;
}

// Read, change and write one of the rail's mode registers; a read that fails writes nothing
// (its 0 would clear every other bit of the register). The second mode register is kept as
// written.
bool C_VRM_VOLTAGE_ITEM::UpdateModeRegister(uint8_t command, uint8_t set, uint8_t clear) {
  uint8_t value = 0;
  if (SmbusReadByteChecked(kRegulator, command, &value) != EFI_SUCCESS) {
    return false;
  }
  value = static_cast<uint8_t>((value | set) & ~clear);
  if (!WriteRegister(command, value)) {
    return false;
  }
  if (command == _smb_mod_cmd2) {
    ModeValue2 = value;
  }
  return true;
}

bool C_VRM_VOLTAGE_ITEM::WriteVoltage(uint32_t index) {
  const bool core = dID == VRM_CORE_VOLTAGE_ID;
  const uint8_t firstOffset = core ? VRM_CORE_OFFSET : VRM_GRAPHICS_OFFSET;
  const uint8_t offsetRegisters = core ? 4 : 2;
  auto writeOffsets = [&](uint8_t code) {
    for (uint8_t i = 0; i < offsetRegisters; ++i) {
      if (!WriteRegister(static_cast<uint8_t>(firstOffset + i), code)) {
        return false;
      }
    }
    return true;
  };

  if (ModeValue1 & VRM_MODE1_FIXED) {
    if (!UpdateModeRegister(_smb_mod_cmd1, VRM_MODE1_VID_IN_FORCE, 0) ||
        !UpdateModeRegister(_smb_mod_cmd2, 0, VRM_MODE2_OFFSET_ADDS)) {
      return false;
    }
    uint32_t vid = VRM_VID_OF_INDEX_0 + index - BaseIndex;
    if (vid > 0xFF) {
      // What lies above VID 255 goes into the offset registers.
      if (!writeOffsets(static_cast<uint8_t>(vid - 0xFF)) ||
          !UpdateModeRegister(_smb_mod_cmd2, VRM_MODE2_OFFSET_ADDS, 0)) {
        return false;
      }
      vid = 0xFF;
    }
    if (!WriteRegister(core ? VRM_CORE_VID : VRM_GRAPHICS_VID, static_cast<uint8_t>(vid))) {
      return false;
    }
    TRACE(core ? "quilC1+ nVolIndex  : 0x%x\n" : "quilC3+ nVolIndex  : 0x%x\n", vid);
    return true;
  }
  const uint8_t code = static_cast<uint8_t>(index - kOffsetDefault);  // two's complement
  if (!UpdateModeRegister(_smb_mod_cmd1, 0, VRM_MODE1_VID_IN_FORCE) ||
      !UpdateModeRegister(_smb_mod_cmd2, VRM_MODE2_OFFSET_ADDS, 0) || !writeOffsets(code)) {
    return false;
  }
  TRACE(core ? "quilC2+ nVolIndex  : 0x%x\n" : "quilC4+ nVolIndex  : 0x%x\n",
        static_cast<uint32_t>(code));
  return true;
}

void C_VRM_VOLTAGE_ITEM::SetItem(ItemStatus* status) {
  // An index past the range would wrap into the 8-bit registers and set another voltage.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t index = status->value;
  TRACE("quilC0+ dCurrentIndex  : 0x%x\n", index);
  if ((status->operation & OPERATION_WRITE_HARDWARE) == 0 ||
      (dID != VRM_CORE_VOLTAGE_ID && dID != VRM_GRAPHICS_VOLTAGE_ID)) {
    status->status = STATUS_DONE;
    return;
  }
  // A transfer the regulator did not complete stops the sequence: no later register is written.
  status->status = modeRead_ != 0 && WriteVoltage(index) ? STATUS_DONE : STATUS_FAILED;
}

// ---- C_MISC_VOLTAGE ----

C_MISC_VOLTAGE::C_MISC_VOLTAGE(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset,
                               uint32_t addressByte, uint32_t command)
    : C_OCMR_ITEM(descriptor, width, offset),
      addressByte_(static_cast<uint8_t>(addressByte)),
      command_(static_cast<uint8_t>(command)) {
  if (descriptor_.id == 0x03020019) {
    descriptor_.defaultValue = 40;  // "DRAM Voltage"
  }
  BaseIndex = descriptor_.defaultValue;
}

void C_MISC_VOLTAGE::GetItem(ItemStatus* status) {
  TRACE("C_MISC_VOLTAGE::GetItem Start...\n");
  uint8_t b = 0;
  if (SmbusReadByteChecked(addressByte_ >> 1, command_, &b) != EFI_SUCCESS) {
    status->status = STATUS_FAILED;
    return;
  }
  if (b == 0) {
    status->value = BaseIndex;
  } else if (b & 0x80) {
    status->value = BaseIndex - (b & 0x7Fu);
  } else {
    status->value = BaseIndex + b;
  }
  status->status = STATUS_DONE;
  TRACE("C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n", status->value);
}

void C_MISC_VOLTAGE::SetItem(ItemStatus* status) {
  // Past the range the code would reach bit 7 and read as a step below the default.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  TRACE("C_MISC_VOLTAGE::SetItem Start...\n");
  const uint32_t index = status->value;
  // A save the firmware did not take fails the write before the controller is touched.
  if ((status->operation & OPERATION_APPLY) != 0 && !WriteValue(index + 1)) {
    status->status = STATUS_FAILED;
    return;
  }
  status->status = STATUS_DONE;
  if (status->operation & OPERATION_WRITE_HARDWARE) {
    const uint32_t code = index >= BaseIndex ? index - BaseIndex : (BaseIndex - index) | 0x80;
    if (code <= 0xFF &&
        SmbusWriteByte(addressByte_ >> 1, command_, static_cast<uint8_t>(code)) != EFI_SUCCESS) {
      status->status = STATUS_FAILED;
    }
    TRACE("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", code);
  }
}

// ---- C_GPIO_RAIL_ITEM ----

void C_GPIO_RAIL_ITEM::GetItem(ItemStatus* status) {
  const uint32_t pad = GpioRailPad(descriptor_.id);
  uint8_t mode = PAD_MODE_BOTH_BUFFERS_ON;
  if (pad != 0 && ReadPchGpioPadMode(pad, &mode) != EFI_SUCCESS) {
    status->status = STATUS_FAILED;
    return;
  }
  status->value = mode == PAD_MODE_OUTPUT_HIGH ? 1 : 0;
  status->status = STATUS_DONE;
}

void C_GPIO_RAIL_ITEM::SetItem(ItemStatus* status) {
  // A two-level rail: 0 releases the pad, 1 drives it high; nothing else is offered.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t pad = GpioRailPad(descriptor_.id);
  // A save the firmware did not take fails the write before the pad is touched.
  if ((status->operation & OPERATION_APPLY) != 0 && !WriteValue(status->value + 1)) {
    status->status = STATUS_FAILED;
    return;
  }
  status->status = STATUS_DONE;
  if ((status->operation & OPERATION_WRITE_HARDWARE) && pad != 0) {
    const uint32_t result =
        (status->value & 1) != 0 ? SetPchGpioOutput(pad, 1) : SetPchGpioInput(pad);
    if (result != EFI_SUCCESS) {
      status->status = STATUS_FAILED;
    }
  }
}

// ---- C_OCMR_ITEM_BCLK ----

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ItemDescriptor* descriptor, uint32_t width,
                                   uint32_t offset)
    : C_OCMR_ITEM(descriptor, width, offset) {
  TRACE("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
}

void C_OCMR_ITEM_BCLK::GetItem(ItemStatus* status) {
  status->status = STATUS_DONE;
}

void C_OCMR_ITEM_BCLK::SetItem(ItemStatus* status) {
  if (RefusesUnofferedValue(status)) {
    return;
  }
  status->status = STATUS_DONE;
}
