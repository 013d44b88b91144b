// The chipset's SMBus host controller (PCI function 0:31.4), driven through its I/O registers.
//
// One operation at a time: the controller's in-use bit is the semaphore shared with the
// firmware and any other software, claimed at the start of every transaction and released at
// its end, on success and on failure. The plug-in adds no lock of its own.
#pragma once

#include <stdint.h>

constexpr uint32_t EFI_DEVICE_ERROR = 0x80000007;

// The I/O base, found on the first byte or word operation while it is 0 and kept afterwards.
extern uint16_t SmbusBase;

// Host controller registers, at SmbusBase plus:
constexpr uint16_t SMB_HOST_STATUS = 0;
constexpr uint16_t SMB_HOST_CONTROL = 2;
constexpr uint16_t SMB_HOST_COMMAND = 3;
constexpr uint16_t SMB_SLAVE_ADDRESS = 4;  // 7-bit address in bits 7:1, bit 0 = 1 for a read
constexpr uint16_t SMB_DATA0 = 5;          // first data byte; block byte count
constexpr uint16_t SMB_DATA1 = 6;
constexpr uint16_t SMB_BLOCK_DATA = 7;
constexpr uint16_t SMB_AUX_CONTROL = 13;

// Host status bits (write 1 to clear).
constexpr uint8_t SMB_STS_BUSY = 0x01;
constexpr uint8_t SMB_STS_DONE = 0x02;
constexpr uint8_t SMB_STS_DEVICE_ERROR = 0x04;
constexpr uint8_t SMB_STS_BUS_ERROR = 0x08;
constexpr uint8_t SMB_STS_FAILED = 0x10;
constexpr uint8_t SMB_STS_IN_USE = 0x40;
constexpr uint8_t SMB_STS_BYTE_DONE = 0x80;
constexpr uint8_t SMB_STS_ERRORS = 0x1C;
constexpr uint8_t SMB_STS_DONE_OR_ERROR = 0x1E;
constexpr uint8_t SMB_STS_END = 0x9E;    // done, an error, or a block byte done
constexpr uint8_t SMB_STS_CLEAR = 0xBF;  // every status bit but the semaphore

// Host control: protocol in bits 4:2, last byte, start, packet error checking.
constexpr uint8_t SMB_PROTOCOL_BYTE = 4;  // send / receive byte
constexpr uint8_t SMB_PROTOCOL_BYTE_DATA = 8;
constexpr uint8_t SMB_PROTOCOL_WORD_DATA = 12;
constexpr uint8_t SMB_PROTOCOL_BLOCK = 20;
constexpr uint8_t SMB_CTL_LAST_BYTE = 0x20;
constexpr uint8_t SMB_CTL_START = 0x40;
constexpr uint8_t SMB_CTL_PEC = 0x80;
constexpr uint8_t SMB_AUX_CRC = 0x01;

// Operation kinds of SmbusExecute.
constexpr uint8_t SMBUS_SEND_BYTE = 3;
constexpr uint8_t SMBUS_READ_BYTE = 4;
constexpr uint8_t SMBUS_WRITE_BYTE = 5;
constexpr uint8_t SMBUS_READ_WORD = 6;
constexpr uint8_t SMBUS_WRITE_WORD = 7;
constexpr uint8_t SMBUS_READ_BLOCK = 8;
constexpr uint8_t SMBUS_WRITE_BLOCK = 9;
// What SmbusExecute answers for a kind outside 3-9.
constexpr uint32_t SMBUS_UNKNOWN_KIND = 1;

constexpr uint8_t SMBUS_BLOCK_MAX = 32;        // bytes a block buffer holds
constexpr uint32_t SMBUS_IN_USE_WAITS = 1000;  // 1 ms each
constexpr uint32_t SMBUS_END_POLLS = 0x6000;
constexpr uint32_t SMBUS_CLEANUP_POLLS = 0x3FFF;

// Ports the transaction touches besides the controller: a read of 0xED is the customary I/O
// pause, and 2 written to 0x406 ahead of a block transfer.
constexpr uint16_t SMBUS_PAUSE_PORT = 0xED;
constexpr uint16_t SMBUS_BLOCK_SELECT_PORT = 0x406;

// Register 0x20 of function 0:31.4 in bus 0 of the configuration window, low 4 bits cleared;
// 0 when there is no controller to drive: the window cannot be mapped, the function is absent or
// hidden (its configuration space reads all ones), or the register is no I/O base (bit 0, the
// I/O-space indicator, clear).
uint16_t FindSmbusBase();

// One operation. count: bytes in (must not be 0; a block moves at most 32), for blocks the
// controller's count register out, cut to 32. data holds at least 32 bytes for blocks.
// 0, EFI_DEVICE_ERROR (controller error, no end in time, or base 0, which is refused without
// any port access), EFI_INVALID_PARAMETER (count 0) or SMBUS_UNKNOWN_KIND.
uint32_t SmbusExecute(uint16_t base, uint8_t slaveAddress, uint8_t command, uint8_t kind,
                      uint8_t pec, uint8_t* count, uint8_t* data);
// One transaction of protocol at the address byte, moving count bytes of data (a block read
// moves what the slave announces and keeps at most 32).
uint32_t SmbusTransaction(uint16_t base, uint8_t addressByte, uint8_t command, uint8_t protocol,
                          uint8_t pec, uint8_t count, uint8_t* data);

// Byte and word operations on a 7-bit slave address; they find SmbusBase first while it is 0.
// The reads answer 0 when the operation failed.
uint8_t SmbusReadByte(uint8_t slaveAddress, uint8_t command);
// The same read for callers that must tell a failed read from a register holding 0: the result
// of the operation, and the byte in *value on success (*value untouched otherwise).
uint32_t SmbusReadByteChecked(uint8_t slaveAddress, uint8_t command, uint8_t* value);
uint32_t SmbusWriteByte(uint8_t slaveAddress, uint8_t command, uint8_t value);
uint16_t SmbusReadWord(uint8_t slaveAddress, uint8_t command);
uint32_t SmbusWriteWord(uint8_t slaveAddress, uint8_t command, uint16_t value);

// SmbusBase back to 0 (part of ResetPlatformState).
void ResetSmbusState();
