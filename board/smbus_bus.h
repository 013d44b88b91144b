// The SMBus segment behind a host controller: slaves answer at their 7-bit address.
//
// A slave sees what travels on the wire after its address:
//   QuickCommand(read)  the address with the read/write bit and nothing else;
//   WriteData(bytes)    every byte the master writes in one transfer: a send byte is one byte,
//                       write byte/word/block are the command byte followed by the data (a
//                       block with its count byte first);
//   ReceiveByte()       one byte the master reads; a read byte/word/block first writes the
//                       command (WriteData with one byte), then reads 1, 2 or 1 + count bytes.
// The bus runs the protocols on top of that, as a host controller does for a transaction, and
// reports "no acknowledge" when no slave answers at the address. With a log, every transaction
// is one "smbus"/"transaction" event with the fields
//   address, protocol ("quick write", "send byte", "read word", "write block", ...),
//   command (not for quick, send byte and receive byte), value (byte and word protocols; 0
//   for a read that was not acknowledged) or length and data (block protocols, the bytes as
//   "01 02 03"), and outcome ("ok", "no acknowledge", "bad length").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "board/events.h"

namespace vboard {

class AccessLog;

class SmbusSlave {
 public:
  virtual ~SmbusSlave() = default;
  virtual void QuickCommand(bool /*read*/) {}
  virtual void WriteData(const uint8_t* data, size_t length) = 0;
  virtual uint8_t ReceiveByte() = 0;
};

enum class SmbusStatus {
  Ok,
  NoAcknowledge,  // no slave at the address: the controller's device error
  BadLength,      // a block of 0 or more than 32 bytes: nothing sent
};

class SmbusBus {
 public:
  static constexpr size_t kBlockMax = 32;

  explicit SmbusBus(AccessLog* log = nullptr) : log_(log) {}

  // False when the address is above 0x7F or taken.
  bool Attach(uint8_t address, SmbusSlave* slave);
  void Detach(uint8_t address);
  SmbusSlave* Find(uint8_t address) const;

  SmbusStatus Quick(uint8_t address, bool read);
  SmbusStatus SendByte(uint8_t address, uint8_t data);
  SmbusStatus ReceiveByte(uint8_t address, uint8_t* data);
  SmbusStatus WriteByte(uint8_t address, uint8_t command, uint8_t data);
  SmbusStatus ReadByte(uint8_t address, uint8_t command, uint8_t* data);
  SmbusStatus WriteWord(uint8_t address, uint8_t command, uint16_t data);
  SmbusStatus ReadWord(uint8_t address, uint8_t command, uint16_t* data);
  // 1 to 32 bytes; the count goes on the wire before them.
  SmbusStatus WriteBlock(uint8_t address, uint8_t command, const uint8_t* data, size_t length);
  // The slave's first byte is the count; a count above 32 is cut to 32. `data` has room for
  // 32 bytes; *length is the count read.
  SmbusStatus ReadBlock(uint8_t address, uint8_t command, uint8_t* data, size_t* length);

 private:
  void Record(Event event, SmbusStatus status);

  AccessLog* log_;
  std::map<uint8_t, SmbusSlave*> slaves_;
};

const char* SmbusStatusName(SmbusStatus status);

}  // namespace vboard
