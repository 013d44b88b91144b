/*
 * Carries SMBus transactions to the slaves attached by address and records them with their outcome
 * when there is a log. The transaction methods look up the slave, turn the protocol into calls on
 * it and answer NoAcknowledge if the address is empty. A block read can also be done in steps:
 * BeginReadBlock sends the command and takes the count, ReadBlockByte fetches single bytes, and
 * EndReadBlock closes and records it. The steps share reading_, so only one block read is open at
 * a time.
 */
#include "board/smbus_bus.h"

#include <cstdio>
#include <string>

#include "board/access_log.h"

namespace vboard {

namespace {

// Builds the fields common to the transaction events; callers add their own, and Record() puts the
// outcome last.
Event Transaction(uint8_t address, const char* protocol) {
  return Event{"smbus", "transaction", {{"address", address}, {"protocol", protocol}}};
}

// Bytes 0x0A and 0xFF give "0A FF"; length 0 gives an empty text without touching data.
std::string ByteText(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", data[i]);
    if (i) {
      text += ' ';
    }
    text += byte;
  }
  return text;
}

}  // namespace

const char* SmbusStatusName(SmbusStatus status) {
  switch (status) {
    case SmbusStatus::Ok:
      return "ok";
    case SmbusStatus::NoAcknowledge:
      return "no acknowledge";
    case SmbusStatus::BadLength:
      return "bad length";
    case SmbusStatus::BusError:
      return "bus error";
    case SmbusStatus::Hung:
      return "hung";
    case SmbusStatus::Stalled:
      return "stalled";
    case SmbusStatus::DeviceError:
      return "device error";
    case SmbusStatus::NoLastByte:
      return "no last byte";
    case SmbusStatus::CutShort:
      return "cut short";
    case SmbusStatus::BlockNotSelected:
      return "block not selected";
    case SmbusStatus::BadProtocol:
      return "bad protocol";
    case SmbusStatus::Busy:
      return "controller busy";
    case SmbusStatus::Killed:
      return "killed";
  }
  // Reached only by a value that no case lists.
  return "?";
}

// Abandon() logs these names while the transaction methods pass literals of the same wording, so
// change both together or one protocol appears under two names.
const char* SmbusProtocolName(SmbusProtocol protocol) {
  switch (protocol) {
    case SmbusProtocol::QuickWrite:
      return "quick write";
    case SmbusProtocol::QuickRead:
      return "quick read";
    case SmbusProtocol::SendByte:
      return "send byte";
    case SmbusProtocol::ReceiveByte:
      return "receive byte";
    case SmbusProtocol::WriteByte:
      return "write byte";
    case SmbusProtocol::ReadByte:
      return "read byte";
    case SmbusProtocol::WriteWord:
      return "write word";
    case SmbusProtocol::ReadWord:
      return "read word";
    case SmbusProtocol::WriteBlock:
      return "write block";
    case SmbusProtocol::ReadBlock:
      return "read block";
    case SmbusProtocol::Unknown:
      break;
  }
  return "unknown";
}

// Addresses have 7 bits. A taken address keeps its first slave, and the caller learns of the
// refusal only from the result. The bus holds a plain pointer, so the slave must live until it is
// detached.
bool SmbusBus::Attach(uint8_t address, SmbusSlave* slave) {
  if (address > 0x7F || !slave || slaves_.count(address)) {
    return false;
  }
  slaves_[address] = slave;
  return true;
}

// An address without a slave is left as it is. Detaching during an open block read is possible:
// the remaining bytes then read as 0xFF.
void SmbusBus::Detach(uint8_t address) {
  slaves_.erase(address);
}

SmbusSlave* SmbusBus::Find(uint8_t address) const {
  auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : it->second;
}

void SmbusBus::Record(Event event, SmbusStatus status) {
  if (!log_) {
    return;
  }
  event.Add("outcome", SmbusStatusName(status));
  log_->RecordEvent(std::move(event));
}

