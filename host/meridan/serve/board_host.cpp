/*
 * Runs every call to the simulated board, the plug-in and the flash module under one mutex, so
 * that requests and the sampler take turns. Open must come first: it starts the session, attaches
 * the plug-in, loads the flash module and lists the readings the other methods use. Item calls,
 * samples and updates then follow one pattern: make the call, save the board's state, trim the
 * debug texts. A failed save is handed back or told on stderr, and the call's own result is still
 * returned.
 */
#include "host/meridan/serve/board_host.h"

#include <algorithm>
#include <iostream>

#include "board/bytes.h"
#include "flash/orveflash.h"
#include "host/common/board_client.h"
#include "host/meridan/item_json.h"
#include "host/meridan/readable.h"
#include "host/orveflash/flash_report.h"
#include "host/zolin/zolin.h"
#include "platform/driver.h"

namespace meridan::serve {

namespace {

using tools::Hex32;
using tools::UsageError;

// The log is scanned back at most this far for one answer and holds twice as many entries: an
// answer stays cheap and the memory bounded however long the server runs.
constexpr size_t kMaxLogScan = 20000;
// The plug-in's debug texts are not served; a few are kept for a look in a debugger.
constexpr size_t kKeptDebugTexts = 1000;

// The module reports progress through a plain function: the call being run (one at a time, under
// the host's lock) is found here.
struct ProgressTarget {
  const std::function<void(const Json&)>* report = nullptr;
  const orveflash_tool::FlashModule* module = nullptr;
  int32_t total = 0;
};
ProgressTarget g_progress;

// Called by the module from inside checkImage or updateFirmware, so it already runs under the
// host's lock and must not take it. Without a report set it does nothing.
void OnProgress(const FlashProgressRecord* record) {
  if (g_progress.report == nullptr) {
    return;
  }
  Json line;
  line["command"] = vboard::Hex(record->command, 2);
  line["offset"] = Hex32(record->flashOffset);
  line["length"] = record->length;
  line["block_count"] = *g_progress.module->blockCount;
  line["total"] = g_progress.total;
  (*g_progress.report)(line);
}

Json StepsJson(const ItemDescriptor& d) {
  const auto steps = StepsOf(d);
  if (!steps) {
    return nullptr;
  }
  Json j;
  j["first"] = steps->first;
  j["step"] = steps->step;
  j["count"] = steps->count;
  j["decimals"] = steps->decimals;
  return j;
}

}  // namespace

void BoardHost::Open(const tools::BoardOptions& options, const std::string& client) {
  std::lock_guard lock(mutex_);
  session_.Open(options, client);
  // The log holds what an answer may show; older entries go as new ones come.
  VirtualBoard_KeepLog(2 * kMaxLogScan);
  if (Zolin_Attach() != 0) {
    throw UsageError("cannot attach the plug-in: " + tools::ControlText(Zolin_Error));
  }
  std::string error;
  if (!orveflash_tool::LoadFlashModule(module_, error)) {
    throw UsageError(error);
  }
  // The namespace must be written out: inside the class the plain name would find the member
  // function Readings instead.
  readings_ = meridan::Readings();
  std::error_code ec;
  // The error code form does not throw: a path that cannot be examined counts as no directory, and
  // directory_ stays empty.
  if (!options.board.empty() && std::filesystem::is_directory(options.board, ec)) {
    directory_ = std::filesystem::path(options.board);
  }
  boardName_ = options.board.empty() ? "built-in default board" : options.board;
}

std::optional<std::string> BoardHost::Close() {
  std::lock_guard lock(mutex_);
  return session_.Close();
}

// Names are tried over all items before the text is read as a number, so an item whose name looks
// like a number wins over an id. Names must match exactly, and of equal names or ids the lowest
// index is taken.
std::optional<uint32_t> BoardHost::Find(const std::string& idOrName) {
  std::lock_guard lock(mutex_);
  const uint32_t count = Zolin_Count();
  for (uint32_t i = 0; i < count; ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    if (d.name != nullptr && idOrName == d.name) {
      return i;
    }
  }
  const auto id = tools::ParseUnsigned(idOrName);
  if (!id || *id > UINT32_MAX) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    if (d.id == *id) {
      return i;
    }
  }
  return std::nullopt;
}

