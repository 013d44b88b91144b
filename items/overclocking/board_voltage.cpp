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

void SetRegisterBits(uint8_t command, uint8_t bits) {
  SmbusWriteByte(kRegulator, command, SmbusReadByte(kRegulator, command) | bits);
}
void ClearRegisterBits(uint8_t command, uint8_t bits) {
  SmbusWriteByte(kRegulator, command,
                 SmbusReadByte(kRegulator, command) & static_cast<uint8_t>(~bits));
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
      dID(descriptor->id) {
  ModeValue1 = SmbusReadByte(kRegulator, _smb_mod_cmd1);
  ModeValue2 = SmbusReadByte(kRegulator, _smb_mod_cmd2);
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
  const uint8_t cur = SmbusReadByte(kRegulator, voltageCommand);
  TRACE("quilD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n",
        static_cast<uint32_t>(cur), dID, static_cast<uint32_t>(ModeValue1));
  const bool core = dID == VRM_CORE_VOLTAGE_ID;
  if (!core && dID != VRM_GRAPHICS_VOLTAGE_ID) {
    status->value = 0;
    status->status = STATUS_DONE;
    return;
  }
  uint32_t value = 0;
  if (ModeValue1 & VRM_MODE1_FIXED) {
    // A VID below 71 stands below index 0: the value is negative.
    value = BaseIndex + cur - VRM_VID_OF_INDEX_0;
    if (ModeValue2 & VRM_MODE2_OFFSET_ADDS) {
      value += SmbusReadByte(kRegulator, core ? VRM_CORE_OFFSET : VRM_GRAPHICS_OFFSET);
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

void C_VRM_VOLTAGE_ITEM::SetItem(ItemStatus* status) {
  const uint32_t index = status->value;
  TRACE("quilC0+ dCurrentIndex  : 0x%x\n", index);
  if ((status->operation & OPERATION_WRITE_HARDWARE) == 0 ||
      (dID != VRM_CORE_VOLTAGE_ID && dID != VRM_GRAPHICS_VOLTAGE_ID)) {
    status->status = STATUS_DONE;
    return;
  }
  // An index past the range would wrap into the 8-bit registers and set another voltage.
  if (index >= descriptor_.count) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  const bool core = dID == VRM_CORE_VOLTAGE_ID;
  const uint8_t mode1 = core ? VRM_CORE_MODE1 : VRM_GRAPHICS_MODE1;
  const uint8_t mode2 = core ? VRM_CORE_MODE2 : VRM_GRAPHICS_MODE2;
  const uint8_t firstOffset = core ? VRM_CORE_OFFSET : VRM_GRAPHICS_OFFSET;
  const uint8_t offsetRegisters = core ? 4 : 2;
  auto writeOffsets = [&](uint8_t code) {
    for (uint8_t i = 0; i < offsetRegisters; ++i) {
      SmbusWriteByte(kRegulator, static_cast<uint8_t>(firstOffset + i), code);
    }
  };

  if (ModeValue1 & VRM_MODE1_FIXED) {
    SetRegisterBits(mode1, VRM_MODE1_VID_IN_FORCE);
    ClearRegisterBits(mode2, VRM_MODE2_OFFSET_ADDS);
    uint32_t vid = VRM_VID_OF_INDEX_0 + index - BaseIndex;
    if (vid > 0xFF) {
      // What lies above VID 255 goes into the offset registers.
      writeOffsets(static_cast<uint8_t>(vid - 0xFF));
      SetRegisterBits(mode2, VRM_MODE2_OFFSET_ADDS);
      vid = 0xFF;
    }
    SmbusWriteByte(kRegulator, core ? VRM_CORE_VID : VRM_GRAPHICS_VID, static_cast<uint8_t>(vid));
    TRACE(core ? "quilC1+ nVolIndex  : 0x%x\n" : "quilC3+ nVolIndex  : 0x%x\n", vid);
  } else {
    const uint8_t code = static_cast<uint8_t>(index - kOffsetDefault);  // two's complement
    ClearRegisterBits(mode1, VRM_MODE1_VID_IN_FORCE);
    SetRegisterBits(mode2, VRM_MODE2_OFFSET_ADDS);
    writeOffsets(code);
    TRACE(core ? "quilC2+ nVolIndex  : 0x%x\n" : "quilC4+ nVolIndex  : 0x%x\n",
          static_cast<uint32_t>(code));
  }
  status->status = STATUS_DONE;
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
  const uint8_t b = SmbusReadByte(addressByte_ >> 1, command_);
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
  TRACE("C_MISC_VOLTAGE::SetItem Start...\n");
  const uint32_t index = status->value;
  // Past the range the code would reach bit 7 and read as a step below the default.
  if ((status->operation & (OPERATION_APPLY | OPERATION_WRITE_HARDWARE)) != 0 &&
      index >= descriptor_.count) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  if (status->operation & OPERATION_APPLY) {
    WriteValue(index + 1);
  }
  if (status->operation & OPERATION_WRITE_HARDWARE) {
    const uint32_t code = index >= BaseIndex ? index - BaseIndex : (BaseIndex - index) | 0x80;
    if (code <= 0xFF) {
      SmbusWriteByte(addressByte_ >> 1, command_, static_cast<uint8_t>(code));
    }
    TRACE("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", code);
  }
  status->status = STATUS_DONE;
}

// ---- C_GPIO_RAIL_ITEM ----

void C_GPIO_RAIL_ITEM::GetItem(ItemStatus* status) {
  const uint32_t pad = GpioRailPad(descriptor_.id);
  status->value = pad != 0 && GetPchGpioPadMode(pad) == PAD_MODE_OUTPUT_HIGH ? 1 : 0;
  status->status = STATUS_DONE;
}

void C_GPIO_RAIL_ITEM::SetItem(ItemStatus* status) {
  const uint32_t pad = GpioRailPad(descriptor_.id);
  if (status->operation & OPERATION_APPLY) {
    WriteValue(status->value + 1);
  }
  if ((status->operation & OPERATION_WRITE_HARDWARE) && pad != 0) {
    if (status->value & 1) {
      SetPchGpioOutput(pad, 1);
    } else {
      SetPchGpioInput(pad);
    }
  }
  status->status = STATUS_DONE;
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
  status->status = STATUS_DONE;
}