SmbusStatus SmbusBus::Quick(uint8_t address, bool read) {
  SmbusSlave* slave = Find(address);
  if (slave) {
    slave->QuickCommand(read);
  }
  // The outcome depends only on whether a slave is attached; the slave itself reports no failure
  // here.
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, read ? "quick read" : "quick write"), status);
  return status;
}

SmbusStatus SmbusBus::SendByte(uint8_t address, uint8_t data) {
  SmbusSlave* slave = Find(address);
  if (slave) {
    slave->WriteData(&data, 1);
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "send byte").Add("value", data), status);
  return status;
}

// Unlike ReadByte, sends no command first. Without a slave, *data becomes 0, and that 0 is also
// logged as the value.
SmbusStatus SmbusBus::ReceiveByte(uint8_t address, uint8_t* data) {
  SmbusSlave* slave = Find(address);
  *data = slave ? slave->ReceiveByte() : 0;
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "receive byte").Add("value", *data), status);
  return status;
}

SmbusStatus SmbusBus::WriteByte(uint8_t address, uint8_t command, uint8_t data) {
  SmbusSlave* slave = Find(address);
  // Command and data go out in a single WriteData call, so that the slave gets them as one write.
  const uint8_t wire[2] = {command, data};
  if (slave) {
    slave->WriteData(wire, sizeof wire);
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "write byte").Add("command", command).Add("value", data), status);
  return status;
}

SmbusStatus SmbusBus::ReadByte(uint8_t address, uint8_t command, uint8_t* data) {
  SmbusSlave* slave = Find(address);
  *data = 0;
  if (slave) {
    // The command must reach the slave before the byte is fetched, since it says what to read.
    slave->WriteData(&command, 1);
    *data = slave->ReceiveByte();
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "read byte").Add("command", command).Add("value", *data), status);
  return status;
}

SmbusStatus SmbusBus::WriteWord(uint8_t address, uint8_t command, uint16_t data) {
  SmbusSlave* slave = Find(address);
  // The low byte goes first on the wire.
  const uint8_t wire[3] = {command, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8)};
  if (slave) {
    slave->WriteData(wire, sizeof wire);
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "write word").Add("command", command).Add("value", data), status);
  return status;
}

SmbusStatus SmbusBus::ReadWord(uint8_t address, uint8_t command, uint16_t* data) {
  SmbusSlave* slave = Find(address);
  *data = 0;
  if (slave) {
    slave->WriteData(&command, 1);
    // Two statements fix the order of the calls, which a single expression would leave open: 0x34
    // then 0x12 gives 0x1234.
    const uint8_t low = slave->ReceiveByte();
    const uint8_t high = slave->ReceiveByte();
    *data = static_cast<uint16_t>(low | high << 8);
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(Transaction(address, "read word").Add("command", command).Add("value", *data), status);
  return status;
}

SmbusStatus SmbusBus::WriteBlock(uint8_t address, uint8_t command, const uint8_t* data,
                                 size_t length) {
  Event event = Transaction(address, "write block");
  event.Add("command", command).Add("length", length);
  // Checked before the slave is looked up, so a bad length gives BadLength even at an empty
  // address, and no slave sees any of the block.
  if (length == 0 || length > kBlockMax) {
    Record(std::move(event.Add("data", "")), SmbusStatus::BadLength);
    return SmbusStatus::BadLength;
  }
  event.Add("data", ByteText(data, length));
  SmbusSlave* slave = Find(address);
  if (slave) {
    // The length check above makes this buffer large enough. Command 0x10 with data AA BB goes out
    // as 10 02 AA BB, four bytes.
    uint8_t wire[2 + kBlockMax];
    wire[0] = command;
    wire[1] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i) {
      wire[2 + i] = data[i];
    }
    slave->WriteData(wire, 2 + length);
  }
  const SmbusStatus status = slave ? SmbusStatus::Ok : SmbusStatus::NoAcknowledge;
  Record(std::move(event), status);
  return status;
}

