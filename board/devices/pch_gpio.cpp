/*
 * Keeps the pads' configuration blocks in one memory buffer per community and maps it into the
 * board, so that code touching a mapped pad works on the same bytes as Config and SetConfig. Build
 * must run first, since it allocates the buffers. Mapped writes come back through OnMappedWrite,
 * which finds the pads touched and passes each through SetConfig. That one method puts the
 * recorded input level back into the word, whichever way it was changed.
 */
#include "board/devices/pch_gpio.h"

#include <algorithm>
#include <cstdio>

#include "board/events.h"

namespace vboard {

// The position in this table is the group number in bits 23-16 of a pad, so entries cannot be
// reordered.
const std::array<PchGpioPads::Group, 20> PchGpioPads::kGroups = {{
    // Pid, first pad block
    {0x6E, 0x0700}, {0x6E, 0x0890}, {0x6E, 0x0A00}, {0x6E, 0x0AC0}, {0x6E, 0x0C70},  // 0-4
    {0x6D, 0x0700}, {0x6D, 0x0880}, {0x6D, 0x0900},                                  // 5-7
    {0x6C, 0x0700},                                                                  // 8
    {0x6B, 0x0700}, {0x6B, 0x0790}, {0x6B, 0x0890}, {0x6B, 0x0A10},                  // 9-12
    {0x6A, 0x0700}, {0x6A, 0x0780}, {0x6A, 0x08F0}, {0x6A, 0x09E0},                  // 13-16
    {0x69, 0x0700}, {0x69, 0x0890}, {0x69, 0x0920},                                  // 17-19
}};

namespace {
// The most pads a group has; a group's blocks run up to the next group's base in its community.
constexpr uint32_t kMostPads = 24;
}  // namespace

// The nearest higher base with the same Pid bounds the group. Group 5 runs from 0x0700 to 0x0880,
// giving 0x180 / 16 = 24 pads; group 6 has only 0x80 / 16 = 8. The last group of a community gets
// the full 24.
uint32_t PchGpioPads::PadsIn(uint32_t group) {
  if (group >= kGroups.size()) {
    return 0;
  }
  uint32_t pads = kMostPads;
  for (const Group& other : kGroups) {
    if (other.pid == kGroups[group].pid && other.base > kGroups[group].base) {
      pads = std::min(pads, (other.base - kGroups[group].base) / kBlockSize);
    }
  }
  return pads;
}

std::optional<uint64_t> PchGpioPads::BlockAddress(uint32_t pad) {
  const uint32_t group = pad >> 16 & 0xFF;
  if (group >= kGroups.size()) {
    return std::nullopt;
  }
  const uint32_t offset = (kGroups[group].base + (pad & 0xFF) * kBlockSize) & 0xFFFF;
  return kWindow | uint64_t{kGroups[group].pid} << 16 | offset;
}

void PchGpioPads::Build(Board& board) {
  board_ = &board;
  for (const Group& g : kGroups) {
    auto& storage = communities_[g.pid];
    // Groups with the same Pid share one buffer, so the window is added only when the first of
    // them comes up.
    if (!storage) {
      storage = std::make_unique<uint8_t[]>(kCommunitySize);
      char name[32];
      std::snprintf(name, sizeof name, "gpio community 0x%02X", g.pid);
      board.Memory().AddDevice(name, kWindow | uint64_t{g.pid} << 16, kCommunitySize,
                               storage.get());
      board.Memory().Region(name)->onMappedWrite = [this](const MappedWrite& w) {
        OnMappedWrite(w);
      };
    }
  }
  for (uint32_t group = 0; group < kGroups.size(); ++group) {
    for (uint32_t n = 0; n < PadsIn(group); ++n) {
      SetConfig(group << 16 | n, kResetConfig);
    }
  }
}

std::optional<uint32_t> PchGpioPads::PadAt(uint64_t physical) const {
  const auto pid = static_cast<uint8_t>(physical >> 16);
  const auto offset = static_cast<uint32_t>(physical & 0xFFFF);
  for (uint32_t group = 0; group < kGroups.size(); ++group) {
    const Group& g = kGroups[group];
    if (g.pid != pid || offset < g.base) {
      continue;
    }
    const uint32_t pad = (offset - g.base) / kBlockSize;
    // An offset past this group's last pad goes on to the next group. In community 0x6E, 0x08A0
    // would be pad 26 of group 0, which has 24, and then matches as pad 1 of group 1. Bytes 2-15
    // of a block match no pad.
    if (pad < PadsIn(group) && (offset - g.base) % kBlockSize < 2) {
      return group << 16 | pad;
    }
  }
  return std::nullopt;
}

void PchGpioPads::OnMappedWrite(const MappedWrite& write) {
  // A write may cover the first words of several pads (a dword over two blocks cannot, as the
  // blocks are 16 bytes; a byte or word touches one pad).
  for (uint64_t at = write.physical; at < write.physical + write.width; ++at) {
    const auto pad = PadAt(at);
    // Both bytes of a word belong to one pad; skipping the second keeps it to one event per write.
    if (!pad || (at > write.physical && PadAt(at - 1) == pad)) {
      continue;
    }
    // The input state is the pad's sensed level: what the code wrote there does not stick.
    SetConfig(*pad, Config(*pad));
    if (board_) {
      board_->Log().RecordEvent(
          Event{"pch_gpio", "pad_write", {{"pad", 0x08000000u | *pad}, {"config", Config(*pad)}}});
    }
  }
}

uint8_t* PchGpioPads::Block(uint32_t pad) const {
  const auto address = BlockAddress(pad);
  if (!address) {
    return nullptr;
  }
  auto it = communities_.find(static_cast<uint8_t>(*address >> 16));
  if (it == communities_.end()) {
    return nullptr;
  }
  return it->second.get() + (*address & 0xFFFF);
}

uint16_t PchGpioPads::Config(uint32_t pad) const {
  const uint8_t* b = Block(pad);
  return b ? static_cast<uint16_t>(b[0] | b[1] << 8) : 0;
}

void PchGpioPads::SetConfig(uint32_t pad, uint16_t config) {
  uint8_t* b = Block(pad);
  if (!b) {
    return;
  }
  // The mask drops the bits that BlockAddress ignores, so 0x08010003 and 0x00010003 share one
  // level. A pad without a recorded level counts as low.
  auto it = inputLevels_.find(pad & 0xFF00FF);
  const bool level = it != inputLevels_.end() && it->second;
  config = static_cast<uint16_t>((config & ~kInputState) | (level ? kInputState : 0));
  b[0] = static_cast<uint8_t>(config);
  b[1] = static_cast<uint8_t>(config >> 8);
}

void PchGpioPads::SetInputLevel(uint32_t pad, bool high) {
  inputLevels_[pad & 0xFF00FF] = high;
  // Rewrites the word as it stands so that SetConfig merges in the new level.
  SetConfig(pad, Config(pad));
}

std::optional<bool> PchGpioPads::DrivenLevel(uint32_t pad) const {
  const uint16_t config = Config(pad);
  // The reset word 0x0100 gives empty; 0x0001 gives high and 0x0000 low.
  if ((config & kOutputBufferDisable) != 0) {
    return std::nullopt;
  }
  return (config & kOutputState) != 0;
}

std::map<uint32_t, uint16_t> PchGpioPads::Configs() const {
  std::map<uint32_t, uint16_t> configs;
  for (uint32_t group = 0; group < kGroups.size(); ++group) {
    for (uint32_t n = 0; n < PadsIn(group); ++n) {
      configs[group << 16 | n] = Config(group << 16 | n);
    }
  }
  return configs;
}

void PchGpioPads::RestoreConfigs(const std::map<uint32_t, uint16_t>& configs) {
  for (const auto& [pad, config] : configs) {
    SetConfig(pad, config);
  }
}

std::string PchGpioPads::Summary() const {
  std::string text;
  for (const auto& [pad, level] : inputLevels_) {
    char one[48];
    std::snprintf(one, sizeof one, "%s0x%08X=%04X", text.empty() ? "" : " ", 0x08000000u | pad,
                  Config(pad));
    text += one;
  }
  return std::to_string(communities_.size()) + " communities; pads " + text;
}

}  // namespace vboard
