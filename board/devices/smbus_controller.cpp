#include "board/devices/smbus_controller.h"

#include <cstdio>
#include <sstream>

namespace vboard {

namespace {

// Bit times on the wire: start, each byte with its acknowledge (9), a repeated start, stop.
constexpr uint32_t kByteBits = 9;
uint32_t HeaderBits(uint8_t protocol, bool read) {
  switch (protocol) {
    case SmbusController::kProtocolQuick:
      return 1 + kByteBits + 1;
    case SmbusController::kProtocolByte:
      return 1 + 2 * kByteBits + 1;
    case SmbusController::kProtocolByteData:
      return read ? 1 + 4 * kByteBits + 2 : 1 + 3 * kByteBits + 1;
    case SmbusController::kProtocolWordData:
      return read ? 1 + 5 * kByteBits + 2 : 1 + 4 * kByteBits + 1;
    case SmbusController::kProtocolBlock:
      // Address, command and (for a read) the address again and the count; the data bytes
      // are counted as they move.
      return read ? 1 + 4 * kByteBits + 2 : 1 + 3 * kByteBits + 1;
    default:
      return 0;
  }
}

}  // namespace

SmbusController::SmbusController(Board& board)
    : board_(board),
      bus_(&board.Log()),
      regs_(kDecodeSize,
            {
                //  name           offset        width reset read-only       write-1-to-clear
                {"HST_STS", kHostStatus, 1, 0x00, kBusy | kInUse, kWriteOneToClear,
                 [this](const Register&, uint32_t) { return ReadStatus(); },
                 [this](Register&, uint32_t written, uint32_t) { StatusWritten(written); }},
                {"HST_CNT",
                 kHostControl,
                 1,
                 0x00,
                 0,
                 0,
                 {},
                 [this](Register& reg, uint32_t written, uint32_t) {
                   // The start and kill bits read as 0 and act.
                   reg.value &= ~uint32_t{kStart | kKill};
                   ControlWritten(static_cast<uint8_t>(written));
                 }},
                {"HST_CMD", kHostCommand, 1},
                {"XMIT_SLVA", kSlaveAddress, 1},
                {"HST_D0", kData0, 1},
                {"HST_D1", kData1, 1},
                {"HOST_BLOCK_DB", kBlockData, 1},
                {"AUX_CTL", kAuxControl, 1},
            },
            RegisterFile::Unlisted::Latch) {}

void SmbusController::Build(uint16_t ioBase, const Settings& settings) {
  ioBase_ = ioBase;
  settings_ = settings;
  if (settings_.clockKhz == 0) {
    settings_.clockKhz = 100;
  }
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

uint32_t SmbusController::ReadStatus() {
  if (phase_ == Phase::Running || phase_ == Phase::NextByte) {
    if (pollsLeft_ > 0) {
      --pollsLeft_;
    } else {
      Complete();
    }
  }
  const uint32_t stored = Reg(status_);
  // Another party (the firmware) holding the semaphore: the bit reads set until it lets go.
  if (settings_.faults.inUseForever) {
    return stored | kInUse;
  }
  if (settings_.faults.inUsePolls > 0) {
    --settings_.faults.inUsePolls;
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
  // Clearing a byte done that was shown hands over the next block byte.
  if ((written & kByteDone) && phase_ == Phase::ByteReady) {
    ByteAcknowledged();
  }
}

void SmbusController::ControlWritten(uint8_t written) {
  if (written & kKill) {
    Kill();
    return;
  }
  if (written & kStart) {
    Start();
  }
}

SmbusProtocol SmbusController::ProtocolOf(const Latched& transaction) {
  const bool read = transaction.read;
  switch (transaction.protocol) {
    case kProtocolQuick:
      return read ? SmbusProtocol::QuickRead : SmbusProtocol::QuickWrite;
    case kProtocolByte:
      return read ? SmbusProtocol::ReceiveByte : SmbusProtocol::SendByte;
    case kProtocolByteData:
      return read ? SmbusProtocol::ReadByte : SmbusProtocol::WriteByte;
    case kProtocolWordData:
      return read ? SmbusProtocol::ReadWord : SmbusProtocol::WriteWord;
    case kProtocolBlock:
      return read ? SmbusProtocol::ReadBlock : SmbusProtocol::WriteBlock;
    default:
      return SmbusProtocol::Unknown;
  }
}

void SmbusController::Wire(uint32_t bits) {
  wireMicros_ += (uint64_t{bits} * 1000 + settings_.clockKhz - 1) / settings_.clockKhz;
  const uint64_t ms = (wireMicros_ - wireCharged_) / 1000;
  if (ms > 0) {
    wireCharged_ += ms * 1000;
    board_.Clock().Advance(ms);
  }
}

void SmbusController::Finish(uint8_t statusBits) {
  SetReg(status_, static_cast<uint8_t>((Reg(status_) & ~kBusy) | statusBits));
  phase_ = Phase::Idle;
  written_.clear();
  ++transactions_;
}

void SmbusController::Fail(SmbusStatus why, uint8_t statusBits) {
  if (bus_.ReadingBlock()) {
    bus_.EndReadBlock(why);
  } else {
    bus_.Abandon(latched_.address, Protocol(), latched_.command, why, written_.data(),
                 written_.size());
  }
  Finish(statusBits);
}

void SmbusController::Start() {
  const uint8_t slave = Reg(slaveAddress_);
  Latched next{static_cast<uint8_t>((Reg(control_) & kProtocolMask) >> 2),
               (slave & 1) != 0,
               static_cast<uint8_t>(slave >> 1),
               Reg(command_),
               Reg(data0_),
               Reg(data1_)};
  if (phase_ != Phase::Idle) {
    // The controller is busy: the start is not taken and the running transaction goes on.
    bus_.Abandon(next.address, ProtocolOf(next), next.command, SmbusStatus::Busy);
    return;
  }
  latched_ = next;
  SetReg(status_, static_cast<uint8_t>((Reg(status_) & ~kWriteOneToClear) | kBusy));
  written_.clear();
  moved_ = 0;
  blockCount_ = 0;

  if (settings_.faults.hang) {
    phase_ = Phase::Stuck;
    bus_.Abandon(latched_.address, Protocol(), latched_.command, SmbusStatus::Hung);
    return;  // it never ends, so it is told at the start
  }
  if (Protocol() == SmbusProtocol::Unknown) {
    Fail(SmbusStatus::BadProtocol, kFailed);
    return;
  }
  // The block select counts as it stands at the start; a write after it comes too late.
  if (Block() && (blockSelect_ & kBlockSelect) == 0) {
    Fail(SmbusStatus::BlockNotSelected, kFailed);
    return;
  }
  phase_ = Phase::Running;
  pollsLeft_ = settings_.busyPolls;
}

void SmbusController::Kill() {
  if (phase_ == Phase::Idle) {
    return;
  }
  Fail(SmbusStatus::Killed, kFailed);
}

void SmbusController::Complete() {
  if (phase_ == Phase::NextByte) {
    MoveBlockByte();
    return;
  }
  Wire(HeaderBits(latched_.protocol, latched_.read));
  if (settings_.faults.busError) {
    Fail(SmbusStatus::BusError, kBusError);
    return;
  }
  if (Block()) {
    CompleteTransfer();
    return;
  }
  auto finish = [this](SmbusStatus status) {
    Finish(status == SmbusStatus::Ok              ? kDone
           : status == SmbusStatus::NoAcknowledge ? kDeviceError
                                                  : kFailed);
  };
  const uint8_t address = latched_.address;
  const uint8_t command = latched_.command;
  uint8_t data0 = latched_.data0;
  SmbusStatus status = SmbusStatus::Ok;
  switch (Protocol()) {
    case SmbusProtocol::QuickRead:
    case SmbusProtocol::QuickWrite:
      status = bus_.Quick(address, latched_.read);
      break;
    case SmbusProtocol::ReceiveByte:
      status = bus_.ReceiveByte(address, &data0);
      SetReg(data0_, data0);
      break;
    case SmbusProtocol::SendByte:
      status = bus_.SendByte(address, command);
      break;
    case SmbusProtocol::ReadByte:
      status = bus_.ReadByte(address, command, &data0);
      SetReg(data0_, data0);
      break;
    case SmbusProtocol::WriteByte:
      status = bus_.WriteByte(address, command, data0);
      break;
    case SmbusProtocol::ReadWord:
    case SmbusProtocol::WriteWord: {
      auto word = static_cast<uint16_t>(data0 | latched_.data1 << 8);
      status = latched_.read ? bus_.ReadWord(address, command, &word)
                             : bus_.WriteWord(address, command, word);
      SetReg(data0_, static_cast<uint8_t>(word));
      SetReg(data1_, static_cast<uint8_t>(word >> 8));
      break;
    }
    default:
      break;
  }
  finish(status);
}

// A block's first phase ran (address, command, count): the first byte is handed over.
void SmbusController::CompleteTransfer() {
  if (latched_.read) {
    // The controller takes the slave's count byte (up to 255) into data 0 and hands the bytes
    // over as the driver acknowledges them.
    const SmbusStatus status =
        bus_.BeginReadBlock(latched_.address, latched_.command, &blockCount_);
    if (status != SmbusStatus::Ok) {
      Finish(kDeviceError);  // the bus told it
      return;
    }
    SetReg(data0_, blockCount_);
    if (blockCount_ == 0) {
      bus_.EndReadBlock(SmbusStatus::Ok);
      Finish(kDone);
      return;
    }
  } else {
    const uint8_t count = latched_.data0;
    if (count == 0 || count > SmbusBus::kBlockMax) {
      // A count the protocol does not carry: nothing goes on the wire.
      bus_.WriteBlock(latched_.address, latched_.command, nullptr, count);
      Finish(kFailed);
      return;
    }
    if (!bus_.Find(latched_.address)) {
      // Not acknowledged: no data byte went out.
      bus_.Abandon(latched_.address, Protocol(), latched_.command, SmbusStatus::NoAcknowledge);
      Finish(kDeviceError);
      return;
    }
    blockCount_ = count;
  }
  MoveBlockByte();
}

// The next block byte moves over the wire and is handed over with byte done, or the block
// ends: a write once its last byte was taken, either direction on a fault.
void SmbusController::MoveBlockByte() {
  const auto& faults = settings_.faults;
  if (faults.stallAfterBytes != 0 && moved_ == faults.stallAfterBytes) {
    // The slave holds the clock low: no byte done again, the transfer stays busy.
    phase_ = Phase::Stuck;
    if (bus_.ReadingBlock()) {
      bus_.EndReadBlock(SmbusStatus::Stalled);
    } else {
      bus_.Abandon(latched_.address, Protocol(), latched_.command, SmbusStatus::Stalled,
                   written_.data(), written_.size());
    }
    return;
  }
  if (faults.errorAfterBytes != 0 && moved_ == faults.errorAfterBytes) {
    Fail(SmbusStatus::DeviceError, kDeviceError);
    return;
  }
  if (!latched_.read && moved_ == blockCount_) {
    // Every byte was taken: the block goes to the slave.
    const SmbusStatus status =
        bus_.WriteBlock(latched_.address, latched_.command, written_.data(), written_.size());
    Finish(status == SmbusStatus::Ok              ? kDone
           : status == SmbusStatus::NoAcknowledge ? kDeviceError
                                                  : kFailed);
    return;
  }
  Wire(kByteBits);
  if (latched_.read) {
    SetReg(blockData_, bus_.ReadBlockByte());
  } else {
    written_.push_back(Reg(blockData_));  // the first byte was in place at the start
  }
  ++moved_;
  phase_ = Phase::ByteReady;
  SetStatusBits(kByteDone);
}

void SmbusController::ByteAcknowledged() {
  if (latched_.read) {
    // The last-byte bit makes the controller answer this byte with a NACK: the transfer ends.
    if (Reg(control_) & kLastByte) {
      bus_.EndReadBlock(moved_ < blockCount_ ? SmbusStatus::CutShort : SmbusStatus::Ok);
      Finish(kDone);
      return;
    }
    if (moved_ == blockCount_) {
      // The final byte acknowledged as if more were to come: the slave's transfer is left open.
      Fail(SmbusStatus::NoLastByte, kFailed);
      return;
    }
  }
  phase_ = Phase::NextByte;
  pollsLeft_ = settings_.busyPolls;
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
