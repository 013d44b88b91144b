// The firmware's ACPI tables in board RAM and the firmware's side of the ACPI global lock; the
// PM1a event block the FADT names is a device of its own (board/devices/pm1a.h).
//
// The FACS is a watched device region: the code's compare-and-exchange on the mapped lock word
// reaches the firmware at the code's next call into the board (docs/board-devices.md, "Mapped
// accesses"), where the firmware sees the transition and records it as a "global_lock" event
// (taken, pending, released, release_signalled; who did it and the word after). Since the
// code maps the FACS around each acquire and release and unmaps it before it goes on, the
// event stands in the log before the first access the lock guards and after the last.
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

  // A named 32-bit constant of the DSDT: Name (XXXX, 0x0C dword), as the firmware writes it
  // (or without its NameOp, or with another prefix, as a broken one might).
  struct DsdtName {
    std::string name;  // four characters A-Z, 0-9 or _
    bool nameOp = true;
    uint8_t prefix = 0x0C;
    uint32_t value = 0;
  };
  // A table the RSDT lists besides the FADT; APIC, HPET and MCFG get their content, others are
  // a header.
  struct ExtraTable {
    std::string signature;  // four characters
    uint32_t address = 0;
    std::optional<uint32_t> length;  // what the header says, 36-65536; else what is laid out
  };
  struct Settings {
    std::string oemId = "VBOARD";
    std::string oemTableId = "VBOARDDT";
    bool facs = true;
    uint32_t facsAddress = 0x7E000400;
    uint32_t facsGlobalLock = 0;  // the lock word at power-on
    uint32_t dsdtAddress = 0x7E001000;
    std::optional<uint32_t> dsdtLength;
    std::vector<DsdtName> dsdtNames;
    uint32_t fadtAddress = 0x7E000200;
    std::string fadtSignature = "FACP";  // a firmware may misname it
    std::optional<uint32_t> fadtLength;
    uint16_t smiCommandPort = 0xB2;
    uint32_t pm1aEventBlock = 0x1800;  // 0: none
    uint8_t acpiEnable = 0xA0;
    uint8_t acpiDisable = 0xA1;
    std::vector<ExtraTable> extraTables;  // ordered by signature
    uint32_t madtProcessors = 8;          // 1-255
    uint64_t pciWindow = 0xC0000000;      // for the MCFG
    uint32_t rsdtAddress = 0x7E000000;
    std::optional<uint32_t> rsdtLength;
    std::optional<uint32_t> rsdpAddress = 0xF0510;  // empty: no RSDP
    bool gblEn = true;
    uint32_t smiEnable = 0x3;
    // The firmware holds the global lock from the start, for this many of the waiter's
    // attempts (0: it does not hold it) or for good.
    uint64_t firmwareHoldAttempts = 0;
    bool firmwareHoldsForever = false;
    // A firmware agent on board time: every period (0: none) it takes the lock for the
    // duration, as an SMI handler that drives the Super I/O would; busy, it waits with Pending
    // set and takes the lock when the owner's release reaches it.
    uint64_t firmwarePeriodMs = 0;
    uint64_t firmwareDurationMs = 1;
  };

  // Who holds the lock word's Owned bit.
  enum class LockOwner { None, Code, Firmware };

  explicit AcpiFirmware(Board& board) : board_(board) {}
  const char* Name() const override { return "acpi"; }
  std::string Summary() const override;

  // Lays the tables out; throws SettingsError when they do not fit the board's RAM or run
  // into one another.
  void Build(const Settings& settings);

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
  // Sets the word as the firmware's side (tests: "owned elsewhere"); an Owned word counts as
  // the firmware's.
  void SetLockWord(uint32_t value);
  bool FirmwareHoldsLock() const { return firmwareHolds_ || agentHolds_; }
  // Who owns the lock as the firmware last saw the word (the code's changes reach it at the
  // code's next call into the board).
  LockOwner Owner() const;
  // The waiter's attempts that the firmware has seen while holding the lock.
  uint64_t WaitsSeen() const { return waitsSeen_; }
  // Times the firmware agent took the lock.
  uint64_t AgentHolds() const { return agentTakes_; }

  // GetSystemFirmwareTable("ACPI", signature): the table's size; copies it when it fits.
  uint32_t ProvideTable(uint32_t provider, uint32_t signature, void* buffer, uint32_t size) const;

 private:
  void OnTimePassed(uint64_t now);
  void ReleaseFirmwareLock();
  // The code changed the FACS through a mapping.
  void OnCodeWrote();
  void OnCodeSignalledRelease();
  void AgentTryTake(uint64_t now);
  void RecordLock(const char* action, const char* by, uint32_t word);
  uint32_t LayTable(uint32_t address, const std::string& signature, uint8_t revision,
                    std::vector<uint8_t> body, std::optional<uint32_t> length);

  Board& board_;
  std::string oemId_;
  std::string oemTableId_;
  std::string fadtSignature_;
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
  std::vector<uint8_t> facsBytes_;  // the FACS, a device region of its own
  uint32_t seenWord_ = 0;           // the lock word as the firmware last saw it
  bool codeOwns_ = false;
  bool firmwareHolds_ = false;
  uint64_t agentPeriod_ = 0;
  uint64_t agentDuration_ = 0;
  uint64_t agentNext_ = 0;  // board time of the next hold the schedule asks for
  uint64_t agentEnd_ = 0;   // end of the hold under way
  bool agentWants_ = false;
  bool agentHolds_ = false;
  uint64_t agentTakes_ = 0;
  bool holdsForever_ = false;
  uint64_t holdAttempts_ = 0;
  uint64_t waitsSeen_ = 0;
};

}  // namespace vboard
