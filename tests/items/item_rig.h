// A fresh plug-in over a board made from the default profile with a patch, and the expected
// forms of what the board records for the items of groups 0x0B to 0x13.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/events.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "tests/core/registered_ids.h"

// Builds a board from a patched profile, puts the plug-in's process-wide state back to its load
// state and runs the requested group chains on it, so items can be driven by slot. A test takes a
// log mark, calls Get or Set, then compares what the board logged since that mark with events
// built by VariableRead or VariableWrite. The GUID and name strings serve as the expected text in
// those events.
inline constexpr const char* kSetupGuidText = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
inline constexpr const char* kOcmrGuidText = "A3A3B874-7636-4182-BA1E-F52C584494E3";
inline constexpr const char* kCpuSetupGuidText = "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32";
inline constexpr const char* kPchSetupGuidText = "4570B7F1-ADE8-4943-8DC3-406472842384";
inline constexpr const char* kSaSetupGuidText = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4";
inline constexpr const char* kGlobalGuidText = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
inline constexpr const char* kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
inline constexpr const char* kOcmrAp = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";

// The default profile with `patch` merged over it (JSON merge patch).
inline vboard::Profile PatchedProfile(const nlohmann::json& patch) {
  vboard::Profile profile = vboard::Profile::Default();
  // A merge patch merges objects key by key, removes a key whose patch value is null and replaces
  // arrays whole, so a patch that changes one array element must repeat the others.
  profile.Json().merge_patch(patch);
  return profile;
}

// One variable request as the firmware records it.
inline vboard::Event VariableEvent(const std::string& command, const std::string& name,
                                   const std::string& guid, uint32_t offset, uint32_t width,
                                   uint32_t value, const std::string& outcome = "served") {
  // An outcome other than "served" has to be passed here directly, since VariableRead and
  // VariableWrite leave the default in place.
  return vboard::Event{"variables",
                       "request",
                       {{"command", command},
                        {"name", name},
                        {"guid", guid},
                        {"offset", offset},
                        {"width", width},
                        {"value", value},
                        {"outcome", outcome}}};
}
inline vboard::Event VariableRead(const std::string& name, const std::string& guid, uint32_t offset,
                                  uint32_t width, uint32_t value) {
  return VariableEvent("read", name, guid, offset, width, value);
}
inline vboard::Event VariableWrite(const std::string& name, const std::string& guid,
                                   uint32_t offset, uint32_t width, uint32_t value) {
  return VariableEvent("write", name, guid, offset, width, value);
}

// The plug-in's globals, pool and table at their load state, a board from `patch` active, and
// the chains given built on it.
class ItemRig {
 public:
  explicit ItemRig(const nlohmann::json& patch = nlohmann::json::object(),
                   std::initializer_list<GroupChainFn> chains = {})
      : board(PatchedProfile(patch)), guard(board) {
    // Both resets come before the chains: the state outlives a test, and resetting afterwards
    // would drop the items just built.
    ResetPluginState();
    Zolin_Forget();
    for (GroupChainFn chain : chains) {
      RunGroupChain(chain);
    }
  }
  // A copy's guard would not refer to the copy's own board, and its destructor would reset the
  // plug-in under the original.
  ItemRig(const ItemRig&) = delete;
  ItemRig& operator=(const ItemRig&) = delete;
  // The body runs before the members are destroyed, so the board is still there for the mapping
  // check. EXPECT lets the resets run even when that check fails.
  virtual ~ItemRig() {
    EXPECT_EQ(board.OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
    Zolin_Forget();
  }

  std::vector<vboard::Event> VariableEvents(size_t mark) {
    return board.Log().Events(mark, "variables");
  }
  // Values written to one MSR since a mark, in order.
  std::vector<uint64_t> MsrWrites(size_t mark, uint32_t msr) {
    std::vector<uint64_t> out;
    for (const vboard::Access& a : board.Log().Since(mark)) {
      // As gives null for an access of another kind. Repeated values are kept: writing 5 twice
      // yields {5, 5}.
      if (const auto* w = a.As<vboard::logged::MsrWrite>(); w && w->msr == msr) {
        out.push_back(w->value);
      }
    }
    return out;
  }
  size_t MsrReads(size_t mark, uint32_t msr) {
    size_t n = 0;
    for (const vboard::Access& a : board.Log().Since(mark)) {
      if (const auto* r = a.As<vboard::logged::MsrRead>(); r && r->msr == msr) {
        ++n;
      }
    }
    return n;
  }
  static std::vector<uint32_t> RegisteredIds() { return RegisteredItemIds(); }
  static ItemStatus Get(uint32_t slot) {
    ItemStatus status{};
    // Preset so that an item which gives up without answering shows as pending.
    status.status = STATUS_PENDING;
    SlotGetItem(slot, &status);
    return status;
  }
  static ItemStatus Set(uint32_t slot, uint32_t value, uint32_t operation = OPERATION_APPLY) {
    ItemStatus status{};
    status.status = STATUS_PENDING;
    status.value = value;
    status.operation = operation;
    SlotSetItem(slot, &status);
    return status;
  }

  // Declared before the guard, so it is built first and destroyed last; swapping the two would
  // hand the guard an unconstructed board.
  vboard::Board board;
  vboard::ActiveBoardGuard guard;
};

class ItemRigTest : public ::testing::Test, public ItemRig {
 protected:
  explicit ItemRigTest(const nlohmann::json& patch = nlohmann::json::object(),
                       std::initializer_list<GroupChainFn> chains = {})
      : ItemRig(patch, chains) {}
};