// Takes no lock of its own; Items calls it with mutex_ already held.
Json BoardHost::Item(uint32_t index) {
  ItemDescriptor d{};
  Zolin_Describe(index, &d);
  Json item = DescriptorJson(d);
  item["kind"] = KindName(d);
  item["unit"] = ShownUnit(d);
  item["chain"] = GroupName(ItemGroup(d.id));
  item["range"] = RangeText(d);
  item["steps"] = StepsJson(d);
  return item;
}

Json BoardHost::Items() {
  std::lock_guard lock(mutex_);
  Json items = Json::array();
  for (uint32_t i = 0; i < Zolin_Count(); ++i) {
    items.push_back(Item(i));
  }
  return items;
}

ItemCall BoardHost::Get(uint32_t index, uint32_t value, std::optional<uint32_t> bufferBytes) {
  std::lock_guard lock(mutex_);
  ItemCall call;
  Zolin_Describe(index, &call.descriptor);
  call.status.value = value;
  call.buffered = ItemKind(call.descriptor.id) == ITEM_KIND_BUFFER || bufferBytes.has_value();
  if (call.buffered) {
    // The size goes to the item in bytes while the storage is whole words, rounded up: 10 bytes
    // get 3 words with bufferSize still 10. A size of 0 gives a null buffer.
    const uint32_t size = std::min<uint32_t>(bufferBytes.value_or(kDefaultBufferBytes),
                                             static_cast<uint32_t>(kMaxBufferBytes));
    call.words.assign((size + 3) / 4, 0);
    call.status.bufferSize = size;
    // The status points into call.words, so the vector must not grow or be replaced before the
    // item has been called.
    call.status.buffer = call.words.empty() ? nullptr : call.words.data();
  }
  call.logFrom = VirtualBoard_LogMark();
  Zolin_Get(index, &call.status);
  // A read is followed by a save just as a write is. The second log mark is taken after it, so the
  // range in the answer spans the call and the save.
  call.notSaved = session_.Save();
  call.logTo = VirtualBoard_LogMark();
  KeepTraceBounded();
  return call;
}

ItemCall BoardHost::Set(uint32_t index, const ItemWrite& write) {
  std::lock_guard lock(mutex_);
  ItemCall call;
  Zolin_Describe(index, &call.descriptor);
  call.status.value = write.value;
  call.status.operation = write.operation;
  // A buffer that is present but empty still marks the call as buffered, with size 0 and a null
  // pointer; without one the buffer fields are left as they were.
  if (write.buffer) {
    call.words = *write.buffer;
    call.buffered = true;
    call.status.bufferSize = static_cast<uint32_t>(call.words.size() * 4);
    call.status.buffer = call.words.empty() ? nullptr : call.words.data();
  }
  call.logFrom = VirtualBoard_LogMark();
  Zolin_Set(index, &call.status);
  // What the write changed is on the disk before the answer is given.
  call.notSaved = session_.Save();
  call.logTo = VirtualBoard_LogMark();
  KeepTraceBounded();
  return call;
}

Json BoardHost::Readings() {
  std::lock_guard lock(mutex_);
  const Json sample = SampleJson(readings_);
  Json list = Json::array();
  for (size_t i = 0; i < readings_.size(); ++i) {
    const Reading& r = readings_[i];
    // Relies on SampleJson listing the readings in the order of readings_. The limits go through
    // ReadingValue as well, and every entry carries the time of the one sample.
    Json one = sample["readings"][i];
    one["min"] = ReadingValue(r, r.descriptor.minimum);
    one["max"] = ReadingValue(r, r.descriptor.maximum);
    one["t_ms"] = sample["t_ms"];
    list.push_back(one);
  }
  return list;
}

Json BoardHost::Sample(uint32_t advanceMs) {
  std::lock_guard lock(mutex_);
  // The sample is taken before time moves on, so what is returned belongs to the moment before the
  // advance.
  Json sample = SampleJson(readings_);
  VirtualBoard_AdvanceTime(advanceMs);
  // What the time that passed changed is kept as every change is; nobody waits for this save,
  // so its failure is told on stderr (once for as long as it lasts).
  const auto notSaved = session_.Save();
  if (notSaved && notSaved != lastSampleFailure_) {
    std::cerr << "meridan: the board's state was not saved: " << *notSaved << std::endl;
  }
  // Set after a success too, which clears it, so the same failure is reported again if it comes
  // back later.
  lastSampleFailure_ = notSaved;
  KeepTraceBounded();
  return sample;
}

