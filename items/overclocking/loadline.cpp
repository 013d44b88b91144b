// Group 0x0E: the marker and the three regulator option items.
#include "items/overclocking/loadline.h"

#include "core/registry.h"
#include "core/trace.h"
#include "items/overclocking/shared_globals.h"
#include "platform/acpi.h"
#include "platform/hardware.h"
#include "platform/smbus.h"

const uint8_t LoadLineCodes[LOAD_LINE_OPTIONS] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};

// Byte: 0     1     2     3     4     5     6     7     8     9
// Reg:  29    30    1     2     3     4     5     6     11    12
const uint8_t PowerPhaseRows[POWER_PHASE_ROWS][POWER_PHASE_BYTES] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x33},  // 0 "Standard"
    {0x20, 0x10, 0x33, 0x33, 0x19, 0x00, 0x00, 0x00, 0x33, 0x33},  // 1 "Extreme"
};

namespace {

// Where each byte of a power-phase row goes: a merged byte is ORed into the register after the
// mask (read, mask, OR, write), the others replace the register.
struct PowerPhaseTarget {
  uint8_t reg;
  bool merged;
  uint8_t keep;
};
constexpr PowerPhaseTarget kPowerPhaseTargets[POWER_PHASE_BYTES] = {
    {29, true, 0xDF}, {30, true, 0xEF}, {1, false, 0}, {2, false, 0},  {3, false, 0},
    {4, false, 0},    {5, true, 0x8F},  {6, false, 0}, {11, false, 0}, {12, false, 0},
};

// Attempts at the ACPI global lock, about a millisecond apart.
constexpr uint32_t kLockAttempts = 3000;

// The option's row, byte by byte; a merged register whose read failed is not written (its 0
// would clear the bits the mask keeps), and the first failed transfer ends the row.
bool WritePowerPhaseRow(uint32_t option) {
  for (uint32_t i = 0; i < POWER_PHASE_BYTES; ++i) {
    const PowerPhaseTarget& target = kPowerPhaseTargets[i];
    uint8_t value = PowerPhaseRows[option][i];
    if (target.merged) {
      uint8_t current = 0;
      if (SmbusReadByteChecked(VRM_SMBUS_ADDRESS, target.reg, &current) != EFI_SUCCESS) {
        return false;
      }
      value = static_cast<uint8_t>((current & target.keep) | value);
    }
    if (SmbusWriteByte(VRM_SMBUS_ADDRESS, target.reg, value) != EFI_SUCCESS) {
      return false;
    }
  }
  return true;
}

bool WriteCode(uint8_t reg, uint32_t option) {
  return SmbusWriteByte(VRM_SMBUS_ADDRESS, reg, LoadLineCodes[option]) == EFI_SUCCESS;
}

// The first option whose code the register holds, or -1.
int32_t LoadLineOption(uint8_t code) {
  for (uint32_t option = 0; option < LOAD_LINE_OPTIONS; ++option) {
    if (LoadLineCodes[option] == code) {
      return static_cast<int32_t>(option);
    }
  }
  return -1;
}

}  // namespace

C_VRM_OPTION_ITEM::C_VRM_OPTION_ITEM(const ItemDescriptor* descriptor, uint32_t width,
                                     uint32_t offset, const char16_t* name, const EfiGuid* guid,
                                     uint32_t decrement)
    : C_VARIABLE_ITEM(descriptor, name, guid, width, offset) {
  ItemStatus own{};
  C_STORED_ITEM::GetItem(&own);
  selectedOption = own.value;
  // The variable holds the option plus one; 0 stays 0.
  if (decrement != 0 && selectedOption > 0) {
    --selectedOption;
  }
  if (IGD_OR_OGD == 0) {
    TRACE("IGD_OR_OGD = %d \n", static_cast<uint32_t>(IGD_OR_OGD));
    if (descriptor_.id == LOAD_LINE_GRAPHICS_ID) {
      descriptor_.flags |= ITEM_FLAG_INTERNAL;
    }
  }
}

