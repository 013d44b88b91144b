// A board directory: the folder a board keeps its profile (board.json) and its persistent state
// in. Opening one creates it when it is missing, refuses a folder that holds something else,
// takes its lock against other processes (waiting, bounded, for one that holds it) and removes
// what a process killed while saving left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "board/persist.h"

namespace vboard {

// The profile file inside a board directory.
constexpr const char* kProfileFile = "board.json";

struct OpenOptions {
  // Who opens the board ("meridan set"): named in the lock file and in notices.
  std::string client = "vboard";
  // How long to wait for another process that holds the board directory (real time).
  uint32_t lockWaitMs = 30000;
  // Where notices go (creating a directory, waiting for a lock); stderr when not set.
  std::function<void(const std::string&)> notice;
};

// Makes `directory` ready to build a board from: created when missing (with a notice), locked,
// cleaned of stale temporary files, and given a board.json from the built-in default profile
// when it has none. Returns the lock, which the board holds while it lives. Throws
// ProfileError for a folder that is not a board directory, SaveError when the directory cannot
// be created, locked or given its profile.
std::unique_ptr<DirectoryLock> PrepareBoardDirectory(const std::filesystem::path& directory,
                                                     const OpenOptions& options);

}  // namespace vboard
