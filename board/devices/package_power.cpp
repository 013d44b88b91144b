#include "board/devices/package_power.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {

// mW x ms = a millionth of a joule.
constexpr uint64_t kMicrojoulesPerJoule = 1000000;
// Board time is counted in pieces short enough that power x time x counts per joule stays
// inside 64 bits at any power a profile may give.
constexpr uint64_t kLongestStepMs = 1000;

}  // namespace

PackagePower::PackagePower(Board& board, const Config& config)
    : board_(board),
      powerUnit_(config.powerUnit),
      powerLimit_(config.powerLimit),
      powerInfo_(config.powerInfo),
      energy_(config.energyStart),
      milliwatts_(config.packagePowerMilliwatts),
      countedUntilMs_(board.Clock().Now()) {}

std::string PackagePower::Summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "units 0x%llX, limits 0x%016llX, %u mW",
                static_cast<unsigned long long>(powerUnit_),
                static_cast<unsigned long long>(powerLimit_), milliwatts_);
  return text;
}

void PackagePower::AdvanceEnergy() {
  const uint64_t now = board_.Clock().Now();
  if (now <= countedUntilMs_) {
    countedUntilMs_ = std::min(countedUntilMs_, now);
    return;
  }
  const uint64_t countsPerJoule = 1ull << ((powerUnit_ >> 8) & 0x1F);
  while (countedUntilMs_ < now) {
    const uint64_t step = std::min(now - countedUntilMs_, kLongestStepMs);
    partialCount_ += uint64_t{milliwatts_} * step * countsPerJoule;
    // The counter is 32 bits wide and wraps as the processor's does.
    energy_ += static_cast<uint32_t>(partialCount_ / kMicrojoulesPerJoule);
    partialCount_ %= kMicrojoulesPerJoule;
    countedUntilMs_ += step;
  }
}

uint32_t PackagePower::Energy() {
  AdvanceEnergy();
  return energy_;
}

void PackagePower::SetPackagePower(uint32_t milliwatts) {
  AdvanceEnergy();
  milliwatts_ = milliwatts;
}

uint64_t PackagePower::ReadMsr(uint32_t msr) {
  switch (msr) {
    case kPowerUnit:
      return powerUnit_;
    case kPowerLimit:
      return powerLimit_;
    case kEnergyStatus:
      return Energy();
    case kPowerInfo:
      return powerInfo_;
    default:
      return 0;
  }
}

void PackagePower::WriteMsr(uint32_t msr, uint64_t value) {
  if (msr == kPowerLimit && (powerLimit_ & kLimitLock) == 0) {
    powerLimit_ = value;
  }
}

}  // namespace vboard
