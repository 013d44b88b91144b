// The chipset's GPIO pads behind the sideband register window at 0xE0000000: each GPIO
// community answers 64 KB at 0xE0000000 | Pid << 16, in which every pad owns a 16-byte
// configuration block at its group's base + 16 × pad. The first word of a block:
//   bit 0  output state, the level the pad drives
//   bit 1  input state, the level the pad senses (read-only)
//   bit 8  output buffer disable
//   bit 9  input buffer disable
// The pads are memory the code maps and touches directly. Each change the code makes is in the
// access log (a map-write entry); the model then keeps the input state of the pad at the level
// the board gives it, whatever was written there, and records the pad's new configuration word
// as an event.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"

namespace vboard {

class PchGpioPads : public Component {
 public:
  static constexpr ComponentTag kTag = "pch_gpio";
  ComponentTag Tag() const override { return kTag; }

  static constexpr uint64_t kWindow = 0xE0000000;
  static constexpr uint64_t kCommunitySize = 0x10000;
  static constexpr uint32_t kBlockSize = 16;
  static constexpr uint16_t kOutputState = 1u << 0;
  static constexpr uint16_t kInputState = 1u << 1;
  static constexpr uint16_t kOutputBufferDisable = 1u << 8;
  static constexpr uint16_t kInputBufferDisable = 1u << 9;
  // A pad at reset: an input (output buffer off, input buffer on).
  static constexpr uint16_t kResetConfig = kOutputBufferDisable;

  struct Group {
    uint8_t pid;
    uint16_t base;
  };
  static const std::array<Group, 20> kGroups;

  const char* Name() const override { return "pch_gpio"; }
  std::string Summary() const override;

  // Claims a window per community; every pad of every group starts at its reset value.
  void Build(Board& board);
  // The code changed bytes of a community through a mapping.
  void OnMappedWrite(const MappedWrite& write);

  // Pads are named by the chipset's pad number: group in bits 23-16, pad in bits 7-0.
  static std::optional<uint64_t> BlockAddress(uint32_t pad);
  // The pads of a group: its blocks run up to the next group's base in the community (24 at
  // most).
  static uint32_t PadsIn(uint32_t group);
  uint16_t Config(uint32_t pad) const;
  void SetConfig(uint32_t pad, uint16_t config);
  // The level outside the chip at the pad; the input state follows it.
  void SetInputLevel(uint32_t pad, bool high);
  // The level the pad drives: empty while its output buffer is off.
  std::optional<bool> DrivenLevel(uint32_t pad) const;

  // What the pads hold while the board is powered: every pad's configuration word, by pad
  // number. Restoring keeps each input state at the level the board gives the pad.
  std::map<uint32_t, uint16_t> Configs() const;
  void RestoreConfigs(const std::map<uint32_t, uint16_t>& configs);

 private:
  uint8_t* Block(uint32_t pad) const;
  // The pad whose first configuration word holds a physical address, or empty.
  std::optional<uint32_t> PadAt(uint64_t physical) const;

  Board* board_ = nullptr;

  std::map<uint8_t, std::unique_ptr<uint8_t[]>> communities_;  // by Pid
  std::map<uint32_t, bool> inputLevels_;
};

}  // namespace vboard
