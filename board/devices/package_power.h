// The processor's package power interface: the power unit register, the package power limit,
// the package energy counter and the package power information.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"

namespace vboard {

class PackagePower : public Component {
 public:
  static constexpr uint32_t kPowerUnit = 0x606;       // bits 3-0 power, 12-8 energy, 19-16 time
  static constexpr uint32_t kPowerLimit = 0x610;      // PL1 bits 14-0 (enable 15), PL2 46-32 (47)
  static constexpr uint32_t kEnergyStatus = 0x611;    // bits 31-0: energy drawn, wraps
  static constexpr uint32_t kPowerInfo = 0x614;       // TDP 14-0, minimum 30-16, maximum 46-32
  static constexpr uint64_t kLimitLock = 1ull << 63;  // set: the limit register ignores writes

  struct Config {
    uint64_t powerUnit = 0;
    uint64_t powerLimit = 0;
    uint64_t powerInfo = 0;
    uint32_t energyStart = 0;
    uint32_t packagePowerMilliwatts = 0;
  };

  PackagePower(Board& board, const Config& config);

  static constexpr ComponentTag kTag = "package_power";
  ComponentTag Tag() const override { return kTag; }
  const char* Name() const override { return "package_power"; }
  std::string Summary() const override;

  uint64_t ReadMsr(uint32_t msr);
  // What software writes; only the limit register takes writes, and only while unlocked.
  void WriteMsr(uint32_t msr, uint64_t value);

  // The power the package draws from now on.
  void SetPackagePower(uint32_t milliwatts);
  // The energy counter as it stands at the current board time.
  uint32_t Energy();

  // What the registers hold while the board is powered: the power limits (with their lock).
  uint64_t PowerLimit() const { return powerLimit_; }
  void RestorePowerLimit(uint64_t value) { powerLimit_ = value; }

 private:
  void AdvanceEnergy();

  Board& board_;
  uint64_t powerUnit_;
  uint64_t powerLimit_;
  uint64_t powerInfo_;
  uint32_t energy_;
  uint32_t milliwatts_;
  // Energy drawn and not yet a whole count, in counts times a million.
  uint64_t partialCount_ = 0;
  uint64_t countedUntilMs_;
};

}  // namespace vboard
