// The firmware's ACPI tables in board RAM, the PM1a event block and the firmware's side of the
// ACPI global lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard {

// The chipset's power-management I/O space: the PM1a event block (status at +0, enable at +2,
// 16 bits each), the SMI enable register at +0x30, the GPE0 block at +0x60 (16 status bytes,
// write 1 to clear, then 16 enable bytes) and the rest up to +0x7F (PM1a control, the timer,
// PM2 control at +0x50) as plain registers.
class Pm1EventBlock : public PortDevice {
 public:
  static constexpr uint16_t kStatus = 0x00;
  static constexpr uint16_t kEnable = 0x02;
  static constexpr uint16_t kSmiEnable = 0x30;
  static constexpr uint16_t kGpe0Status = 0x60;
  static constexpr uint16_t kGpe0StatusBytes = 0x10;
  static constexpr uint16_t kSpan = 0x80;
  static constexpr uint16_t kGblSts = 1u << 5;   // status: the lock owner released the lock
  static constexpr uint16_t kGblEn = 1u << 5;    // enable: global lock release events enabled
  static constexpr uint32_t kBiosRls = 1u << 7;  // SMI enable: firmware lock-release signal

  Pm1EventBlock(uint16_t base, uint16_t enable, uint32_t smiEnable)
      : base_(base), enable_(enable), smiEnable_(smiEnable) {}

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

  uint16_t Base() const { return base_; }
  uint16_t Status() const { return status_; }
  uint16_t Enable() const { return enable_; }
  uint32_t SmiEnable() const { return smiEnable_; }
  // Lock releases signalled to the operating system through BIOS_RLS, by whoever wrote it.
  size_t ReleaseSignals() const { return releaseSignals_; }
  // The firmware's own release with a waiter: GBL_STS is set as if it wrote BIOS_RLS.
  void SignalRelease();

 private:
  uint8_t ReadByte(uint16_t offset) const;
  void WriteByte(uint16_t offset, uint8_t value);

  uint16_t base_;
  uint16_t status_ = 0;
  uint16_t enable_;
  uint32_t smiEnable_;
  std::map<uint16_t, uint8_t> other_;
  size_t releaseSignals_ = 0;
};

class AcpiFirmware : public Component {
 public:
  static constexpr uint32_t kLockPending = 1u << 0;
  static constexpr uint32_t kLockOwned = 1u << 1;
  static constexpr uint32_t kFacsGlobalLock = 16;

  struct Table {
    std::string signature;
    uint32_t address;
  };

  explicit AcpiFirmware(Board& board) : board_(board) {}
  const char* Name() const override { return "acpi"; }
  std::string Summary() const override;

  // Lays the tables out as the profile describes them; throws ProfileError on a bad profile.
  void Build();

  uint32_t RsdpAddress() const { return rsdp_; }  // 0 when the profile removed it
  uint32_t RsdtAddress() const { return rsdt_; }
  uint32_t FadtAddress() const { return fadt_; }
  uint32_t FacsAddress() const { return facs_; }  // 0 without a FACS
  uint32_t DsdtAddress() const { return dsdt_; }
  uint16_t SmiCommandPort() const { return smiCommandPort_; }
  uint16_t Pm1aEventPort() const { return pm1a_ ? pm1a_->Base() : 0; }
  Pm1EventBlock* Pm1a() const { return pm1a_.get(); }
  // Every table laid out (the FACS last), as GetSystemFirmwareTable finds them.
  const std::vector<Table>& Tables() const { return tables_; }
  // Where the DSDT keeps the 32-bit value of a named constant, or 0.
  uint32_t DsdtNameValueAddress(const std::string& name) const;

  uint32_t LockWord() const;
  void SetLockWord(uint32_t value);
  bool FirmwareHoldsLock() const { return firmwareHolds_; }
  // The waiter's attempts that the firmware has seen while holding the lock.
  uint64_t WaitsSeen() const { return waitsSeen_; }

  // GetSystemFirmwareTable("ACPI", signature): the table's size; copies it when it fits.
  uint32_t ProvideTable(uint32_t provider, uint32_t signature, void* buffer, uint32_t size) const;

 private:
  void OnTimePassed();
  void ReleaseFirmwareLock();
  uint32_t LayTable(uint32_t address, const std::string& signature, uint8_t revision,
                    std::vector<uint8_t> body, const std::string& lengthKey);

  Board& board_;
  uint32_t rsdp_ = 0;
  uint32_t rsdt_ = 0;
  uint32_t fadt_ = 0;
  uint32_t facs_ = 0;
  uint32_t dsdt_ = 0;
  uint16_t smiCommandPort_ = 0;
  std::vector<Table> tables_;
  std::map<std::string, uint32_t> dsdtValues_;
  std::unique_ptr<Pm1EventBlock> pm1a_;
  bool firmwareHolds_ = false;
  bool holdsForever_ = false;
  uint64_t holdAttempts_ = 0;
  uint64_t waitsSeen_ = 0;
};

}  // namespace vboard
