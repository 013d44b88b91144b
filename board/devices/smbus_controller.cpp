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
    if (!out.empty()) {
      out += ' ';
    }
    out += text;
  }
  return out;
}

}  // namespace

SmbusController::SmbusController(Board& board)
    : board_(board),
      bus_(&board.Log()),
      regs_(kDecodeSize,
            {
                //  name           offset        width reset read-only       write-1-to-clear
                {"HST_STS", kHostStatus, 1, 0x00, kBusy | kInUse, kWriteOneToClear,
                 [this](const Register&, uint32_t stored) { return ReadStatus(stored); },
                 [this](Register&, uint32_t written, uint32_t) { StatusWritten(written); }},
                {"HST_CNT",
                 kHostControl,
                 1,
                 0x00,
                 0,
                 0,
                 {},
                 [this](Register& reg, uint32_t written, uint32_t) {
                   // The start bit reads as 0 and runs the transaction.
                   reg.value &= ~uint32_t{kStart};
                   if (written & kStart) {
                     Start();
                   }
                 }},
                {"HST_CMD", kHostCommand, 1},
                {"XMIT_SLVA", kSlaveAddress, 1},
                {"HST_D0", kData0, 1},
                {"HST_D1", kData1, 1},
                {"HOST_BLOCK_DB", kBlockData, 1},
                {"AUX_CTL", kAuxControl, 1},
            },
            RegisterFile::Unlisted::Latch) {}

void SmbusController::Build(uint16_t ioBase, Faults faults) {
  ioBase_ = ioBase;
  faults_ = faults;
  board_.Ports().Claim(ioBase_, static_cast<uint16_t>(ioBase_ + kDecodeSize - 1), this);
  board_.Ports().Claim(kPausePort, kPausePort, this);
  board_.Ports().Claim(kBlockSelectPort, kBlockSelectPort, this);
}

void SmbusController::AddSlave(uint8_t address, std::unique_ptr<DescribedSmbusSlave> slave) {
  if (bus_.Attach(address, slave.get())) {
    slaves_.emplace_back(address, std::move(slave));
  }
}

uint32_t SmbusController::ReadPort(uint16_t port, unsigned size) {
  if (port == kPausePort) {
    return pause_;
  }
  if (port == kBlockSelectPort) {
    return blockSelect_;
  }
  return regs_.Read(port - ioBase_, size);
}

void SmbusController::WritePort(uint16_t port, uint32_t value, unsigned size) {
  if (port == kPausePort) {
    pause_ = static_cast<uint8_t>(value);
  } else if (port == kBlockSelectPort) {
    blockSelect_ = static_cast<uint8_t>(value);
  } else {
    regs_.Write(port - ioBase_, value, size);
  }
}

uint32_t SmbusController::ReadStatus(uint32_t stored) {
  // Another party (the firmware) holding the semaphore: the bit reads set until it lets go.
  if (faults_.inUseForever) {
    return stored | kInUse;
  }
  if (faults_.inUsePolls > 0) {
    --faults_.inUsePolls;
    return stored | kInUse;
  }
  const uint32_t value = stored | (inUse_ ? kInUse : 0);
  inUse_ = true;  // a read that finds the bit clear claims it
  return value;
}

void SmbusController::StatusWritten(uint32_t written) {
  if (written & kInUse) {
    inUse_ = false;
  }
  // Clearing byte done hands over the next block byte.
  if ((written & kByteDone) && block_ != Block::None) {
    AdvanceBlock();
  }
}

