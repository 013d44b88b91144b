// Keeping a board directory's files safe: whole-file replacement, so that a reader or a process
// killed at any moment sees the old content or the new one and never a part; and one writer at
// a time, so that two tools on one board directory never lose each other's writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vboard {

// A file of the board directory could not be saved; the message names the file.
class SaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path as messages show it: one separator style ('/') whatever the platform joined.
std::string DisplayPath(const std::filesystem::path& path);

// Replaces `file` with `size` bytes: written to a temporary file in the same directory,
// flushed to the disk, renamed over the old file, and the directory synced. Throws SaveError
// naming the file; the old content is left as it was.
void WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size);
void WriteFileAtomically(const std::filesystem::path& file, const std::string& text);

// The board directory's lock file.
constexpr const char* kLockFile = "board.lock";

// An exclusive lock on a board directory, held across processes until destroyed (or the
// process ends). The holder's description ("pid 4242 meridan shell") is kept in the lock file
// so that a process that waits can name who it waits for.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // One attempt: the lock, or null when another process holds it (with its description in
  // `holder`). A read-only directory without a lock file cannot be written by anyone; it is
  // opened unlocked (the result says so with Held() == false). Throws SaveError on other
  // failures.
  static std::unique_ptr<DirectoryLock> TryAcquire(const std::filesystem::path& directory,
                                                   const std::string& description,
                                                   std::string& holder);
  virtual bool Held() const = 0;
};

// The process id for lock descriptions.
uint32_t CurrentProcessId();
// Sleeps for real time (waiting for another process, never board time).
void SleepRealMilliseconds(uint32_t ms);

}  // namespace vboard
