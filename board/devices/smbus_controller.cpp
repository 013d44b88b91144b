#include "board/devices/smbus_controller.h"

#include <cstdio>
#include <sstream>

namespace vboard {

namespace {

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

}  // namespace

void SmbusController::Build(uint16_t ioBase, Faults faults) {
  ioBase_ = ioBase;
  faults_ = faults;
  board_.Ports().Claim(ioBase_, static_cast<uint16_t>(ioBase_ + kDecodeSize - 1), this);
  board_.Ports().Claim(kPausePort, kPausePort, this);
  board_.Ports().Claim(kBlockSelectPort, kBlockSelectPort, this);
}

void SmbusController::AddSlave(uint8_t address, std::unique_ptr<DescribedSmbusSlave> slave) {
  if (bus_.Attach(address, slave.get())) slaves_.emplace_back(address, std::move(slave));
}

uint32_t SmbusController::ReadPort(uint16_t port, unsigned size) {
  if (port == kPausePort) return pause_;
  if (port == kBlockSelectPort) return blockSelect_;
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(ReadRegister(static_cast<uint16_t>(port - ioBase_ + i)))
             << (8 * i);
  }
  return value;
}

void SmbusController::WritePort(uint16_t port, uint32_t value, unsigned size) {
  if (port == kPausePort) {
    pause_ = static_cast<uint8_t>(value);
    return;
  }
  if (port == kBlockSelectPort) {
    blockSelect_ = static_cast<uint8_t>(value);
    return;
  }
  for (unsigned i = 0; i < size; ++i) {
    WriteRegister(static_cast<uint16_t>(port - ioBase_ + i),
                  static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t SmbusController::ReadRegister(uint16_t offset) {
  switch (offset) {
    case kHostStatus:
      return ReadStatus();
    case kHostControl:
      return control_ & static_cast<uint8_t>(~kStart);  // the start bit reads as 0
    case kHostCommand:
      return command_;
    case kSlaveAddress:
      return address_;
    case kData0:
      return data0_;
    case kData1:
      return data1_;
    case kBlockData:
      return blockData_;
    case kAuxControl:
      return aux_;
    default:
      return offset < kDecodeSize ? other_[offset] : 0xFF;
  }
}

void SmbusController::WriteRegister(uint16_t offset, uint8_t value) {
  switch (offset) {
    case kHostStatus:
      WriteStatus(value);
      return;
    case kHostControl:
      control_ = value;
      if (value & kStart) Start();
      return;
    case kHostCommand:
      command_ = value;
      return;
    case kSlaveAddress:
      address_ = value;
      return;
    case kData0:
      data0_ = value;
      return;
    case kData1:
      data1_ = value;
      return;
    case kBlockData:
      blockData_ = value;
      return;
    case kAuxControl:
      aux_ = value;
      return;
    default:
      if (offset < kDecodeSize) other_[offset] = value;
  }
}

uint8_t SmbusController::ReadStatus() {
  // Another party (the firmware) holding the semaphore: the bit reads set until it lets go.
  if (faults_.inUseForever) return status_ | kInUse;
  if (faults_.inUsePolls > 0) {
    --faults_.inUsePolls;
    return status_ | kInUse;
  }
  const uint8_t value = status_ | (inUse_ ? kInUse : 0);
  inUse_ = true;  // a read that finds the bit clear claims it
  return value;
}

void SmbusController::WriteStatus(uint8_t value) {
  if (value & kInUse) inUse_ = false;
  const bool byteDoneCleared = (value & kByteDone) && (status_ & kByteDone);
  status_ &= static_cast<uint8_t>(~(value & kWriteOneToClear));
  if (byteDoneCleared && block_ != Block::None) AdvanceBlock();
}

const char* SmbusController::ProtocolName() const {
  const bool read = address_ & 1;
  switch ((control_ & kProtocolMask) >> 2) {
    case kProtocolByte:
      return read ? "receive byte" : "send byte";
    case kProtocolByteData:
      return read ? "read byte" : "write byte";
    case kProtocolWordData:
      return read ? "read word" : "write word";
    case kProtocolBlock:
      return read ? "read block" : "write block";
    default:
      return "unknown";
  }
}

void SmbusController::Record(const char* outcome, const std::vector<uint8_t>* block) {
  Event event{"smbus", "transaction", {}};
  event.Add("address", static_cast<unsigned>(address_ >> 1)).Add("protocol", ProtocolName());
  const uint8_t protocol = (control_ & kProtocolMask) >> 2;
  if (protocol != kProtocolByte) event.Add("command", static_cast<unsigned>(command_));
  if (block) event.Add("length", block->size()).Add("data", HexBytes(*block));
  event.Add("outcome", outcome);
  board_.Log().RecordEvent(std::move(event));
}

void SmbusController::Finish(uint8_t statusBits) {
  status_ = static_cast<uint8_t>((status_ & ~kBusy) | statusBits);
  block_ = Block::None;
  ++transactions_;
}

void SmbusController::Start() {
  const uint8_t protocol = (control_ & kProtocolMask) >> 2;
  const bool read = address_ & 1;
  const uint8_t address = address_ >> 1;
  pec_ = (control_ & kPec) != 0;
  status_ = static_cast<uint8_t>((status_ & ~kWriteOneToClear) | kBusy);
  block_ = Block::None;

  if (faults_.hang) {
    Record("hung");  // it never ends, so it is told at the start
    return;
  }
  if (faults_.busError) {
    Record("bus error");
    Finish(kBusError);
    return;
  }
  auto finish = [this](SmbusStatus status) {
    Finish(status == SmbusStatus::Ok              ? kDone
           : status == SmbusStatus::NoAcknowledge ? kDeviceError
                                                  : kFailed);
  };
  switch (protocol) {
    case kProtocolByte:
      finish(read ? bus_.ReceiveByte(address, &data0_) : bus_.SendByte(address, command_));
      return;
    case kProtocolByteData:
      finish(read ? bus_.ReadByte(address, command_, &data0_)
                  : bus_.WriteByte(address, command_, data0_));
      return;
    case kProtocolWordData: {
      uint16_t word = static_cast<uint16_t>(data0_ | data1_ << 8);
      const SmbusStatus status =
          read ? bus_.ReadWord(address, command_, &word) : bus_.WriteWord(address, command_, word);
      data0_ = static_cast<uint8_t>(word);
      data1_ = static_cast<uint8_t>(word >> 8);
      finish(status);
      return;
    }
    case kProtocolBlock:
      break;
    default:
      Record("bad protocol");
      Finish(kFailed);
      return;
  }

  // Blocks move one byte per byte-done handshake.
  SmbusSlave* slave = bus_.Find(address);
  if (read) {
    if (!slave) {
      const std::vector<uint8_t> none;
      Record("no acknowledge", &none);
      Finish(kDeviceError);
      return;
    }
    // The controller takes the slave's count byte (up to 255) into data 0 and hands the bytes
    // over as the driver acknowledges them.
    slave->WriteData(&command_, 1);
    data0_ = slave->ReceiveByte();
    blockBytes_.clear();
    blockCount_ = data0_;
    if (blockCount_ == 0) {
      Record("ok", &blockBytes_);
      Finish(kDone);
      return;
    }
    block_ = Block::Reading;
    blockData_ = slave->ReceiveByte();
    blockBytes_.push_back(blockData_);
  } else {
    if (data0_ == 0 || data0_ > SmbusBus::kBlockMax || !slave) {
      // Refused or not acknowledged before any data byte: the bus says which.
      finish(bus_.WriteBlock(address, command_, &blockData_, data0_ == 0 ? 0 : data0_));
      return;
    }
    block_ = Block::Writing;
    blockCount_ = data0_;
    blockBytes_.assign(1, blockData_);  // the first byte is already in place
  }
  status_ |= kByteDone;
}

void SmbusController::AdvanceBlock() {
  const size_t moved = blockBytes_.size();
  if (faults_.stallAfterBytes != 0 && moved == faults_.stallAfterBytes) {
    // The slave holds the clock low: no byte done again, the transfer stays busy.
    Record("stalled", &blockBytes_);
    block_ = Block::None;
    return;
  }
  if (moved < blockCount_) {
    if (block_ == Block::Reading) {
      blockData_ = bus_.Find(address_ >> 1)->ReceiveByte();
      blockBytes_.push_back(blockData_);
    } else {
      blockBytes_.push_back(blockData_);
    }
    status_ |= kByteDone;
    return;
  }
  if (block_ == Block::Reading) {
    Record("ok", &blockBytes_);
    Finish(kDone);
    return;
  }
  const SmbusStatus status =
      bus_.WriteBlock(address_ >> 1, command_, blockBytes_.data(), blockBytes_.size());
  Finish(status == SmbusStatus::Ok ? kDone : kFailed);
}

std::string SmbusController::Summary() const {
  std::ostringstream out;
  char text[80];
  std::snprintf(text, sizeof text, "0:31.4 at I/O 0x%04X, status 0x%02X%s, %zu transactions",
                ioBase_, status_, inUse_ ? " (in use)" : "", transactions_);
  out << text;
  for (const auto& [address, slave] : slaves_) {
    std::snprintf(text, sizeof text, "; slave 0x%02X %s", address, slave->Name());
    out << text;
    const std::string s = slave->Summary();
    if (!s.empty()) out << ": " << s;
  }
  return out.str();
}

}  // namespace vboard