// A lock that cannot be taken leaves the status unanswered (STATUS_PENDING from the host
// callback), the plug-in's one rule for an item that gives up. A register the regulator does
// not answer is no reading: STATUS_FAILED, with the lock released.
void C_VRM_OPTION_ITEM::GetItem(ItemStatus* status) {
  status->value = selectedOption;
  if (!AcquireGlobalLock(kLockAttempts)) {
    return;
  }
  bool answered = true;
  if (descriptor_.id == LOAD_LINE_CORE_ID) {
    uint8_t first = 0;
    uint8_t second = 0;
    answered =
        SmbusReadByteChecked(VRM_SMBUS_ADDRESS, VRM_CORE_LOAD_LINE, &first) == EFI_SUCCESS &&
        SmbusReadByteChecked(VRM_SMBUS_ADDRESS, VRM_CORE_LOAD_LINE_2, &second) == EFI_SUCCESS;
    const int32_t option = LoadLineOption(first);
    if (answered && option >= 0 && first == second) {
      status->value = static_cast<uint32_t>(option);
    }
  } else if (descriptor_.id == LOAD_LINE_GRAPHICS_ID) {
    uint8_t code = 0;
    answered =
        SmbusReadByteChecked(VRM_SMBUS_ADDRESS, VRM_GRAPHICS_LOAD_LINE, &code) == EFI_SUCCESS;
    const int32_t option = LoadLineOption(code);
    if (answered && option >= 0) {
      status->value = static_cast<uint32_t>(option);
    }
  }
  ReleaseGlobalLock();
  if (!answered) {
    status->value = selectedOption;
    status->status = STATUS_FAILED;
    return;
  }
  status->status = STATUS_DONE;
}

// Only the options the descriptor names are written: "Level 1" to "Level 7" (0-6), "Standard"
// and "Extreme" (0, 1). Anything else is refused before the lock is taken.
void C_VRM_OPTION_ITEM::SetItem(ItemStatus* status) {
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t option = status->value;
  if (!AcquireGlobalLock(kLockAttempts)) {
    return;
  }
  bool written = true;
  if (descriptor_.id == LOAD_LINE_CORE_ID) {
    written = WriteCode(VRM_CORE_LOAD_LINE, option) && WriteCode(VRM_CORE_LOAD_LINE_2, option);
  } else if (descriptor_.id == LOAD_LINE_GRAPHICS_ID) {
    written = WriteCode(VRM_GRAPHICS_LOAD_LINE, option);
  } else if (descriptor_.id == POWER_PHASE_ID) {
    written = WritePowerPhaseRow(option);
  }
  ReleaseGlobalLock();
  if (!written) {
    status->status = STATUS_FAILED;
    return;
  }
  selectedOption = option;
  status->status = STATUS_DONE;
}

namespace {

constexpr ItemRow kLoadLineRows[] = {
    // slot, id, name, class (width, offset, variable, GUID, decrement), descriptor words, form
    {155,
     0x0E0600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 3},
     REGISTERED},
    {156,
     LOAD_LINE_CORE_ID,
     "CPU Load-line Calibration",
     Make<C_VRM_OPTION_ITEM>(1, 1183, LoadLineVariableName, &OCMR_GUID, 1),
     {.count = 7, .options = LoadLineLevelOptions},
     REGISTERED},
    {157,
     POWER_PHASE_ID,
     "CPU Power Phase Control",
     Make<C_VRM_OPTION_ITEM>(1, 1192, LoadLineVariableName, &OCMR_GUID, 1),
     {.count = 2, .options = PowerPhaseOptions},
     REGISTERED},
    {158,
     LOAD_LINE_GRAPHICS_ID,
     "CPU Graphics Load-line Calibration",
     Make<C_VRM_OPTION_ITEM>(1, 1196, LoadLineVariableName, &OCMR_GUID, 1),
     {.count = 7, .options = LoadLineLevelOptions},
     REGISTERED},
};

}  // namespace

ItemConstructor LoadLineChain() {
  return ChainOf<kLoadLineRows>();
}
