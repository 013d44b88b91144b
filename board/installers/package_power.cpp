// The processor's package power registers, from the profile.
#include <memory>

#include "board/board.h"
#include "board/chip_state.h"
#include "board/devices/package_power.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

// Puts the package power model behind four MSRs and has its power limit kept with the board's
// saved state. Reads and writes of those MSRs go through hooks to the model, which the board owns,
// so the captured raw pointer lasts only as long as that component. A profile without the section
// leaves the MSRs unhooked.
void InstallPackagePower(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/package_power")) {
    return;
  }
  PackagePower::Config config;
  config.powerUnit = p.U64("/package_power/power_unit", 0);
  config.powerLimit = p.U64("/package_power/power_limit", 0);
  config.powerInfo = p.U64("/package_power/power_info", 0);
  config.energyStart = p.U32("/package_power/energy_start", 0);
  config.packagePowerMilliwatts = p.U32("/package_power/package_power_mw", 0);
  // Sets the lock bit on top of the configured limit, so a profile need not work it into the
  // number.
  if (p.Bool("/package_power/limit_locked", false)) {
    config.powerLimit |= PackagePower::kLimitLock;
  }
  auto model = std::make_unique<PackagePower>(board, config);
  PackagePower* chip = model.get();
  for (const uint32_t msr : {PackagePower::kPowerUnit, PackagePower::kPowerLimit,
                             PackagePower::kEnergyStatus, PackagePower::kPowerInfo}) {
    board.Msrs().Hook(
        msr, [chip](uint32_t number, uint64_t) { return chip->ReadMsr(number); },
        [chip](uint32_t number, uint64_t value, uint64_t& stored) {
          // The value is read back after the write, so what gets stored is what the model now
          // reports, even where that differs from the value written.
          chip->WriteMsr(number, value);
          stored = chip->ReadMsr(number);
        });
  }
  // ChipStates is there because InstallComponents adds it before it runs any installer.
  board.Find<ChipStates>()->Keep(
      {"package_power",
       [chip] {
         return ChipStateValues{{"power_limit", {chip->PowerLimit(), 64}}};
       },
       [chip](const ChipStateValues& values) {
         chip->RestorePowerLimit(values.at("power_limit").value);
       }});
  board.Add(std::move(model));
}

}  // namespace vboard
