// Group 0x03's board voltages and base clock: the processor core and graphics rails of the
// voltage regulator, the DRAM, processor input and PLL termination rails of the second voltage
// controller, four two-level rails switched by chipset GPIO pads, and "BCLK Frequency".
//
// Every class keeps its binding to the overclocking settings variable; the regulator items and
// the base clock never use it, the second controller's rails and the GPIO rails save their
// index plus one there.
#pragma once

#include <stdint.h>

#include "platform/variable.h"

// ItemStatus.operation bit 1: write the hardware (bit 0, OPERATION_APPLY, saves).
constexpr uint32_t OPERATION_WRITE_HARDWARE = 0x02;

constexpr uint32_t VRM_CORE_VOLTAGE_ID = 0x03020027;
constexpr uint32_t VRM_GRAPHICS_VOLTAGE_ID = 0x03020061;

// The regulator's registers of these items (SMBus commands at address 0x20).
constexpr uint8_t VRM_CORE_OFFSET = 7;  // 7-10 hold the same code
constexpr uint8_t VRM_CORE_VID = 20;
constexpr uint8_t VRM_CORE_MODE1 = 29;
constexpr uint8_t VRM_CORE_MODE2 = 30;
constexpr uint8_t VRM_GRAPHICS_OFFSET = 43;  // 43 and 44
constexpr uint8_t VRM_GRAPHICS_VID = 50;
constexpr uint8_t VRM_GRAPHICS_MODE1 = 57;
constexpr uint8_t VRM_GRAPHICS_MODE2 = 58;
constexpr uint8_t VRM_MODE1_FIXED = 0x40;  // the rail follows its VID register
constexpr uint8_t VRM_MODE1_VID_IN_FORCE = 0x10;
constexpr uint8_t VRM_MODE2_OFFSET_ADDS = 0x20;  // the offset registers add to the rail
// The VID of index 0 in fixed mode (600 mV).
constexpr uint32_t VRM_VID_OF_INDEX_0 = 71;

// A rail of the voltage regulator: fixed mode (the VID register, with the offset registers for
// what lies above VID 255) or offset mode (a signed step count on the processor's request),
// as the mode registers say when the plug-in loads. A regulator whose mode registers cannot be
// read then leaves the rail unoffered: its range and registers depend on the mode. A write
// keeps ModeValue2 as it left the second mode register, so that the read after it decodes the
// offset registers the way the write set them.
class C_VRM_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  C_VRM_VOLTAGE_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset,
                     uint32_t modeCommand1, uint32_t modeCommand2, uint32_t vidCommand);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 protected:
  uint8_t _smb_mod_cmd1;
  uint8_t _smb_mod_cmd2;
  uint8_t voltageCommand;  // the VID register in fixed mode, the first offset register else
  uint32_t BaseIndex;
  uint32_t dID;
  uint8_t ModeValue1;
  uint8_t ModeValue2;
  uint8_t modeRead_;  // 1 when both mode registers answered at load

 private:
  bool UpdateModeRegister(uint8_t command, uint8_t set, uint8_t clear);
  bool WriteVoltage(uint32_t index);
};

// A rail of the second voltage controller: its register holds a sign-and-magnitude distance
// from the default index (bit 7 below the default, bits 6-0 the steps). A read or write the
// controller does not complete answers STATUS_FAILED.
class C_MISC_VOLTAGE : public C_OCMR_ITEM {
 public:
  C_MISC_VOLTAGE(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset,
                 uint32_t addressByte, uint32_t command);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 protected:
  uint8_t addressByte_;  // the 8-bit form; the 7-bit address is half of it
  uint8_t command_;
  uint32_t BaseIndex;
};

// A two-level rail: its chipset pad driving high selects the higher voltage, released (input)
// the lower. The pad follows from the ItemId. A pad whose page cannot be mapped answers
// STATUS_FAILED.
class C_GPIO_RAIL_ITEM : public C_OCMR_ITEM {
 public:
  C_GPIO_RAIL_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_OCMR_ITEM(descriptor, width, offset) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

// "BCLK Frequency": offered, but it reads and writes nothing.
class C_OCMR_ITEM_BCLK : public C_OCMR_ITEM {
 public:
  C_OCMR_ITEM_BCLK(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

// The chipset pad of a GPIO rail item, or 0 for an id without one.
uint32_t GpioRailPad(uint32_t itemId);
