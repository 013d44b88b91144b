// The chipset's SMBus host controller (PCI function 0:31.4) and the slaves on its bus.
//
// The controller decodes 32 I/O ports at the base its configuration register 0x20 holds. Writing
// the start bit to the host control register latches the transaction (protocol, address,
// command, data) and starts it on the wire: the status register shows busy for a number of
// reads, then how it ended, and the wire time passes on the board's clock. Block transfers move
// one byte per byte-done handshake: the controller sets byte done, the driver reads (or writes)
// the block data register and clears byte done with a write of 1, and the controller moves the
// next byte, again busy for a few reads. A block read ends when the driver acknowledges a byte
// with the last-byte bit set in the control register; the final byte acknowledged without it
// fails the transfer. A block transfer runs only when port 0x406 held the block select (bit 1)
// at the start. A start while a transaction runs is not taken; the kill bit ends one.
//
// The registers are a register file (status with its write-1-to-clear bits, control whose start
// and kill bits act); the in-use bit is the semaphore shared with the firmware: a status read
// that finds it clear sets it for the reader, a write of 1 releases it. The fault switches hold
// it for another party, end every transaction with a bus error, leave a started transaction
// busy forever, or stop a block in its middle. No sequence of port accesses leaves the model in
// a state it cannot answer from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/register_file.h"
#include "board/smbus_bus.h"

namespace vboard {

// A slave that the board summary can describe.
class DescribedSmbusSlave : public SmbusSlave {
 public:
  virtual const char* Name() const = 0;
  virtual std::string Summary() const = 0;
};

class SmbusController : public Component, public PortDevice {
 public:
  // Register offsets from the I/O base.
  static constexpr uint16_t kHostStatus = 0x00;
  static constexpr uint16_t kHostControl = 0x02;
  static constexpr uint16_t kHostCommand = 0x03;
  static constexpr uint16_t kSlaveAddress = 0x04;
  static constexpr uint16_t kData0 = 0x05;
  static constexpr uint16_t kData1 = 0x06;
  static constexpr uint16_t kBlockData = 0x07;
  static constexpr uint16_t kAuxControl = 0x0D;
  static constexpr uint16_t kDecodeSize = 0x20;

  // Host status bits.
  static constexpr uint8_t kBusy = 0x01;
  static constexpr uint8_t kDone = 0x02;  // interrupt: the transaction ended well
  static constexpr uint8_t kDeviceError = 0x04;
  static constexpr uint8_t kBusError = 0x08;
  static constexpr uint8_t kFailed = 0x10;
  static constexpr uint8_t kAlert = 0x20;  // a slave signalled SMBALERT#
  static constexpr uint8_t kInUse = 0x40;
  static constexpr uint8_t kByteDone = 0x80;
  static constexpr uint8_t kWriteOneToClear =
      kDone | kDeviceError | kBusError | kFailed | kAlert | kByteDone;

  // Host control bits.
  static constexpr uint8_t kKill = 0x02;
  static constexpr uint8_t kProtocolMask = 0x1C;  // bits 4:2
  static constexpr uint8_t kLastByte = 0x20;
  static constexpr uint8_t kStart = 0x40;
  static constexpr uint8_t kPec = 0x80;

  // Protocols (bits 4:2 of the control register).
  static constexpr uint8_t kProtocolQuick = 0;
  static constexpr uint8_t kProtocolByte = 1;
  static constexpr uint8_t kProtocolByteData = 2;
  static constexpr uint8_t kProtocolWordData = 3;
  static constexpr uint8_t kProtocolBlock = 5;

  // The pause port and the block select port the driver touches around transactions.
  static constexpr uint16_t kPausePort = 0xED;
  static constexpr uint16_t kBlockSelectPort = 0x406;
  static constexpr uint8_t kBlockSelect = 0x02;

  struct Faults {
    bool busError = false;         // every transaction ends with a bus error
    bool hang = false;             // a started transaction stays busy and never ends
    uint32_t inUsePolls = 0;       // another party holds the semaphore for this many status reads
    bool inUseForever = false;     // ... or never lets it go
    uint32_t stallAfterBytes = 0;  // a block transfer stops after this many bytes (0: never)
    uint32_t errorAfterBytes = 0;  // a device error ends a block after this many bytes (0: never)
  };
  struct Settings {
    // Status reads that show busy after a start and after each block byte is handed over.
    uint32_t busyPolls = 3;
    // The bus clock: a bit takes 1000 / clockKhz microseconds of board time.
    uint32_t clockKhz = 100;
    Faults faults;
  };

