#include "platform/variable.h"

#include "core/plugin_state.h"
#include "platform/acpi.h"
#include "platform/hardware.h"
#include "platform/mapping.h"
#include "platform/smbus.h"

namespace {

constexpr uint32_t kHeaderLength = 36;
constexpr uint32_t kTableLength = 4;
constexpr uint32_t kFadtDsdt = 40;
constexpr uint32_t kFadtSmiCommand = 48;
constexpr uint32_t kFadtMapLength = 127;
constexpr uint32_t kDsdtProbeLength = 44;
// In AML a named 32-bit constant is the name, the DWord prefix 0x0C and the value.
constexpr uint32_t kNamedDwordValue = 5;
constexpr uint32_t kNamedDwordEnd = kNamedDwordValue + 4;

// Known only when both are non-zero.
uint32_t g_mailboxAddress;
uint16_t g_smiCommandPort;

// The one request block of the process; every operation overwrites it.
VariableRequest g_request;

// The mailbox address behind "RAMB" in the DSDT, or 0.
uint32_t MailboxFromDsdt(uint32_t dsdt) {
  uint32_t length = 0;
  {
    ScopedMapping header(dsdt, kDsdtProbeLength);
    if (!header) {
      return 0;
    }
    length = Word32(header.Bytes(), kTableLength);
  }
  // A DSDT shorter than its own header is no DSDT.
  if (length < kHeaderLength) {
    return 0;
  }
  ScopedMapping table(dsdt, length);
  if (!table) {
    return 0;
  }
  const int32_t at = FindPattern(table.Bytes(), length, u"RAMB");
  // The value must lie inside the table as well; a name cut off by the table's end is no name.
  if (at < 0 || static_cast<uint32_t>(at) > length - kNamedDwordEnd) {
    return 0;
  }
  return Word32(table.Bytes(), static_cast<uint32_t>(at) + kNamedDwordValue);
}

void FillRequest(const char16_t* name, const EfiGuid& guid, uint32_t offset, uint32_t width,
                 uint32_t value, uint32_t command) {
  g_request.offset = offset;
  g_request.width = width;
  g_request.value = value;
  g_request.command = command;
  FillBytes(&g_request.guid, 0, sizeof(VariableRequest) - offsetof(VariableRequest, guid));
  CopyBytes(&g_request.guid, &guid, sizeof(EfiGuid));
  // A longer name is cut to what fits with its terminator, which the zero fill supplies.
  uint32_t chars = WideLength(name);
  if (chars > VARIABLE_NAME_CHARS) {
    chars = VARIABLE_NAME_CHARS;
  }
  CopyBytes(g_request.name, name, chars * 2);
}

}  // namespace

uint32_t FindVariableMailbox() {
  if (g_mailboxAddress != 0 && g_smiCommandPort != 0) {
    return g_mailboxAddress;
  }
  const uint32_t fadt = FindAcpiTable(AcpiSignature("FACP"));
  if (fadt == 0) {
    return VARIABLE_MAILBOX_NOT_FOUND;
  }
  uint32_t dsdt = 0;
  {
    ScopedMapping mapped(fadt, kFadtMapLength);
    if (!mapped) {
      return VARIABLE_MAILBOX_NOT_FOUND;
    }
    g_smiCommandPort = static_cast<uint16_t>(Word32(mapped.Bytes(), kFadtSmiCommand));
    dsdt = Word32(mapped.Bytes(), kFadtDsdt);
  }
  // A RAMB of 0 is a DSDT the firmware never filled in: there is no mailbox at physical 0.
  g_mailboxAddress = MailboxFromDsdt(dsdt);
  return g_mailboxAddress != 0 ? g_mailboxAddress : VARIABLE_MAILBOX_NOT_FOUND;
}

namespace {

// Runs `copy` on the mapped mailbox when the n bytes at offset lie inside it.
template <class Copy>
bool WithMailbox(uint32_t offset, uint32_t n, Copy copy) {
  if (offset > VARIABLE_MAILBOX_SIZE || n > VARIABLE_MAILBOX_SIZE - offset) {
    return false;
  }
  const uint32_t mailbox = FindVariableMailbox();
  if (mailbox == VARIABLE_MAILBOX_NOT_FOUND) {
    return false;
  }
  ScopedMapping mapped(mailbox, VARIABLE_MAILBOX_SIZE);
  if (!mapped) {
    return false;
  }
  copy(static_cast<volatile uint8_t*>(mapped.Bytes()));
  return true;
}

}  // namespace

bool WriteMailbox(const void* source, uint32_t offset, uint32_t n) {
  return WithMailbox(offset, n, [=](volatile uint8_t* to) {
    const auto* from = static_cast<const uint8_t*>(source);
    for (uint32_t i = offset; i < offset + n; ++i) {
      to[i] = from[i];
    }
  });
}

bool ReadMailbox(void* destination, uint32_t offset, uint32_t n) {
  return WithMailbox(offset, n, [=](const volatile uint8_t* from) {
    auto* to = static_cast<uint8_t*>(destination);
    for (uint32_t i = offset; i < offset + n; ++i) {
      to[i] = from[i];
    }
  });
}

bool TriggerVariableSmi() {
  if (g_smiCommandPort == 0) {
    return false;
  }
  WritePortByte(g_smiCommandPort, VARIABLE_SMI_VALUE);
  return true;
}

namespace {

// The request into the mailbox and the SMI that serves it; true when the firmware got it.
bool SendRequest() {
  return WriteMailbox(&g_request, 0, sizeof g_request) && TriggerVariableSmi();
}

}  // namespace

bool ReadFirmwareVariable(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width,
                          uint32_t* value) {
  FillRequest(name, guid, offset, width, 0, VARIABLE_CMD_READ);
  const bool served = SendRequest();
  // The mailbox is read back whether or not the request went out, as the firmware's protocol
  // has it; only a served request's answer counts.
  const bool answered = ReadMailbox(&g_request, 0, sizeof g_request);
  *value = g_request.value;
  return served && answered;
}

bool WriteFirmwareVariable(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width,
                           uint32_t value) {
  FillRequest(name, guid, offset, width, value, VARIABLE_CMD_WRITE);
  return SendRequest();
}

void ResetVariableMailboxCache() {
  g_mailboxAddress = 0;
  g_smiCommandPort = 0;
  FillBytes(&g_request, 0, sizeof g_request);
}

bool C_VARIABLE_ITEM::ReadValue(uint32_t* destination) {
  uint32_t value = 0;
  const bool reached = ReadFirmwareVariable(variableName_, *variableGuid_, offset_, width_, &value);
  if (width_ == 1) {
    *destination = value & 0xFF;
  } else if (width_ == 2) {
    *destination = value & 0xFFFF;
  } else {
    *destination = value;
  }
  return reached;
}

bool C_VARIABLE_ITEM::WriteValue(uint32_t value) {
  return WriteFirmwareVariable(variableName_, *variableGuid_, offset_, width_, value);
}

// The plug-in's platform globals: the ACPI caches (the global lock keeps no state of its own
// beyond them), the variable mailbox with its request block and the SMBus base.
void ResetPlatformState() {
  ResetAcpiCaches();
  ResetVariableMailboxCache();
  ResetSmbusState();
}