// The caller's buffer must have room for kBlockMax bytes, as the length is known only once the
// slave has answered.
SmbusStatus SmbusBus::ReadBlock(uint8_t address, uint8_t command, uint8_t* data, size_t* length) {
  *length = 0;
  uint8_t count = 0;
  const SmbusStatus status = BeginReadBlock(address, command, &count);
  // BeginReadBlock has already closed and recorded the failed read, so nothing is left to end
  // here; *length stays 0.
  if (status != SmbusStatus::Ok) {
    return status;
  }
  // The slave's count can be any byte value. Bytes beyond kBlockMax are not fetched; a count of 0
  // gives an empty block with status Ok.
  const size_t kept = count > kBlockMax ? kBlockMax : count;
  for (size_t i = 0; i < kept; ++i) {
    data[i] = ReadBlockByte();
  }
  *length = kept;
  EndReadBlock(SmbusStatus::Ok);
  return status;
}

// After Ok the caller owes an EndReadBlock, which is what records the transaction. The count is
// passed on as the slave gave it, without a limit.
SmbusStatus SmbusBus::BeginReadBlock(uint8_t address, uint8_t command, uint8_t* count) {
  // A read left open is closed and logged as killed first; otherwise its record would be lost when
  // reading_ is overwritten.
  if (reading_.open) {
    EndReadBlock(SmbusStatus::Killed);
  }
  *count = 0;
  SmbusSlave* slave = Find(address);
  // Opened before the slave is checked, because EndReadBlock records nothing unless a read is
  // open.
  reading_ = OpenRead{true, address, command, {}};
  if (!slave) {
    EndReadBlock(SmbusStatus::NoAcknowledge);
    return SmbusStatus::NoAcknowledge;
  }
  slave->WriteData(&command, 1);
  *count = slave->ReceiveByte();
  return SmbusStatus::Ok;
}

uint8_t SmbusBus::ReadBlockByte() {
  // The slave is looked up again for each byte, so no pointer to a detached one is kept. With no
  // open read the result is 0xFF and nothing is stored.
  SmbusSlave* slave = reading_.open ? Find(reading_.address) : nullptr;
  const uint8_t byte = slave ? slave->ReceiveByte() : 0xFF;
  if (reading_.open) {
    reading_.bytes.push_back(byte);
  }
  return byte;
}

void SmbusBus::EndReadBlock(SmbusStatus outcome) {
  // Makes a second call harmless: one block read gives one record.
  if (!reading_.open) {
    return;
  }
  OpenRead done = std::move(reading_);
  // Moving from reading_ leaves its open flag set, so it has to be cleared explicitly.
  reading_ = OpenRead{};
  // The length logged is the number of bytes fetched, which can be less than the count the slave
  // announced.
  Abandon(done.address, SmbusProtocol::ReadBlock, done.command, outcome, done.bytes.data(),
          done.bytes.size());
}

// Only records a transaction; no slave is called. Byte and word protocols are logged without a
// value, and data is read only for the block protocols.
void SmbusBus::Abandon(uint8_t address, SmbusProtocol protocol, uint8_t command,
                       SmbusStatus outcome, const uint8_t* data, size_t length) {
  Event event = Transaction(address, SmbusProtocolName(protocol));
  const bool noCommand =
      protocol == SmbusProtocol::QuickWrite || protocol == SmbusProtocol::QuickRead ||
      protocol == SmbusProtocol::SendByte || protocol == SmbusProtocol::ReceiveByte;
  // Unknown is logged with its command as well, since only the four protocols above go without
  // one.
  if (!noCommand) {
    event.Add("command", command);
  }
  if (protocol == SmbusProtocol::ReadBlock || protocol == SmbusProtocol::WriteBlock) {
    event.Add("length", length).Add("data", ByteText(data, length));
  }
  Record(std::move(event), outcome);
}

}  // namespace vboard