  static constexpr ComponentTag kTag = "smbus";
  ComponentTag Tag() const override { return kTag; }

  explicit SmbusController(Board& board);
  const char* Name() const override { return "smbus"; }
  std::string Summary() const override;

  void Build(uint16_t ioBase, const Settings& settings);
  SmbusBus& Bus() { return bus_; }
  // The slaves this controller's board carries; the controller owns them.
  void AddSlave(uint8_t address, std::unique_ptr<DescribedSmbusSlave> slave);
  SmbusSlave* Slave(uint8_t address) const { return bus_.Find(address); }
  uint16_t IoBase() const { return ioBase_; }
  Faults& GetFaults() { return settings_.faults; }
  bool InUse() const { return inUse_; }
  uint8_t Status() const { return Reg(status_); }
  uint8_t BlockSelect() const { return blockSelect_; }
  size_t Transactions() const { return transactions_; }
  // Board time the wire took, in microseconds (the clock moves in whole milliseconds of it).
  uint64_t WireMicroseconds() const { return wireMicros_; }

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

 private:
  // What a start latched: the transaction runs on these whatever the registers do meanwhile.
  struct Latched {
    uint8_t protocol = 0;
    bool read = false;
    uint8_t address = 0;
    uint8_t command = 0;
    uint8_t data0 = 0;
    uint8_t data1 = 0;
  };
  enum class Phase {
    Idle,
    Running,    // started: busy for pollsLeft_ more status reads, then it ends
    ByteReady,  // a block byte handed over: byte done until the driver clears it
    NextByte,   // byte done cleared: busy for pollsLeft_ reads, then the next block byte
    Stuck,      // hung or stalled: busy until killed
  };

  uint8_t Reg(RegisterFile::Handle reg) const { return static_cast<uint8_t>(regs_.Get(reg)); }
  void SetReg(RegisterFile::Handle reg, uint8_t value) { regs_.Set(reg, value); }
  void SetStatusBits(uint8_t bits) { SetReg(status_, Reg(status_) | bits); }
  // The semaphore: a status read that finds the in-use bit clear sets it. A read also counts
  // the polls of a running transaction.
  uint32_t ReadStatus();
  void StatusWritten(uint32_t written);
  void ControlWritten(uint8_t written);
  void Start();
  void Kill();
  // The running transaction or block step ends its polls.
  void Complete();
  void CompleteTransfer();
  void ByteAcknowledged();
  void MoveBlockByte();
  void Finish(uint8_t statusBits);
  void Fail(SmbusStatus why, uint8_t statusBits);
  // The wire time of `bits` bit times passes on the board's clock.
  void Wire(uint32_t bits);
  static SmbusProtocol ProtocolOf(const Latched& transaction);
  SmbusProtocol Protocol() const { return ProtocolOf(latched_); }
  bool Block() const { return latched_.protocol == kProtocolBlock; }

  Board& board_;
  SmbusBus bus_;
  std::vector<std::pair<uint8_t, std::unique_ptr<DescribedSmbusSlave>>> slaves_;
  Settings settings_;
  uint16_t ioBase_ = 0;

  RegisterFile regs_;
  const RegisterFile::Handle status_ = regs_.HandleOf("HST_STS");
  const RegisterFile::Handle control_ = regs_.HandleOf("HST_CNT");
  const RegisterFile::Handle command_ = regs_.HandleOf("HST_CMD");
  const RegisterFile::Handle slaveAddress_ = regs_.HandleOf("XMIT_SLVA");
  const RegisterFile::Handle data0_ = regs_.HandleOf("HST_D0");
  const RegisterFile::Handle data1_ = regs_.HandleOf("HST_D1");
  const RegisterFile::Handle blockData_ = regs_.HandleOf("HOST_BLOCK_DB");
  bool inUse_ = false;
  uint8_t pause_ = 0;
  uint8_t blockSelect_ = 0;

  Phase phase_ = Phase::Idle;
  Latched latched_;
  uint32_t pollsLeft_ = 0;
  // The block transfer in progress: the bytes written so far (a read's go through the bus).
  std::vector<uint8_t> written_;
  size_t moved_ = 0;
  uint8_t blockCount_ = 0;

  size_t transactions_ = 0;
  uint64_t wireMicros_ = 0;
  uint64_t wireCharged_ = 0;  // of wireMicros_, what the clock has been advanced by
};

}  // namespace vboard
