/*
 * Turns chip registers into named values and back, and keeps in the board directory just the
 * values that differ from power-on. PowerOn takes a baseline from each chip's save callback, lays
 * the file's values over it and hands the full set to restore. Persist then compares a fresh text
 * of the differences with the one last loaded or saved. The baseline is matched to the chips by
 * position, so every chip must be registered before PowerOn runs.
 */
#include "board/chip_state.h"

#include <nlohmann/json.hpp>

#include "board/bytes.h"
#include "board/persist.h"
#include "board/profile.h"

namespace vboard {

namespace {

// The file's text for a set of differences: keys in order, values in hex.
std::string FileText(const std::vector<std::pair<std::string, ChipStateValues>>& chips) {
  // Chips keep their registration order and keys come sorted from the map, so equal state gives
  // equal text. Persist relies on that when it compares texts.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, values] : chips) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const auto& [key, value] : values) {
      entry[key] = Hex(value.value);
    }
    out[name] = std::move(entry);
  }
  return out.dump(2) + "\n";
}

// Takes a lowercase "0x" and 1 to 16 digits of either case; 18 characters at most means the shifts
// cannot push a digit out of 64 bits. On failure *value is untouched.
bool ParseHex(const std::string& text, uint64_t* value) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') {
    return false;
  }
  uint64_t v = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) {
      return false;
    }
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

}  // namespace

void PutBytes(ChipStateValues& values, const std::string& prefix, const std::vector<uint8_t>& bytes,
              size_t first) {
  for (size_t i = first; i < bytes.size(); ++i) {
    // The key carries the byte's own index even when `first` skips some: with prefix "0x08:", byte
    // 10 becomes "0x08:0x0A".
    values[prefix + Hex(i, 2)] = {bytes[i], 8};
  }
}

std::vector<uint8_t> TakeBytes(const ChipStateValues& values, const std::string& prefix,
                               size_t count) {
  std::vector<uint8_t> bytes(count, 0);
  for (size_t i = 0; i < count; ++i) {
    auto it = values.find(prefix + Hex(i, 2));
    if (it != values.end()) {
      bytes[i] = static_cast<uint8_t>(it->second.value);
    }
  }
  return bytes;
}

// "0x08:0xF9" splits at index 4. A second colon fails, because ParseHex rejects it as a digit.
// *first may already be set when the second half fails, so use the results only on true.
bool ParseStateKey(const std::string& key, uint64_t* first, std::optional<uint64_t>* second) {
  const size_t colon = key.find(':');
  second->reset();
  if (colon == std::string::npos) {
    return ParseHex(key, first);
  }
  uint64_t b = 0;
  if (!ParseHex(key.substr(0, colon), first) || !ParseHex(key.substr(colon + 1), &b)) {
    return false;
  }
  *second = b;
  return true;
}

void ChipStates::PowerOn(const std::filesystem::path& directory) {
  for (const Chip& chip : chips_) {
    // Appends, so PowerOn may run only once per object; a second run would add entries that match
    // no chip.
    powerOn_.push_back(chip.save());
  }
  if (directory.empty()) {
    return;  // a power cycle still takes the chips back to these values
  }
  // Set before the file is looked for, so a new directory gets its file at the first save that
  // finds a difference.
  kept_ = true;
  const std::filesystem::path file = directory / kFile;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return;
  }
  const std::string origin = DisplayPath(file);
  const nlohmann::json saved = ParseJson(ReadTextFile(file, "chip state"), origin);
  // The file's numbers read as a profile's do, and fail naming the file.
  const Profile reader(saved, origin);
  if (!saved.is_object()) {
    reader.Fail("/", "expected an object keyed by chip");
  }
  // Values are gathered in a copy and restored only after the whole file was read, so a bad entry
  // throws before any chip is changed.
  std::vector<ChipStateValues> restored = powerOn_;
  for (const auto& [name, values] : saved.items()) {
    const std::string where = "/" + name;
    size_t index = 0;
    while (index < chips_.size() && chips_[index].name != name) {
      ++index;
    }
    if (!values.is_object()) {
      reader.Fail(where, "expected an object of values");
    }
    if (index == chips_.size()) {
      continue;  // a chip this board no longer has (its profile changed)
    }
    ChipStateValues& chip = restored[index];
    for (const auto& [key, value] : values.items()) {
      auto it = chip.find(key);
      if (it == chip.end()) {
        const unsigned bits = chips_[index].bitsOf ? chips_[index].bitsOf(key) : 0;
        if (bits == 0) {
          reader.Fail(where + "/" + key, "the " + name + " holds no such value");
        }
        // Starts at 0 with the width bitsOf gave; that width then limits the number read below.
        it = chip.emplace(key, StateValue{0, bits}).first;
      }
      it->second.value = reader.NumberOfWidth(value, where + "/" + key, it->second.bits);
    }
  }
  for (size_t i = 0; i < chips_.size(); ++i) {
    chips_[i].restore(restored[i]);
    if (restored[i] != powerOn_[i]) {
      fromDirectory_.push_back(chips_[i].name);
    }
  }
  // Computed from the chips, not copied from the file, so other spacing or an absent chip's entry
  // causes no write by itself. Such an entry disappears at the next real write.
  saved_ = Differences();
}

// Leaves saved_ alone, so the next Persist notices the change and rewrites the file. Before
// PowerOn there is no baseline and nothing is restored.
void ChipStates::PowerCycle() {
  for (size_t i = 0; i < chips_.size() && i < powerOn_.size(); ++i) {
    chips_[i].restore(powerOn_[i]);
  }
  fromDirectory_.clear();
  powerCycled_ = true;
}

std::string ChipStates::Differences() const {
  std::vector<std::pair<std::string, ChipStateValues>> chips;
  for (size_t i = 0; i < chips_.size() && i < powerOn_.size(); ++i) {
    ChipStateValues differ;
    for (const auto& [key, value] : chips_[i].save()) {
      // A value nothing held at power-on (a latch nothing wrote yet) powered on as 0.
      auto it = powerOn_[i].find(key);
      const uint64_t before = it == powerOn_[i].end() ? 0 : it->second.value;
      if (value.value != before) {
        differ.emplace(key, value);
      }
    }
    // Unchanged chips are left out, so an empty result means that no value differs. If 0x14 went
    // from 0x20 to 0x25, its chip's entry holds just "0x14": "0x25".
    if (!differ.empty()) {
      chips.emplace_back(chips_[i].name, std::move(differ));
    }
  }
  return chips.empty() ? std::string() : FileText(chips);
}

void ChipStates::Persist(const std::filesystem::path& directory) {
  if (!kept_) {
    return;
  }
  const std::string now = Differences();
  if (now == saved_) {
    return;
  }
  // Every chip at its power-on values: the file says so with an empty object.
  WriteFileAtomically(directory / kFile, now.empty() ? std::string("{}\n") : now);
  // Updated only after the write succeeded; if it throws, the next Persist tries again.
  saved_ = now;
}

// Tells where the values came from at power-on, not whether a chip has changed since.
std::string ChipStates::Summary() const {
  if (!kept_) {
    return "power-on values (no board directory keeps them)";
  }
  if (fromDirectory_.empty()) {
    return powerCycled_ ? "power-on values (power-cycled)" : "power-on values";
  }
  std::string text = "kept in the board directory (" + std::string(kFile) + "): ";
  for (size_t i = 0; i < fromDirectory_.size(); ++i) {
    text += (i ? ", " : "") + fromDirectory_[i];
  }
  return text + "; the other chips at their power-on values";
}

}  // namespace vboard
