// Boards on which no variable request reaches the firmware, as overrides of the default
// profile, for the item groups that read and write variables themselves: the DSDT without the
// mailbox's name, the mailbox's page unmappable, and an FADT whose SMI command port is 0.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "board/board.h"
#include "tests/items/lock_window.h"

struct UnreachableBoard {
  const char* name;
  const char* overrides;
};

inline constexpr UnreachableBoard kUnreachableBoards[] = {
    {"no RAMB in the DSDT", R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})"},
    {"mailbox unmappable",
     R"({"memory": {"map_failures": [{"base": "0x7EF08000", "size": "0x10"}]}})"},
    {"SMI command port 0", R"({"acpi": {"fadt": {"smi_cmd": 0}}})"},
};

// Runs check(overrides) once per board, under its name.
template <class Check>
void OnEveryUnreachableBoard(Check check) {
  for (const UnreachableBoard& board : kUnreachableBoards) {
    SCOPED_TRACE(board.name);
    check(std::string(board.overrides));
  }
}

// From `mark` on the firmware served no variable request, and the plug-in took the ACPI global
// lock at most `windows` times and gave each back.
inline ::testing::AssertionResult NothingReachedAndLockGivenBack(vboard::Board& board, size_t mark,
                                                                 size_t windows) {
  if (const auto requests = board.Log().Events(mark, "variables"); !requests.empty()) {
    return ::testing::AssertionFailure() << requests.size() << " variable requests were served";
  }
  const lock_window::LockTrace trace = lock_window::Trace(board, mark);
  if (!trace.faults.empty()) {
    return ::testing::AssertionFailure() << trace.faults.front();
  }
  if (trace.Open()) {
    return ::testing::AssertionFailure() << "the plug-in still holds the lock";
  }
  if (trace.windows.size() != windows) {
    return ::testing::AssertionFailure()
           << "the lock was taken " << trace.windows.size() << " times, not " << windows;
  }
  return ::testing::AssertionSuccess();
}
