// What a board directory keeps of the chips while the board is powered: the regulators', the
// Super I/O chip's and the hardware monitor's registers, the pads, the processor's MSRs and
// mailbox, the package power limits. A real board keeps them across any number of plug-in
// loads; a board directory keeps them across tool runs, in chips.json.
//
// Each chip's installer keeps the chip here with its state as named values ("0x14" for a
// regulator register, "0x08:0xF9" for a Super I/O device register). Once every installer ran,
// the board powers on: every chip's values are taken as its power-on values, and the file's
// values are put over them. The file holds only what differs from the power-on values, and is
// written (whole, like every file of the directory) only when that changed. A power cycle puts
// every chip back to its power-on values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/component.h"

namespace vboard {

// One value of a chip's state, and how many bits it may hold.
struct StateValue {
  uint64_t value = 0;
  unsigned bits = 8;
  bool operator==(const StateValue&) const = default;
};
using ChipStateValues = std::map<std::string, StateValue>;

// Named values of a run of byte registers: prefix + "0x00" ... , and back (a value missing
// from `values` leaves the byte at 0).
void PutBytes(ChipStateValues& values, const std::string& prefix, const std::vector<uint8_t>& bytes,
              size_t first = 0);
std::vector<uint8_t> TakeBytes(const ChipStateValues& values, const std::string& prefix,
                               size_t count);
// "0x08:0xF9" -> 0x08, 0xF9; "0x1A0" -> 0x1A0 (second empty). False for any other text.
bool ParseStateKey(const std::string& key, uint64_t* first, std::optional<uint64_t>* second);

class ChipStates : public Component {
 public:
  static constexpr ComponentTag kTag = "chip state";
  ComponentTag Tag() const override { return kTag; }
  // The chips' file in a board directory.
  static constexpr const char* kFile = "chips.json";

  struct Chip {
    std::string name;  // its key in the file
    std::function<ChipStateValues()> save;
    // Given every value of the chip (the power-on values with the file's over them).
    std::function<void(const ChipStateValues&)> restore;
    // For a chip whose values are not all there at power-on (a register of a logical device
    // nothing touched yet): the bits a value of that key holds, or 0 for no such value.
    std::function<unsigned(const std::string& key)> bitsOf = {};
  };

  const char* Name() const override { return "chip state"; }
  std::string Summary() const override;

  void Keep(Chip chip) { chips_.push_back(std::move(chip)); }
  // Takes every chip's values as its power-on values, then puts what `directory` kept over them
  // (empty: no directory, nothing is kept). Throws
  // ProfileError naming the file and the place for a file that cannot be used.
  void PowerOn(const std::filesystem::path& directory);
  // Every chip back to its power-on values; the file says so from the next save on.
  void PowerCycle();
  // Saves the chips' values that differ from power-on, when they changed since loaded or
  // last saved; throws SaveError when the file cannot be written.
  void Persist(const std::filesystem::path& directory) override;

  // The chips whose state came from the board directory when the board powered on.
  const std::vector<std::string>& FromDirectory() const { return fromDirectory_; }

 private:
  // What differs from power-on, as the file's text.
  std::string Differences() const;

  std::vector<Chip> chips_;
  std::vector<ChipStateValues> powerOn_;  // by chip
  bool kept_ = false;                     // a board directory keeps the state
  bool powerCycled_ = false;
  std::vector<std::string> fromDirectory_;
  std::string saved_;  // the file's text as loaded or last saved ("" when there is none)
};

}  // namespace vboard