const char* SmbusController::ProtocolName() const {
  const bool read = Reg(slaveAddress_) & 1;
  switch ((Reg(control_) & kProtocolMask) >> 2) {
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
  event.Add("address", static_cast<unsigned>(Reg(slaveAddress_) >> 1))
      .Add("protocol", ProtocolName());
  const uint8_t protocol = (Reg(control_) & kProtocolMask) >> 2;
  if (protocol != kProtocolByte) {
    event.Add("command", static_cast<unsigned>(Reg(command_)));
  }
  if (block) {
    event.Add("length", block->size()).Add("data", HexBytes(*block));
  }
  event.Add("outcome", outcome);
  board_.Log().RecordEvent(std::move(event));
}

void SmbusController::Finish(uint8_t statusBits) {
  SetReg(status_, static_cast<uint8_t>((Reg(status_) & ~kBusy) | statusBits));
  block_ = Block::None;
  ++transactions_;
}

void SmbusController::Start() {
  const uint8_t protocol = (Reg(control_) & kProtocolMask) >> 2;
  const bool read = Reg(slaveAddress_) & 1;
  const uint8_t address = Reg(slaveAddress_) >> 1;
  const uint8_t command = Reg(command_);
  SetReg(status_, static_cast<uint8_t>((Reg(status_) & ~kWriteOneToClear) | kBusy));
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
  uint8_t data0 = Reg(data0_);
  switch (protocol) {
    case kProtocolByte: {
      const SmbusStatus status =
          read ? bus_.ReceiveByte(address, &data0) : bus_.SendByte(address, command);
      SetReg(data0_, data0);
      finish(status);
      return;
    }
    case kProtocolByteData: {
      const SmbusStatus status =
          read ? bus_.ReadByte(address, command, &data0) : bus_.WriteByte(address, command, data0);
      SetReg(data0_, data0);
      finish(status);
      return;
    }
    case kProtocolWordData: {
      uint16_t word = static_cast<uint16_t>(data0 | Reg(data1_) << 8);
      const SmbusStatus status =
          read ? bus_.ReadWord(address, command, &word) : bus_.WriteWord(address, command, word);
      SetReg(data0_, static_cast<uint8_t>(word));
      SetReg(data1_, static_cast<uint8_t>(word >> 8));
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
    slave->WriteData(&command, 1);
    blockCount_ = slave->ReceiveByte();
    SetReg(data0_, blockCount_);
    blockBytes_.clear();
    if (blockCount_ == 0) {
      Record("ok", &blockBytes_);
      Finish(kDone);
      return;
    }
    block_ = Block::Reading;
    blockBytes_.push_back(slave->ReceiveByte());
    SetReg(blockData_, blockBytes_.back());
  } else {
    uint8_t first = Reg(blockData_);
    if (data0 == 0 || data0 > SmbusBus::kBlockMax || !slave) {
      // Refused or not acknowledged before any data byte: the bus says which.
      finish(bus_.WriteBlock(address, command, &first, data0));
      return;
    }
    block_ = Block::Writing;
    blockCount_ = data0;
    blockBytes_.assign(1, first);  // the first byte is already in place
  }
  SetStatusBits(kByteDone);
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
      blockBytes_.push_back(bus_.Find(Reg(slaveAddress_) >> 1)->ReceiveByte());
      SetReg(blockData_, blockBytes_.back());
    } else {
      blockBytes_.push_back(Reg(blockData_));
    }
    SetStatusBits(kByteDone);
    return;
  }
  if (block_ == Block::Reading) {
    Record("ok", &blockBytes_);
    Finish(kDone);
    return;
  }
  const SmbusStatus status = bus_.WriteBlock(Reg(slaveAddress_) >> 1, Reg(command_),
                                             blockBytes_.data(), blockBytes_.size());
  Finish(status == SmbusStatus::Ok ? kDone : kFailed);
}

std::string SmbusController::Summary() const {
  std::ostringstream out;
  char text[80];
  std::snprintf(text, sizeof text, "0:31.4 at I/O 0x%04X, status 0x%02X%s, %zu transactions",
                ioBase_, Status(), inUse_ ? " (in use)" : "", transactions_);
  out << text;
  for (const auto& [address, slave] : slaves_) {
    std::snprintf(text, sizeof text, "; slave 0x%02X %s", address, slave->Name());
    out << text;
    const std::string s = slave->Summary();
    if (!s.empty()) {
      out << ": " << s;
    }
  }
  return out.str();
}

}  // namespace vboard
