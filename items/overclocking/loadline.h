// Group 0x0E: load-line calibration of the processor core and graphics rails and the
// power-phase control, each an option list programmed into the voltage regulator over the
// SMBus under the ACPI global lock.
#pragma once

#include <stdint.h>

#include "platform/variable.h"

// The regulator's load-line code of each option (0-7), the same for core and graphics.
constexpr uint32_t LOAD_LINE_OPTIONS = 8;
extern const uint8_t LoadLineCodes[LOAD_LINE_OPTIONS];

// One row of regulator bytes per power-phase option; kPowerPhaseTargets (loadline.cpp) says
// which register each byte goes to and how.
constexpr uint32_t POWER_PHASE_ROWS = 2;
constexpr uint32_t POWER_PHASE_BYTES = 10;
extern const uint8_t PowerPhaseRows[POWER_PHASE_ROWS][POWER_PHASE_BYTES];

// The regulator's 7-bit SMBus address and the registers of this group.
constexpr uint8_t VRM_SMBUS_ADDRESS = 0x20;
constexpr uint8_t VRM_CORE_LOAD_LINE = 13;
constexpr uint8_t VRM_CORE_LOAD_LINE_2 = 14;
constexpr uint8_t VRM_GRAPHICS_LOAD_LINE = 46;

// The variable that holds the starting options, and the option lists of the descriptors.
inline constexpr char16_t LoadLineVariableName[] = u"VARSTORE_OCMR_SETTINGS_NAME";
inline constexpr const char* LoadLineLevelOptions[] = {"Level 1", "Level 2", "Level 3", "Level 4",
                                                       "Level 5", "Level 6", "Level 7"};
inline constexpr const char* PowerPhaseOptions[] = {"Standard", "Extreme"};

constexpr uint32_t LOAD_LINE_CORE_ID = 0x0E080020;
constexpr uint32_t POWER_PHASE_ID = 0x0E080026;
constexpr uint32_t LOAD_LINE_GRAPHICS_ID = 0x0E08002A;

// An option item over one byte of a firmware variable that holds its initial option; after
// construction it reads and writes the regulator and never the variable.
class C_VRM_OPTION_ITEM : public C_VARIABLE_ITEM {
 public:
  C_VRM_OPTION_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset,
                    const char16_t* name, const EfiGuid* guid, uint32_t decrement);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 protected:
  // selectedOption when the variable byte could not be read at load.
  static constexpr uint32_t kNoOption = 0xFFFFFFFF;
  uint32_t selectedOption;
};
