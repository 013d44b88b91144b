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
//   "01 02 03"), and outcome ("ok", "no acknowledge", "bad length", or how the host controller
//   ended it: see SmbusStatusName).
// A host controller that moves a block one byte per handshake reads it through
// BeginReadBlock / ReadBlockByte / EndReadBlock, and reports a transaction that it ended itself
// (a fault, a refusal) through Abandon, so that every transaction is told in the one form.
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
  // How a host controller ends a transaction itself.
  BusError,          // it lost the bus (status bit 3)
  Hung,              // it never ends (told at the start)
  Stalled,           // the slave holds the clock low in the middle of a block
  DeviceError,       // the slave stopped acknowledging in the middle of a block
  NoLastByte,        // a block read's final byte was acknowledged without the last-byte bit
  CutShort,          // the last-byte bit ended a block read before the count the slave announced
  BlockNotSelected,  // a block transfer started without the block select
  BadProtocol,       // a protocol code the controller does not run
  Busy,              // started while another transaction ran: not started
  Killed,            // ended by the kill bit
};

// What a host controller runs, as the event names it.
enum class SmbusProtocol : uint8_t {
  QuickWrite,
  QuickRead,
  SendByte,
  ReceiveByte,
  WriteByte,
  ReadByte,
  WriteWord,
  ReadWord,
  WriteBlock,
  ReadBlock,
  Unknown,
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

  // A block read one byte at a time. BeginReadBlock writes the command and takes the slave's
  // count (up to 255, not cut); with no slave it records the transaction and answers
  // NoAcknowledge. ReadBlockByte takes the next byte (0xFF, the bus floating, once the slave
  // is gone); EndReadBlock records the transaction with the bytes taken and `outcome`. A read
  // begun while another is open ends that one as Killed first.
  SmbusStatus BeginReadBlock(uint8_t address, uint8_t command, uint8_t* count);
  uint8_t ReadBlockByte();
  void EndReadBlock(SmbusStatus outcome);
  bool ReadingBlock() const { return reading_.open; }

  // A transaction the host controller ended itself before or while it ran on the wire, with
  // the block bytes it had moved (none for the byte and word protocols).
  void Abandon(uint8_t address, SmbusProtocol protocol, uint8_t command, SmbusStatus outcome,
               const uint8_t* data = nullptr, size_t length = 0);

 private:
  void Record(Event event, SmbusStatus status);

  struct OpenRead {
    bool open = false;
    uint8_t address = 0;
    uint8_t command = 0;
    std::vector<uint8_t> bytes;
  };

  AccessLog* log_;
  std::map<uint8_t, SmbusSlave*> slaves_;
  OpenRead reading_;
};

const char* SmbusStatusName(SmbusStatus status);
const char* SmbusProtocolName(SmbusProtocol protocol);

}  // namespace vboard
