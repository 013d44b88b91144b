// The board of a running server: the board (its directory locked for the server's life), the
// plug-in attached through the stand-in host and the update module, reached one call at a time.
// The plug-in's items and the module are not safe for overlapping calls, and the board's chips
// are one machine, so every method holds the one lock for its whole call, including the save of
// what it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/item.h"
#include "host/common/tool_support.h"
#include "host/meridan/watch.h"
#include "host/orveflash/module_view.h"

namespace meridan::serve {

using Json = nlohmann::ordered_json;

// One call of an item's callbacks and what came of it.
struct ItemCall {
  ItemDescriptor descriptor{};
  ItemStatus status{};
  std::vector<uint32_t> words;  // the buffer offered (and filled)
  bool buffered = false;
  size_t logFrom = 0;  // the board's log mark before the call, and after it
  size_t logTo = 0;
  std::optional<std::string> notSaved;  // a write that could not be saved: why
};

// What a PUT asks of an item.
struct ItemWrite {
  uint32_t value = 0;
  uint32_t operation = OPERATION_APPLY;
  std::optional<std::vector<uint32_t>> buffer;
};

class BoardHost {
 public:
  // Bytes of buffer a read of a buffer item offers when the caller names none.
  static constexpr uint32_t kDefaultBufferBytes = 256;
  static constexpr size_t kMaxBufferBytes = 4096;
  static constexpr uint32_t kDefaultCaller = 0x0100;  // a self-writing flashing tool

  // Opens the board as the tools do (UsageError when it cannot be), attaches the plug-in and
  // reaches the update module.
  void Open(const tools::BoardOptions& options, const std::string& client);
  // Saves and releases the board; the reason when the save failed.
  std::optional<std::string> Close();
  // The board directory, when the board is one (not a profile file or the built-in board).
  std::optional<std::filesystem::path> Directory() const { return directory_; }

  // The registration index of the item with this exact name or this id (decimal or 0x-hex).
  std::optional<uint32_t> Find(const std::string& idOrName);
  // Every registered item with its descriptor words and what they mean: kind, unit, chain,
  // range (text and, for steps, numbers).
  Json Items();
  Json Item(uint32_t index);

  // A read through the item's read callback; `value` is passed in (a selector), `bufferBytes`
  // offered for buffer items (or when given).
  ItemCall Get(uint32_t index, uint32_t value, std::optional<uint32_t> bufferBytes);
  // A write through the item's write callback, saved to the board directory before it returns.
  ItemCall Set(uint32_t index, const ItemWrite& write);

  // Every reading now, with its limits: [{"id","name","value","unit","min","max","t_ms"}].
  Json Readings();
  // One sample as `meridan watch --json` gives it, then `advanceMs` of board time.
  Json Sample(uint32_t advanceMs);

  Json Board();
  // The board's log entries after `since` (at most `limit`, the latest ones), of one kind
  // ("event", "smi", ...) or all.
  Json Log(size_t since, size_t limit, const std::string& kind);

  Json Firmware();
  // A check, or a check and then an update, of the capsule (modified in place, as the module
  // does); `progress` gets every progress report the module makes. The update is saved before
  // the answer is returned.
  Json Flash(bool update, std::vector<uint8_t>& capsule, uint32_t caller, uint32_t flags,
             const std::function<void(const Json&)>& progress);

 private:
  // Lets go of the plug-in's oldest debug texts beyond what is kept.
  void KeepTraceBounded();

  std::mutex mutex_;
  tools::BoardSession session_;
  orveflash_tool::FlashModule module_;
  std::vector<Reading> readings_;
  std::optional<std::filesystem::path> directory_;
  std::string boardName_;
  size_t forgottenTexts_ = 0;  // the board's debug texts are kept from this one on
  std::optional<std::string> lastSampleFailure_;
};

}  // namespace meridan::serve
