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

void SmbusSlaveBus::Attach(uint8_t address, std::unique_ptr<SmbusSlave> slave) {
  slaves_[address & 0x7F] = std::move(slave);
}

SmbusSlave* SmbusSlaveBus::At(uint8_t address) const {
  auto it = slaves_.find(address & 0x7F);
  return it == slaves_.end() ? nullptr : it->second.get();
}

void SmbusController::Build(uint16_t ioBase, Faults faults) {
  ioBase_ = ioBase;
  faults_ = faults;
  board_.Ports().Claim(ioBase_, static_cast<uint16_t>(ioBase_ + kDecodeSize - 1), this);
  board_.Ports().Claim(kPausePort, kPausePort, this);
  board_.Ports().Claim(kBlockSelectPort, kBlockSelectPort, this);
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

std::string SmbusController::ProtocolName() const {
  const bool read = address_ & 1;
  switch ((control_ & kProtocolMask) >> 2) {
    case kProtocolByte:
      return read ? "receive_byte" : "send_byte";
    case kProtocolByteData:
      return read ? "read_byte" : "write_byte";
    case kProtocolWordData:
      return read ? "read_word" : "write_word";
    case kProtocolBlock:
      return read ? "read_block" : "write_block";
    default:
      return "unknown";
  }
}

void SmbusController::Finish(uint8_t statusBits, const char* outcome, EventValue data) {
  status_ = static_cast<uint8_t>((status_ & ~kBusy) | statusBits);
  block_ = Block::None;
  blockSlave_ = nullptr;
  ++transactions_;
  Event event{"smbus", "transaction", {}};
  event.Add("address", static_cast<unsigned>(address_ >> 1))
      .Add("command", static_cast<unsigned>(command_))
      .Add("protocol", ProtocolName())
      .Add("data", std::move(data))
      .Add("outcome", outcome);
  if (pec_) event.Add("pec", 1u);
  board_.Log().RecordEvent(std::move(event));
}

void SmbusController::Start() {
  const uint8_t protocol = (control_ & kProtocolMask) >> 2;
  const bool read = address_ & 1;
  pec_ = (control_ & kPec) != 0;
  status_ = static_cast<uint8_t>((status_ & ~kWriteOneToClear) | kBusy);
  block_ = Block::None;

  if (faults_.hang) {
    // Recorded at the start, since it never ends.
    Event event{"smbus", "transaction", {}};
    event.Add("address", static_cast<unsigned>(address_ >> 1))
        .Add("command", static_cast<unsigned>(command_))
        .Add("protocol", ProtocolName())
        .Add("data", 0u)
        .Add("outcome", "hung");
    board_.Log().RecordEvent(std::move(event));
    return;
  }
  SmbusSlave* slave = bus_.At(address_ >> 1);
  if (!slave) {
    Finish(kDeviceError, "device_error", 0u);
    return;
  }
  if (faults_.busError) {
    Finish(kBusError, "bus_error", 0u);
    return;
  }
  switch (protocol) {
    case kProtocolByte:
      if (read) {
        data0_ = slave->ReceiveByte();
      } else {
        slave->SendByte(command_);
      }
      Finish(kDone, "done", static_cast<unsigned>(read ? data0_ : command_));
      return;
    case kProtocolByteData:
      if (read) {
        data0_ = slave->ReadData(command_, 1).at(0);
      } else {
        slave->WriteData(command_, {data0_});
      }
      Finish(kDone, "done", static_cast<unsigned>(data0_));
      return;
    case kProtocolWordData:
      if (read) {
        const std::vector<uint8_t> word = slave->ReadData(command_, 2);
        data0_ = word.at(0);
        data1_ = word.at(1);
      } else {
        slave->WriteData(command_, {data0_, data1_});
      }
      Finish(kDone, "done", static_cast<unsigned>(data0_ | data1_ << 8));
      return;
    case kProtocolBlock:
      blockSlave_ = slave;
      blockIndex_ = 0;
      if (read) {
        blockBytes_ = slave->ReadBlock(command_);
        if (blockBytes_.size() > 255) blockBytes_.resize(255);
        data0_ = static_cast<uint8_t>(blockBytes_.size());
        if (blockBytes_.empty()) {
          Finish(kDone, "done", "");
          return;
        }
        block_ = Block::Reading;
        blockData_ = blockBytes_[0];
      } else {
        // The count register says how many bytes follow; the first is already in place.
        if (data0_ == 0 || data0_ > 32) {
          Finish(kFailed, "failed", "");
          return;
        }
        block_ = Block::Writing;
        blockCount_ = data0_;
        blockBytes_.assign(1, blockData_);
      }
      status_ |= kByteDone;
      return;
    default:
      Finish(kFailed, "failed", 0u);
  }
}

void SmbusController::AdvanceBlock() {
  const size_t moved = block_ == Block::Reading ? blockIndex_ + 1 : blockBytes_.size();
  if (faults_.stallAfterBytes != 0 && moved == faults_.stallAfterBytes) {
    // The slave holds the clock low: no byte done again, the transfer stays busy.
    Event event{"smbus", "transaction", {}};
    event.Add("address", static_cast<unsigned>(address_ >> 1))
        .Add("command", static_cast<unsigned>(command_))
        .Add("protocol", ProtocolName())
        .Add("data", HexBytes(std::vector<uint8_t>(blockBytes_.begin(),
                                                   blockBytes_.begin() + static_cast<long>(moved))))
        .Add("outcome", "stalled");
    board_.Log().RecordEvent(std::move(event));
    block_ = Block::None;
    return;
  }
  if (block_ == Block::Reading) {
    if (++blockIndex_ < blockBytes_.size()) {
      blockData_ = blockBytes_[blockIndex_];
      status_ |= kByteDone;
      return;
    }
    Finish(kDone, "done", HexBytes(blockBytes_));
    return;
  }
  if (blockBytes_.size() < blockCount_) {
    blockBytes_.push_back(blockData_);
    status_ |= kByteDone;
    return;
  }
  blockSlave_->WriteData(command_, blockBytes_);
  Finish(kDone, "done", HexBytes(blockBytes_));
}

std::string SmbusController::Summary() const {
  std::ostringstream out;
  char text[80];
  std::snprintf(text, sizeof text, "0:31.4 at I/O 0x%04X, status 0x%02X%s, %zu transactions",
                ioBase_, status_, inUse_ ? " (in use)" : "", transactions_);
  out << text;
  for (const auto& [address, slave] : bus_.Slaves()) {
    std::snprintf(text, sizeof text, "; slave 0x%02X %s", address, slave->Name());
    out << text;
    const std::string s = slave->Summary();
    if (!s.empty()) out << ": " << s;
  }
  return out.str();
}

}  // namespace vboard
