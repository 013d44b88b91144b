// The firmware's ACPI tables in board RAM and the firmware's side of the ACPI global lock; the
// PM1a event block the FADT names is a device of its own (board/devices/pm1a.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/devices/pm1a.h"

namespace vboard {

class AcpiFirmware : public Component {
 public:
  static constexpr ComponentTag kTag = "acpi";
  ComponentTag Tag() const override { return kTag; }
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
  // The value the DSDT in board RAM holds for a named constant, when it names it: what the
  // firmware publishes (RAMB, the variable mailbox; QOLT and ANVM, the flash mailbox tables).
  std::optional<uint32_t> DsdtNameValue(const std::string& name) const;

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
  struct Laid {
    uint32_t address;
    std::string signature;
    uint32_t size;
  };
  std::vector<Laid> laid_;  // the bytes every table (and the FACS) occupies
  std::map<std::string, uint32_t> dsdtValues_;
  std::unique_ptr<Pm1EventBlock> pm1a_;
  bool firmwareHolds_ = false;
  bool holdsForever_ = false;
  uint64_t holdAttempts_ = 0;
  uint64_t waitsSeen_ = 0;
};

}  // namespace vboard