void BoardHost::KeepTraceBounded() {
  const size_t texts = VirtualBoard_DebugCount();
  // Trims in batches instead of on each call: at 2001 texts the first 1001 are forgotten and 1000
  // stay, and the next trim comes when the count reaches 3002.
  if (texts - forgottenTexts_ > 2 * kKeptDebugTexts) {
    forgottenTexts_ = texts - kKeptDebugTexts;
    VirtualBoard_ForgetDebug(forgottenTexts_);
  }
}

Json BoardHost::Board() {
  std::lock_guard lock(mutex_);
  Json j;
  j["board"] = boardName_;
  j["directory"] = directory_.has_value();
  j["t_ms"] = VirtualBoard_TimeMs();
  j["log_mark"] = VirtualBoard_LogMark();
  j["items"] = Zolin_Count();
  j["readings"] = readings_.size();
  j["summary"] = tools::BoardSummary();
  return j;
}

Json BoardHost::Log(size_t since, size_t limit, const std::string& kind) {
  std::lock_guard lock(mutex_);
  const size_t mark = VirtualBoard_LogMark();
  // With the mark at 50000 and since at 0 the oldest entry shown is 30000. A limit of 200 then
  // tries windows of 200, 800, 3200 and 12800 entries, and last one cut to 20000, which starts at
  // 30000 and ends the search. A since beyond the mark gives an empty window and no entries.
  const size_t oldest = std::max(since, mark > kMaxLogScan ? mark - kMaxLogScan : 0);
  // The latest entries are read first, in a window that grows until it holds `limit` of the
  // kind asked for or reaches the oldest entry that may be shown.
  std::vector<Json> kept;
  for (size_t window = std::max<size_t>(limit, 64);; window *= 4) {
    const size_t from = mark - std::min(window, mark - std::min(oldest, mark));
    kept.clear();
    if (from < mark) {
      for (auto& e : Json::parse(tools::BoardLogJson(from))) {
        if (kind.empty() || e.value("kind", "") == kind) {
          kept.push_back(std::move(e));
        }
      }
    }
    if (kept.size() >= limit || from <= oldest) {
      break;
    }
  }
  // The last window may hold more than was asked for; the surplus is dropped from the front, so
  // the newest entries remain.
  const size_t skip = kept.size() > limit ? kept.size() - limit : 0;
  Json j;
  j["since"] = since;
  j["to"] = mark;
  j["entries"] = Json::array();
  for (size_t i = skip; i < kept.size(); ++i) {
    j["entries"].push_back(std::move(kept[i]));
  }
  return j;
}

Json BoardHost::Firmware() {
  std::lock_guard lock(mutex_);
  return orveflash_tool::BuildDataJson(module_);
}

Json BoardHost::Flash(bool update, std::vector<uint8_t>& capsule, uint32_t caller, uint32_t flags,
                      const std::function<void(const Json&)>& progress) {
  // The lock is held for the whole run, so other calls wait until the flash is over.
  std::lock_guard lock(mutex_);
  *module_.callerId = caller;
  const FlashProgressCallback onProgress = OnProgress;
  const auto callback = reinterpret_cast<uintptr_t>(onProgress);
  // Holds pointers to this call's arguments, so it is cleared before returning. The total stays 0
  // during the check; for the update it is the block count read once the check has passed.
  g_progress = {&progress, &module_, 0};
  Json result;
  size_t mark = VirtualBoard_LogMark();
  const uint32_t checked = module_.checkImage(capsule.data(), callback, flags);
  result["check"] = orveflash_tool::CallJson(module_, checked, mark);
  if (update) {
    result["update"] = nullptr;
    // A capsule that fails the check is not written, and "update" stays null. The log mark is
    // taken anew so that each result covers its own call.
    if (checked == 0) {
      g_progress.total = *module_.blockCount;
      mark = VirtualBoard_LogMark();
      const uint32_t written = module_.updateFirmware(capsule.data(), callback, flags);
      result["update"] = orveflash_tool::CallJson(module_, written, mark);
    }
    if (const auto notSaved = session_.Save()) {
      result["saved"] = false;
      result["save_error"] = *notSaved;
    }
  }
  g_progress = {};
  KeepTraceBounded();
  return result;
}

}  // namespace meridan::serve
