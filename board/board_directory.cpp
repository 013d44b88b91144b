#include "board/board_directory.h"

#include <cstdio>
#include <vector>

#include "board/profile.h"

namespace vboard {

namespace {

void Notice(const OpenOptions& options, const std::string& text) {
  if (options.notice) {
    options.notice(text);
  } else {
    // "meridan set" speaks as "meridan".
    const std::string tool = options.client.substr(0, options.client.find(' '));
    std::fprintf(stderr, "%s: %s\n", tool.c_str(), text.c_str());
    std::fflush(stderr);
  }
}

// Takes the board directory's lock, waiting (bounded) for a process that holds it.
std::unique_ptr<DirectoryLock> LockDirectory(const std::filesystem::path& directory,
                                             const OpenOptions& options) {
  const std::string description =
      "pid " + std::to_string(CurrentProcessId()) + " (" + options.client + ")";
  constexpr uint32_t kPollMs = 20;
  uint32_t waited = 0;
  for (;;) {
    std::string holder;
    if (auto lock = DirectoryLock::TryAcquire(directory, description, holder)) {
      return lock;
    }
    if (waited >= options.lockWaitMs) {
      throw SaveError("board directory " + DisplayPath(directory) + " is in use by " + holder +
                      "; gave up after " + std::to_string(options.lockWaitMs) + " ms");
    }
    if (waited == 0) {
      Notice(options, "board directory " + DisplayPath(directory) + " is in use by " + holder +
                          "; waiting up to " + std::to_string(options.lockWaitMs) + " ms");
    }
    SleepRealMilliseconds(kPollMs);
    waited += kPollMs;
  }
}

// A process killed while saving leaves its temporary file; the file it replaces is whole.
void RemoveStaleTemporaries(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
      stale.push_back(entry.path());
    }
  }
  for (const fs::path& file : stale) {
    fs::remove(file, ec);
  }
}

}  // namespace

std::unique_ptr<DirectoryLock> PrepareBoardDirectory(const std::filesystem::path& p,
                                                     const OpenOptions& options) {
  namespace fs = std::filesystem;
  const std::string shown = DisplayPath(p);
  std::error_code ec;
  const bool exists = fs::exists(p, ec);
  const fs::path profileFile = p / kProfileFile;
  // The lock and a board.json another process is creating right now are not "other files".
  auto holdsOtherFiles = [&p] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(p, error)) {
      const std::string name = entry.path().filename().string();
      if (name != kLockFile && name.rfind("board.json.tmp-", 0) != 0) {
        return true;
      }
    }
    return false;
  };
  // A process creating the directory writes board.json before any other file, so other files
  // seen while board.json is still missing after the listing belong to something else.
  if (exists && !fs::exists(profileFile, ec) && holdsOtherFiles() && !fs::exists(profileFile, ec)) {
    throw ProfileError(shown +
                       ": a folder with other files and no board.json is not a board "
                       "directory (give a new or empty folder to create one)");
  }
  if (!exists) {
    fs::create_directories(p, ec);
    if (ec) {
      throw SaveError(shown + ": cannot create the board directory: " + ec.message());
    }
  }
  std::unique_ptr<DirectoryLock> lock = LockDirectory(p, options);
  if (lock->Held()) {
    RemoveStaleTemporaries(p);
  }
  if (!fs::exists(profileFile, ec)) {
    Notice(options, "creating board directory " + shown + " from the built-in default profile");
    WriteFileAtomically(profileFile, std::string(DefaultProfileText()) + "\n");
  }
  return lock;
}

}  // namespace vboard
