// The firmware's variable mailbox and the items whose store is a field of a UEFI variable.
//
// The firmware publishes the mailbox's physical address in its DSDT as the named constant
// RAMB; a request left there is served by the SMI handler that the value 0x90 raises at the
// FADT's SMI command port, before the port write returns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/item.h"

// A GUID in its in-memory (EFI_GUID) form.
struct EfiGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(EfiGuid) == 16);

// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9: "Setup" and the board's own setup variables.
inline constexpr EfiGuid SETUP_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// A3A3B874-7636-4182-BA1E-F52C584494E3: the two overclocking variables.
inline constexpr EfiGuid OCMR_GUID = {
    0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};

constexpr uint32_t VARIABLE_CMD_READ = 0x80000006;
constexpr uint32_t VARIABLE_CMD_WRITE = 0x80000007;
constexpr uint8_t VARIABLE_SMI_VALUE = 0x90;
constexpr uint32_t VARIABLE_MAILBOX_SIZE = 0x10000;
// Characters of a name that fit the request with their terminator.
constexpr uint32_t VARIABLE_NAME_CHARS = 119;
constexpr uint32_t VARIABLE_MAILBOX_NOT_FOUND = 0xFFFFFFFF;

// The 272-byte request, little-endian, as the firmware reads it from the mailbox.
struct VariableRequest {
  uint32_t offset;   // byte offset of the field in the variable
  uint32_t width;    // 1, 2 or 4
  uint32_t value;    // 0 when a read is sent, the firmware's answer after it; a write's value
  uint32_t command;  // VARIABLE_CMD_READ or VARIABLE_CMD_WRITE
  EfiGuid guid;
  char16_t name[VARIABLE_NAME_CHARS + 1];  // UTF-16LE, NUL-terminated, zero-filled
};
static_assert(sizeof(VariableRequest) == 272, "the firmware reads 272 bytes");
static_assert(offsetof(VariableRequest, guid) == 16 && offsetof(VariableRequest, name) == 32);

// The mailbox's physical address, or VARIABLE_MAILBOX_NOT_FOUND.
uint32_t FindVariableMailbox();
// Bytes offset .. offset + n - 1 of source to the same offsets of the mailbox, and back.
bool WriteMailbox(const void* source, uint32_t offset, uint32_t n);
bool ReadMailbox(void* destination, uint32_t offset, uint32_t n);
// Writes VARIABLE_SMI_VALUE to the SMI command port, when that port is known; false when it is
// not (the firmware then never sees the request).
bool TriggerVariableSmi();

// Both operations answer whether the request reached the firmware: the mailbox was found and
// took the request, and the SMI was raised at a known SMI command port (a read also copied the
// answer back). The firmware itself reports nothing: a request it could not serve (no such
// variable, a field past its data) still counts as reached.
//
// A read stores the answer's value word at value: the firmware's answer, or 0 (or what the
// mailbox last held) when the request did not reach it.
bool ReadFirmwareVariable(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width,
                          uint32_t* value);
// The firmware takes width bytes of value; nothing is read back.
bool WriteFirmwareVariable(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width,
                           uint32_t value);

// The mailbox and SMI port caches start empty again (tests run many boards in one process).
void ResetVariableMailboxCache();

// A stored item over a 1-, 2- or 4-byte field of a UEFI variable. ReadValue and WriteValue
// answer false when the request did not reach the firmware; the stored-item operations then
// answer STATUS_FAILED and keep the cache as it was.
class C_VARIABLE_ITEM : public C_STORED_ITEM {
 public:
  C_VARIABLE_ITEM(const ItemDescriptor* descriptor, const char16_t* name, const EfiGuid* guid,
                  uint32_t width, uint32_t offset)
      : C_STORED_ITEM(descriptor),
        variableGuid_(guid),
        variableName_(name),
        offset_(offset),
        width_(width) {}
  bool ReadValue(uint32_t* destination) override;
  bool WriteValue(uint32_t value) override;

 protected:
  const EfiGuid* variableGuid_;
  const char16_t* variableName_;
  uint32_t offset_;
  uint32_t width_;
};

// Variable items bound to their variable.
class C_SETUP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"Setup";
  C_SETUP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &SETUP_GUID, width, offset) {}
};

class C_FAN_SETUP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"VymoVentixSetupData";
  C_FAN_SETUP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &SETUP_GUID, width, offset) {}
};

class C_OCMR_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"VARSTORE_OCMR_SETTINGS_NAME";
  C_OCMR_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &OCMR_GUID, width, offset) {}
};

class C_OCMR_AP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
  C_OCMR_AP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &OCMR_GUID, width, offset) {}
};
