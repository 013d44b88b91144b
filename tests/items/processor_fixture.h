// The overclocking chains built on a fresh plug-in over a board made from the default profile
// and a patch of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/events.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "tests/core/registered_ids.h"
#include "tests/items/board_state.h"

class ProcessorTest : public ::testing::Test {
 protected:
  ~ProcessorTest() override {
    if (board) {
      EXPECT_EQ(board->OpenMappingCount(), 0u) << "a mapping was left open";
    }
    ResetPluginState();
    Zolin_Forget();
  }

  // A board of the default profile with `patch` merged over it, made active; nothing built.
  void Boot(const std::string& patch = "{}") {
    guard.reset();
    board = std::make_unique<vboard::Board>(vboard::Profile::Parse(patch, "test profile"));
    guard.emplace(*board);
    ResetPluginState();
    Zolin_Forget();
  }
  // The same, with both overclocking chains built.
  void Build(const std::string& patch = "{}") {
    Boot(patch);
    RunGroupChain(OverclockingChain);
    RunGroupChain(OcProfileChain);
  }

  size_t Mark() const { return board->Log().Mark(); }
  std::vector<vboard::Event> Mailbox(size_t mark) const {
    return board->Log().Events(mark, "oc_mailbox");
  }
  std::vector<vboard::Event> Variables(size_t mark) const {
    return board->Log().Events(mark, "variables");
  }
  // Accesses of one kind to one MSR since a mark.
  template <class MsrAccess>
  size_t Count(size_t mark, uint32_t msr) const {
    size_t n = 0;
    for (const vboard::Access& a : board->Log().Since(mark)) {
      const auto* access = a.As<MsrAccess>();
      n += access && access->msr == msr;
    }
    return n;
  }
  // The writes to one MSR since a mark, in order.
  std::vector<uint64_t> MsrWrites(size_t mark, uint32_t msr) const {
    std::vector<uint64_t> out;
    for (const vboard::Access& a : board->Log().Since(mark)) {
      if (const auto* w = a.As<vboard::logged::MsrWrite>(); w && w->msr == msr) {
        out.push_back(w->value);
      }
    }
    return out;
  }
  bool Registered(ItemId id) {
    const std::vector<uint32_t> ids = RegisteredItemIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  ItemDescriptor Describe(uint32_t slot) {
    ItemDescriptor d{};
    ItemInSlot(slot)->GetInfo(&d);
    return d;
  }

  std::unique_ptr<vboard::Board> board;
  std::optional<vboard::ActiveBoardGuard> guard;
};

// A mailbox command as the processor model records it.
inline vboard::Event Command(uint32_t command, uint32_t domain, uint32_t data,
                             uint32_t completion = 0, uint32_t answer = 0,
                             const char* outcome = "served") {
  return vboard::Event{"oc_mailbox",
                       "command",
                       {{"command", command},
                        {"domain", domain},
                        {"param", 0},
                        {"data", data},
                        {"completion", completion},
                        {"answer", answer},
                        {"outcome", outcome}}};
}
