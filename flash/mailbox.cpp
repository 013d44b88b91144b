#include "flash/mailbox.h"

#include "flash/exports/build_data.h"
#include "platform/acpi.h"
#include "platform/mapping.h"

namespace orveflash {

namespace {

// A mailbox table found through the DSDT, with everything mapped to find it.
struct MailboxTable {
  PhysicalBuffer fadt;  // 4 KB copy of the FADT
  DriverHandle dsdtMapping = 0;
  uint8_t* dsdt = nullptr;
  PhysicalBuffer table;  // the firmware's table, mapped
};

constexpr uint32_t kMailboxBuffers = 4;

// A mailbox as the module holds it: the firmware's table (when the DSDT names one) and its
// buffers, in the order of their placement rows.
struct Mailbox {
  bool ready = false;
  bool tableFound = false;
  MailboxTable table;
  PhysicalBuffer buffer[kMailboxBuffers];
};

Mailbox g_flash;
Mailbox g_variables;
bool g_secureFlashAsked = false;
bool g_secureFlashInForce = false;

// FlashMailboxTable field offsets.
constexpr uint32_t kQoltSize = 32;
constexpr uint32_t kQoltTransfer = 8;
constexpr uint32_t kQoltCommand = 12;
constexpr uint32_t kQoltStatus = 16;
constexpr uint32_t kQoltChunkRecord = 20;
constexpr uint32_t kQoltChunkData = 24;
constexpr uint32_t kQoltVerifyRecord = 28;

constexpr uint32_t kStatusSize = 512;
constexpr uint32_t kStatusCleared = 259;
constexpr uint32_t kChunkRecordSize = 256;
constexpr uint32_t kVerifyRecordSize = 256;
constexpr uint32_t kVerifyRecordUsed = 34;

// VariableMailboxTable field offsets and buffer sizes. The name buffer holds 512 UTF-16 units.
constexpr uint32_t kAnvmSize = 24;
constexpr uint32_t kAnvmCommand = 8;
constexpr uint32_t kAnvmParameter = 12;
constexpr uint32_t kAnvmName = 16;
constexpr uint32_t kAnvmData = 20;
constexpr uint32_t kVariableCommandSize = 128;
constexpr uint32_t kVariableParameterSize = 128;
constexpr uint32_t kNameUnits = 512;
constexpr uint32_t kNameBufferSize = kNameUnits * 2;
constexpr uint32_t kVariableDataSize = 0x20000;
constexpr uint32_t kVariableDataCopied = 0x1A000;
constexpr uint32_t kMaxNameUnits = 511;  // with the terminator

// The buffers of each mailbox, by their place in its placement rows.
enum FlashBuffer : uint8_t { kStatus, kChunkRecord, kChunkData, kVerifyRecord };
enum VariableBuffer : uint8_t {
  kVariableCommand,
  kVariableParameter,
  kVariableName,
  kVariableData
};

// Where a mailbox's buffers come from. When the DSDT names the mailbox's table, each buffer's
// physical address is the dword at its field of that table; otherwise the module allocates
// each buffer itself. Either way every buffer is mapped for its size, in row order.
struct BufferPlacement {
  uint32_t tableField;  // offset of the buffer's address in the firmware's table
  uint32_t size;        // bytes allocated (without the table) and mapped
};

struct MailboxPlacement {
  char tableName[5];  // the DSDT name of the firmware's table
  uint32_t tableSize;
  BufferPlacement buffers[kMailboxBuffers];
};

// clang-format off
constexpr MailboxPlacement kFlashPlacement = {"QOLT", kQoltSize, {
    /* kStatus       */ {kQoltStatus,       kStatusSize},
    /* kChunkRecord  */ {kQoltChunkRecord,  kChunkRecordSize},
    /* kChunkData    */ {kQoltChunkData,    kChunkSize},
    /* kVerifyRecord */ {kQoltVerifyRecord, kVerifyRecordSize},
}};
constexpr MailboxPlacement kVariablePlacement = {"ANVM", kAnvmSize, {
    /* kVariableCommand   */ {kAnvmCommand,   kVariableCommandSize},
    /* kVariableParameter */ {kAnvmParameter, kVariableParameterSize},
    /* kVariableName      */ {kAnvmName,      kNameBufferSize},
    /* kVariableData      */ {kAnvmData,      kVariableDataSize},
}};
// clang-format on

constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kFadtDsdt = 40;

void ReleaseMailboxTable(MailboxTable& found) {
  if (found.table.linear) {
    UnmapPhysicalMemory(found.table.mapping, found.table.linear);
  }
  found.table = {};
  if (found.dsdt) {
    UnmapPhysicalMemory(found.dsdtMapping, found.dsdt);
  }
  found.dsdt = nullptr;
  found.dsdtMapping = 0;
  ReleaseBuffer(found.fadt);
}

// Looks for `0x08 NAME` in the DSDT; the table's physical address is the dword behind the
// byte that follows the name (the DWord prefix, not examined).
bool FindMailboxTable(const char (&name)[5], uint32_t size, MailboxTable& found) {
  found = {};
  if (!AllocateBuffer(found.fadt, 4096) || !MapBuffer(found.fadt, 4096) ||
      !CopyAcpiTable(AcpiSignature("FACP"), found.fadt.linear, 4096)) {
    ReleaseMailboxTable(found);
    return false;
  }
  const PhysAddr dsdtAddress = Load32(found.fadt.linear + kFadtDsdt);
  uint32_t length = 0;
  {
    ScopedMapping header(dsdtAddress, kAcpiHeaderSize);
    if (!header) {
      ReleaseMailboxTable(found);
      return false;
    }
    length = Load32(header.Bytes() + 4);
  }
  found.dsdt = static_cast<uint8_t*>(MapPhysToLin(dsdtAddress, length, &found.dsdtMapping));
  if (!found.dsdt) {
    ReleaseMailboxTable(found);
    return false;
  }
  // The dword must lie inside the table: a name in the table's last bytes is not an object.
  for (uint32_t i = 0; i + 10 <= length; ++i) {
    const uint8_t* p = found.dsdt + i;
    if (p[0] != kAmlNameOp || p[1] != name[0] || p[2] != name[1] || p[3] != name[2] ||
        p[4] != name[3]) {
      continue;
    }
    found.table.physical = Load32(p + 6);
    if (MapBuffer(found.table, size)) {
      return true;
    }
    break;
  }
  ReleaseMailboxTable(found);
  return false;
}

void ReleaseMailbox(Mailbox& mailbox) {
  for (PhysicalBuffer& buffer : mailbox.buffer) {
    ReleaseBuffer(buffer);
  }
  ReleaseMailboxTable(mailbox.table);
  mailbox = {};
}

// A failed attempt gives back what it took; the next call tries again from the start.
bool SetUpMailbox(const MailboxPlacement& placement, Mailbox& mailbox) {
  if (mailbox.ready) {
    return true;
  }
  if (FindMailboxTable(placement.tableName, placement.tableSize, mailbox.table)) {
    for (uint32_t i = 0; i < kMailboxBuffers; ++i) {
      mailbox.buffer[i].physical =
          Load32(mailbox.table.table.linear + placement.buffers[i].tableField);
    }
    mailbox.tableFound = true;
  } else {
    for (uint32_t i = 0; i < kMailboxBuffers; ++i) {
      AllocateBuffer(mailbox.buffer[i], placement.buffers[i].size);
    }
  }
  for (uint32_t i = 0; i < kMailboxBuffers; ++i) {
    if (!MapBuffer(mailbox.buffer[i], placement.buffers[i].size)) {
      ReleaseMailbox(mailbox);
      return false;
    }
  }
  mailbox.ready = true;
  return true;
}

}  // namespace

bool AllocateBuffer(PhysicalBuffer& buffer, uint32_t size) {
  DriverHandle handle = 0;
  buffer.physical = AllocatePhysMemory(size, &handle);
  buffer.allocation = buffer.physical ? handle : 0;
  return buffer.physical != 0;
}

bool MapBuffer(PhysicalBuffer& buffer, uint32_t size) {
  if (buffer.physical == 0) {
    return false;
  }
  DriverHandle handle = 0;
  buffer.linear = static_cast<uint8_t*>(MapPhysToLin(buffer.physical, size, &handle));
  buffer.mapping = buffer.linear ? handle : 0;
  return buffer.linear != nullptr;
}

void ReleaseBuffer(PhysicalBuffer& buffer) {
  if (buffer.linear) {
    UnmapPhysicalMemory(buffer.mapping, buffer.linear);
  }
  if (buffer.allocation) {
    FreePhysMemory(buffer.allocation);
  }
  buffer = {};
}

void SendMailboxRequest(uint8_t request, PhysAddr buffer) {
  RegisterBlock block{};
  const auto address = static_cast<uint64_t>(buffer);
  block.word[1] = static_cast<uint32_t>(address);
  block.word[2] = static_cast<uint32_t>(address >> 32);
  SetPortValReg(SmiCommandPort(), request, 1, PassRegisterBlock(block));
}

bool SetUpFlashMailbox() {
  return SetUpMailbox(kFlashPlacement, g_flash);
}

bool FlashMailboxTableFound() {
  return g_flash.tableFound;
}

PhysAddr FirmwareTransferBuffer() {
  return g_flash.tableFound ? Load32(g_flash.table.table.linear + kQoltTransfer) : 0;
}

PhysAddr FirmwareCommandBuffer() {
  return g_flash.tableFound ? Load32(g_flash.table.table.linear + kQoltCommand) : 0;
}

bool QuerySecureFlash() {
  if (!g_secureFlashAsked) {
    g_secureFlashAsked = true;
    if (g_flash.ready) {
      __builtin_memset(g_flash.buffer[kStatus].linear, 0, kStatusCleared);
      SendMailboxRequest(kSmiSecureFlashQuery, g_flash.buffer[kStatus].physical);
      g_secureFlashInForce =
          g_flash.buffer[kStatus].linear[0] != 0 && g_flash.buffer[kStatus].linear[1] != 0;
    }
  }
  return g_secureFlashInForce;
}

bool LoadCapsuleChunk(uint32_t offset, uint32_t length, const uint8_t* data) {
  if (!QuerySecureFlash()) {
    return false;
  }
  if (length > kChunkSize) {
    length = kChunkSize;
  }
  uint8_t* record = g_flash.buffer[kChunkRecord].linear;
  Store64(record + 0, static_cast<uint64_t>(g_flash.buffer[kChunkData].physical));
  Store32(record + 8, offset);
  Store32(record + 12, length);
  record[16] = 1;
  __builtin_memcpy(g_flash.buffer[kChunkData].linear, data, length);
  SendMailboxRequest(kSmiCapsuleChunk, g_flash.buffer[kChunkRecord].physical);
  return record[16] == 0;
}

bool LoadCapsule(const uint8_t* capsule, uint32_t size) {
  if (!QuerySecureFlash() || !capsule || size == 0) {
    return false;
  }
  for (uint32_t offset = 0; offset < size; offset += kChunkSize) {
    const uint32_t left = size - offset;
    if (!LoadCapsuleChunk(offset, left < kChunkSize ? left : kChunkSize, capsule + offset)) {
      return false;
    }
    if (left <= kChunkSize) {
      break;  // the offset would wrap on a capsule near 4 GB
    }
  }
  return true;
}

bool VerifyCapsule(uint32_t flags, uint32_t size) {
  if (!QuerySecureFlash() || size == 0) {
    return false;
  }
  constexpr uint32_t kVerifyAlt = 0x00000010u;
  uint8_t* record = g_flash.buffer[kVerifyRecord].linear;
  __builtin_memset(record, 0, kVerifyRecordUsed);
  record[0] = (flags & kVerifyAlt) ? 4 : 2;
  Store32(record + 1, 7);
  Store32(record + 21, size);
  SendMailboxRequest(kSmiVerifyCapsule, g_flash.buffer[kVerifyRecord].physical);
  return record[29] == 0;
}

bool SetUpVariableMailbox() {
  return SetUpMailbox(kVariablePlacement, g_variables);
}

void ReleaseVariableMailbox() {
  ReleaseMailbox(g_variables);
}

uint64_t SetFirmwareVariable(const uint16_t* name, const uint8_t* guid, uint32_t attributes,
                             uint64_t size, const void* data) {
  constexpr uint64_t kInvalidParameter = 0x8000000000000002ull;
  constexpr uint64_t kNoAnswer = ~0ull;
  if (!name || !guid || !data) {
    return kInvalidParameter;
  }
  if (!g_variables.ready) {
    return kNoAnswer;
  }

  uint32_t units = 0;
  while (units + 1 < kMaxNameUnits && name[units] != 0) {
    ++units;
  }
  const uint32_t n = units + 1;
  __builtin_memcpy(g_variables.buffer[kVariableName].linear, name, n * 2);
  const uint16_t terminator = 0;
  __builtin_memcpy(g_variables.buffer[kVariableName].linear + (n - 1) * 2, &terminator, 2);

  uint8_t* parameter = g_variables.buffer[kVariableParameter].linear;
  __builtin_memcpy(parameter, guid, 16);
  Store32(parameter + 16, static_cast<uint32_t>(g_variables.buffer[kVariableName].physical));
  Store32(parameter + 20, attributes);
  Store32(parameter + 24, static_cast<uint32_t>(size));
  Store32(parameter + 28, static_cast<uint32_t>(g_variables.buffer[kVariableData].physical));

  const uint32_t copied =
      size < kVariableDataCopied ? static_cast<uint32_t>(size) : kVariableDataCopied;
  __builtin_memcpy(g_variables.buffer[kVariableData].linear, data, copied);

  uint8_t* command = g_variables.buffer[kVariableCommand].linear;
  __builtin_memset(command, 0, 48);
  Store32(command + 4, static_cast<uint32_t>(g_variables.buffer[kVariableParameter].physical));
  const uint8_t smi = VariableWriteSmiValue();
  Store32(command + 0, 0x300u | smi);

  RegisterBlock block{};
  block.word[4] = static_cast<uint32_t>(g_variables.buffer[kVariableCommand].physical);
  SetPortValReg(SmiCommandPort(), smi, 1, PassRegisterBlock(block));

  const uint32_t word0 = Load32(command + 0);
  if ((word0 & 0xFFu) == smi) {
    return kNoAnswer;
  }
  if ((Load32(command + 24) & 1u) == 0) {
    return 0;
  }
  constexpr uint64_t kError = 0x8000000000000000ull;
  switch ((word0 >> 8) & 0xFFu) {
    case 0x82:
      return kError | 2;
    case 0x85:
      return kError | 5;
    case 0x86:
      return kError | 3;
    case 0x87:
      return kError | 7;
    case 0x8E:
      return kError | 14;
    default:
      return kError | 21;
  }
}

void SetFtmActiveFlag() {
  static constexpr uint16_t kName[] = {'F', 'T', 'M', 'A', 'c', 't', 'i',
                                       'v', 'e', 'F', 'l', 'a', 'g', 0};
  // 4034591C-48EA-4CDC-864F-E7CB61CFD0F2
  static constexpr uint8_t kGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                        0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
  static constexpr uint8_t kActive = 1;
  if (SetUpVariableMailbox()) {
    SetFirmwareVariable(kName, kGuid, 7, 1, &kActive);
  }
  ReleaseVariableMailbox();
}

void ResetMailboxes() {
  g_flash = {};
  g_variables = {};
  g_secureFlashAsked = false;
  g_secureFlashInForce = false;
}

}  // namespace orveflash
