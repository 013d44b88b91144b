// TREL.dll under Wine: the driver functions reach the virtual board that the control interface
// opened. A byte written to the SMI command port reads back (the port latches the last command),
// a page of board RAM is mapped, written, released, and found again by a second mapping, and the
// register block and progress record cross the DLL boundary in this width's argument form.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/control.h"
#include "host/common/board_client.h"
#include "platform/driver.h"
#include "tests/windows/check.h"

using wintest::Check;

namespace {
FlashProgressRecord g_progress;
int g_progressCalls = 0;
void OnProgress(const FlashProgressRecord* record) {
  g_progress = *record;
  ++g_progressCalls;
}
}  // namespace

int main() {
  Check(VirtualBoard_Open(nullptr) == 0,
        "the built-in default board opens: " + tools::BoardError());
  const size_t mark = VirtualBoard_LogMark();

  SetPortVal(0xB2, 0xA5, 1);
  uint32_t value = 0x12345600;
  GetPortVal(0xB2, &value, 1);
  Check(value == 0x123456A5, "a byte read fills only the low byte with the latched command");

  DriverHandle handle = 0;
  auto* page = static_cast<uint8_t*>(MapPhysToLin(0x1000, 0x1000, &handle));
  Check(page != nullptr, "a page of low RAM maps");
  if (page) {
    for (unsigned i = 0; i < 0x1000; ++i) {
      page[i] = static_cast<uint8_t>(i * 7);
    }
    UnmapPhysicalMemory(handle, page);
  }
  DriverHandle again = 0;
  auto* view = static_cast<uint8_t*>(MapPhysToLin(0x1800, 0x10, &again));
  Check(view != nullptr, "a second mapping inside the same page maps");
  if (view) {
    Check(
        view[0] == static_cast<uint8_t>(0x800 * 7) && view[0xF] == static_cast<uint8_t>(0x80F * 7),
        "the second mapping sees what the first wrote");
    UnmapPhysicalMemory(again, view);
  }

  // The driver calls in the board's access log, in order.
  const auto log = nlohmann::json::parse(tools::BoardLogJson(mark));
  std::vector<std::string> kinds;
  for (const auto& entry : log) {
    const std::string kind = entry.value("kind", "");
    if (kind == "port-write" || kind == "port-read" || kind == "map" || kind == "unmap") {
      kinds.push_back(kind);
    }
  }
  const std::vector<std::string> expected = {"port-write", "port-read", "map",
                                             "unmap",      "map",       "unmap"};
  Check(kinds == expected, "access log order: " + log.dump());

  // The two calls whose record travels by value in 32-bit processes and by address in 64-bit
  // ones: the register block reaches the board whole, and the progress record reaches the
  // caller's callback whole.
  const size_t recordsMark = VirtualBoard_LogMark();
  SetPortValReg(0xB2, 0x5B, 1, PassRegisterBlock(RegisterBlock{{1, 2, 3, 4, 5, 6, 0x70000007}}));
  const FlashProgressRecord record{0x7ED00000, 0x10000, 0x1000, 0xCAFE, 0x21};
  SEG32_CALLBACK(reinterpret_cast<uintptr_t>(&OnProgress), PassProgressRecord(record));
  Check(g_progressCalls == 1 && std::memcmp(&g_progress, &record, sizeof record) == 0,
        "the progress callback received the record");
  const auto records = nlohmann::json::parse(tools::BoardLogJson(recordsMark));
  bool registersSeen = false;
  for (const auto& entry : records) {
    if (entry.value("kind", "") == "port-write" &&
        entry.value("detail", "") == "regs 1 2 3 4 5 6 70000007") {
      registersSeen = true;
    }
  }
  Check(registersSeen, "the register block reached the board: " + records.dump());

  VirtualBoard_Close();
  return wintest::Finish("trel_smoke");
}
