// The chipset's GPIO pads, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/bytes.h"
#include "board/chip_state.h"
#include "board/devices/pch_gpio.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

// Builds the chipset's GPIO pads, gives the pads named in the profile their starting input and
// configuration, and registers the configurations as state to be kept. The profile is applied
// while the chips are being built and saved state comes in later, at power-on, so saved words
// replace the profile's. Input levels are not saved and come from the profile each time.
void InstallPchGpio(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/pch_gpio")) {
    return;
  }
  auto pads = std::make_unique<PchGpioPads>();
  pads->Build(board);
  p.ForEachNumbered("/pch_gpio/pads", "expected an object of pad: settings",
                    [&](uint64_t key, const nlohmann::json& value, const std::string& where) {
                      const auto pad = static_cast<uint32_t>(key);
                      // The group sits in bits 16 to 23 and the pad within it in the low byte:
                      // 0x0A0005 is pad 5 of group 10. BlockAddress is asked first, so PadsIn is
                      // reached only for a pad it accepts.
                      if (!PchGpioPads::BlockAddress(pad) ||
                          (pad & 0xFF) >= PchGpioPads::PadsIn(pad >> 16 & 0xFF)) {
                        p.Fail(where, "no such pad (group 0-19, a pad of the group)");
                      }
                      if (!value.is_object()) {
                        p.Fail(where, "expected {\"config\", \"input\"}");
                      }
                      // A pad listed with only an input gets the reset configuration.
                      const uint32_t config = p.U32(where + "/config", PchGpioPads::kResetConfig);
                      const uint32_t input = p.U32(where + "/input", 0);
                      if (config > 0xFFFF || input > 1) {
                        p.Fail(where, "config is 16 bits, input 0 or 1");
                      }
                      pads->SetInputLevel(pad, input != 0);
                      pads->SetConfig(pad, static_cast<uint16_t>(config));
                    });
  // Every pad's configuration word, by pad number as the profile writes it ("0x0A0005").
  PchGpioPads* chip = pads.get();
  board.Find<ChipStates>()->Keep({"pch_gpio",
                                  [chip] {
                                    ChipStateValues values;
                                    for (const auto& [pad, config] : chip->Configs()) {
                                      // Padded to six digits so that saving and restoring form the
                                      // same key; the 16 is the width of the word in bits.
                                      values[Hex(pad, 6)] = {config, 16};
                                    }
                                    return values;
                                  },
                                  [chip](const ChipStateValues& values) {
                                    std::map<uint32_t, uint16_t> configs;
                                    // Walks the chip's own pads, not the saved keys, so each pad
                                    // must have a value: at() throws on a missing one. The full
                                    // map is ready before the chip is touched.
                                    for (const auto& [pad, config] : chip->Configs()) {
                                      configs[pad] =
                                          static_cast<uint16_t>(values.at(Hex(pad, 6)).value);
                                    }
                                    chip->RestoreConfigs(configs);
                                  }});
  board.Add(std::move(pads));
}

}  // namespace vboard
