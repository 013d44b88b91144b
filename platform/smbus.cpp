#include "platform/smbus.h"

#include "platform/hardware.h"

uint16_t SmbusBase = 0;

namespace {

// Device 31, function 4, register 0x20 within bus 0 of the configuration window.
constexpr uint32_t kSmbusBarOffset = PciConfigAddress(0, 31, 4, 0x20) - PCI_CONFIG_WINDOW;
constexpr uint32_t kBusWindowSize = 0x100000;
// What the register reads when no function answers there, and its I/O-space indicator.
constexpr uint16_t kNoFunction = 0xFFFF;
constexpr uint16_t kIoSpace = 0x0001;

uint8_t ReadReg(uint16_t base, uint32_t reg) {
  return ReadPortByte(base + reg);
}
void WriteReg(uint16_t base, uint32_t reg, uint32_t value) {
  WritePortByte(base + reg, value & 0xFF);
}

// Waits for the controller to hand over the next block byte (or take the one written).
uint32_t WaitByteDone(uint16_t base) {
  for (uint32_t poll = 0; poll < SMBUS_END_POLLS; ++poll) {
    const uint8_t status = ReadReg(base, SMB_HOST_STATUS);
    WritePortByte(SMBUS_PAUSE_PORT, status);
    if (status & SMB_STS_ERRORS) {
      return EFI_DEVICE_ERROR;
    }
    if (status & SMB_STS_BYTE_DONE) {
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

// The semaphore: a status read that finds the in-use bit clear sets it for the reader. A
// controller still held after the last wait is taken anyway.
void ClaimController(uint16_t base) {
  uint8_t status = ReadReg(base, SMB_HOST_STATUS);
  for (uint32_t wait = 0; (status & SMB_STS_IN_USE) && wait < SMBUS_IN_USE_WAITS; ++wait) {
    DelayMs(1);
    status = ReadReg(base, SMB_HOST_STATUS);
  }
  ReadReg(base, SMB_HOST_STATUS);
  WriteReg(base, SMB_HOST_STATUS, SMB_STS_CLEAR);
}

void ReleaseController(uint16_t base) {
  for (uint32_t poll = 0; poll < SMBUS_CLEANUP_POLLS; ++poll) {
    if (ReadReg(base, SMB_HOST_STATUS) & SMB_STS_DONE_OR_ERROR) {
      break;
    }
  }
  WriteReg(base, SMB_HOST_STATUS, SMB_STS_CLEAR);
  WriteReg(base, SMB_AUX_CONTROL, ReadReg(base, SMB_AUX_CONTROL) & ~SMB_AUX_CRC);
  WriteReg(base, SMB_HOST_STATUS, SMB_STS_IN_USE);
}

uint32_t ReadBlockBytes(uint16_t base, uint8_t* data) {
  // The slave announces up to 255 bytes; all are taken from the controller so that the
  // transfer ends cleanly, and the first 32 are kept.
  const uint8_t announced = ReadReg(base, SMB_DATA0);
  for (uint32_t i = 0; i < announced; ++i) {
    if (WaitByteDone(base) != EFI_SUCCESS) {
      return EFI_DEVICE_ERROR;
    }
    const uint8_t byte = ReadReg(base, SMB_BLOCK_DATA);
    if (i < SMBUS_BLOCK_MAX) {
      data[i] = byte;
    }
    if (i + 1 == announced) {
      WriteReg(base, SMB_HOST_CONTROL, SMB_CTL_LAST_BYTE | SMB_PROTOCOL_BLOCK);
    }
    WriteReg(base, SMB_HOST_STATUS, SMB_STS_BYTE_DONE);
  }
  return EFI_SUCCESS;
}

uint32_t WriteBlockBytes(uint16_t base, uint8_t count, const uint8_t* data) {
  // The first byte went out with the start; each further byte follows a byte done.
  for (uint32_t i = 1; i < count; ++i) {
    if (WaitByteDone(base) != EFI_SUCCESS) {
      return EFI_DEVICE_ERROR;
    }
    WriteReg(base, SMB_BLOCK_DATA, data[i]);
    WriteReg(base, SMB_HOST_STATUS, SMB_STS_BYTE_DONE);
  }
  if (WaitByteDone(base) != EFI_SUCCESS) {
    return EFI_DEVICE_ERROR;
  }
  WriteReg(base, SMB_HOST_STATUS, SMB_STS_BYTE_DONE);
  return EFI_SUCCESS;
}

}  // namespace

uint16_t FindSmbusBase() {
  DriverHandle handle = 0;
  auto* window =
      static_cast<volatile uint8_t*>(MapPhysical(PCI_CONFIG_WINDOW, kBusWindowSize, &handle));
  if (!window) {
    return 0;
  }
  const uint16_t bar =
      static_cast<uint16_t>(window[kSmbusBarOffset] | window[kSmbusBarOffset + 1] << 8);
  UnmapPhysical(handle, const_cast<uint8_t*>(window));
  // A missing or hidden function reads all ones: its base would be 0xFFF0, whose in-use bit
  // floats and whose neighbours belong to other hardware.
  if (bar == kNoFunction || (bar & kIoSpace) == 0) {
    return 0;
  }
  return bar & 0xFFF0;
}

uint32_t SmbusTransaction(uint16_t base, uint8_t addressByte, uint8_t command, uint8_t protocol,
                          uint8_t pec, uint8_t count, uint8_t* data) {
  const bool read = addressByte & 1;
  const bool block = protocol == SMB_PROTOCOL_BLOCK;

  ClaimController(base);
  WriteReg(base, SMB_HOST_COMMAND, command);
  WriteReg(base, SMB_SLAVE_ADDRESS, addressByte);
  if (!read) {
    if (block) {
      WriteReg(base, SMB_DATA0, count);
      WriteReg(base, SMB_BLOCK_DATA, data[0]);
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        WriteReg(base, SMB_DATA0 + i, data[i]);
      }
    }
  }

  uint8_t control = protocol;
  if (pec) {
    control |= SMB_CTL_PEC;
    WriteReg(base, SMB_AUX_CONTROL, ReadReg(base, SMB_AUX_CONTROL) | SMB_AUX_CRC);
  }
  WriteReg(base, SMB_HOST_CONTROL, control);
  if (block) {
    WritePortByte(SMBUS_BLOCK_SELECT_PORT, 2);
  }
  WriteReg(base, SMB_HOST_CONTROL, control | SMB_CTL_START);

  uint8_t status = 0;
  for (uint32_t poll = 0; poll < SMBUS_END_POLLS; ++poll) {
    ReadPortByte(SMBUS_PAUSE_PORT);
    status = ReadReg(base, SMB_HOST_STATUS);
    if (status & SMB_STS_END) {
      break;
    }
  }
  const uint8_t finished = block ? SMB_STS_BYTE_DONE : SMB_STS_DONE;
  uint32_t result =
      (status & finished) && !(status & SMB_STS_ERRORS) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  if (result == EFI_SUCCESS) {
    if (read && block) {
      result = ReadBlockBytes(base, data);
    } else if (read) {
      for (uint32_t i = 0; i < count; ++i) {
        data[i] = ReadReg(base, SMB_DATA0 + i);
      }
    } else if (block) {
      result = WriteBlockBytes(base, count, data);
    }
  }

  ReleaseController(base);
  return result;
}

uint32_t SmbusExecute(uint16_t base, uint8_t slaveAddress, uint8_t command, uint8_t kind,
                      uint8_t pec, uint8_t* count, uint8_t* data) {
  if (*count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (*count > SMBUS_BLOCK_MAX) {
    *count = SMBUS_BLOCK_MAX;
  }

  uint8_t protocol = 0;
  uint8_t bytes = 1;
  switch (kind) {
    case SMBUS_SEND_BYTE:
      protocol = SMB_PROTOCOL_BYTE;
      command = data[0];  // the byte itself goes in the command register
      break;
    case SMBUS_READ_BYTE:
    case SMBUS_WRITE_BYTE:
      protocol = SMB_PROTOCOL_BYTE_DATA;
      break;
    case SMBUS_READ_WORD:
    case SMBUS_WRITE_WORD:
      protocol = SMB_PROTOCOL_WORD_DATA;
      bytes = 2;
      break;
    case SMBUS_READ_BLOCK:
    case SMBUS_WRITE_BLOCK:
      protocol = SMB_PROTOCOL_BLOCK;
      bytes = *count;
      break;
    default:
      return SMBUS_UNKNOWN_KIND;
  }
  // No controller was found: port 0 and its neighbours belong to other hardware.
  if (base == 0) {
    return EFI_DEVICE_ERROR;
  }

  const bool read = kind == SMBUS_READ_BYTE || kind == SMBUS_READ_WORD || kind == SMBUS_READ_BLOCK;
  const uint8_t addressByte = static_cast<uint8_t>((slaveAddress & 0x7F) << 1 | (read ? 1 : 0));
  const uint32_t result = SmbusTransaction(base, addressByte, command, protocol, pec, bytes, data);
  if (protocol == SMB_PROTOCOL_BLOCK) {
    // What the count register says, but never more than the buffer holds.
    const uint8_t reported = ReadReg(base, SMB_DATA0);
    *count = reported > SMBUS_BLOCK_MAX ? SMBUS_BLOCK_MAX : reported;
  }
  return result;
}

namespace {

uint32_t Execute(uint8_t slaveAddress, uint8_t command, uint8_t kind, uint8_t* data) {
  if (SmbusBase == 0) {
    SmbusBase = FindSmbusBase();
  }
  uint8_t count = kind == SMBUS_READ_WORD || kind == SMBUS_WRITE_WORD ? 2 : 1;
  return SmbusExecute(SmbusBase, slaveAddress, command, kind, 0, &count, data);
}

}  // namespace

uint8_t SmbusReadByte(uint8_t slaveAddress, uint8_t command) {
  uint8_t value = 0;
  SmbusReadByteChecked(slaveAddress, command, &value);
  return value;
}

uint32_t SmbusReadByteChecked(uint8_t slaveAddress, uint8_t command, uint8_t* value) {
  uint8_t data[2] = {0, 0};
  const uint32_t result = Execute(slaveAddress, command, SMBUS_READ_BYTE, data);
  if (result == EFI_SUCCESS) {
    *value = data[0];
  }
  return result;
}

uint32_t SmbusWriteByte(uint8_t slaveAddress, uint8_t command, uint8_t value) {
  uint8_t data[2] = {value, 0};
  return Execute(slaveAddress, command, SMBUS_WRITE_BYTE, data);
}

uint16_t SmbusReadWord(uint8_t slaveAddress, uint8_t command) {
  uint8_t data[2] = {0, 0};
  if (Execute(slaveAddress, command, SMBUS_READ_WORD, data) != EFI_SUCCESS) {
    return 0;
  }
  return static_cast<uint16_t>(data[0] | data[1] << 8);
}

uint32_t SmbusWriteWord(uint8_t slaveAddress, uint8_t command, uint16_t value) {
  uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Execute(slaveAddress, command, SMBUS_WRITE_WORD, data);
}

void ResetSmbusState() {
  SmbusBase = 0;
}
