// Board directory files on Windows: write, flush, replace by MoveFileEx; LockFileEx locks.
#include <windows.h>

#include <cstdio>

#include "board/persist.h"

namespace vboard {

namespace {

// The byte the lock covers: far beyond the holder's description, which stays readable.
constexpr DWORD kLockOffset = 0x40000000;

// Turns a Windows error code into text that can end a longer message, so the system text's final
// line break, spaces and full stop are cut. A code without system text becomes, for example,
// "error 1234".
std::string Reason(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "error %lu", static_cast<unsigned long>(error));
    reason = code;
  }
  return reason;
}

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what, DWORD error) {
  throw SaveError("cannot save " + DisplayPath(file) + ": " + what + ": " + Reason(error));
}

// Owns the open lock file handle. INVALID_HANDLE_VALUE stands for a directory that was opened
// without a lock, and then Held() is false.
class WindowsLock : public DirectoryLock {
 public:
  explicit WindowsLock(HANDLE handle) : handle_(handle) {}
  ~WindowsLock() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      OVERLAPPED at{};
      at.Offset = kLockOffset;
      // The unlocked range must match the locked one exactly: one byte at the same offset.
      UnlockFileEx(handle_, 0, 1, 0, &at);
      CloseHandle(handle_);
    }
  }
  bool Held() const override { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace

// Writes a temporary file beside the target and then renames it over the target, so a failure
// before the rename leaves the old file untouched. Being in the same directory keeps the rename on
// one volume, and the process id keeps two processes from sharing a temporary name.
void WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size) {
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + std::to_string(GetCurrentProcessId());
  const std::string temporaryName = temporary.string();
  HANDLE handle = CreateFileA(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(file, "cannot create " + DisplayPath(temporary), GetLastError());
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool ok = true;
  while (ok && size > 0) {
    // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 MB: 0x280000
    // bytes are written as 0x100000, 0x100000 and 0x80000. A short write counts as a failure.
    const DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    DWORD written = 0;
    ok = WriteFile(handle, bytes, chunk, &written, nullptr) != 0 && written == chunk;
    bytes += chunk;
    size -= chunk;
  }
  // The data is flushed before the rename, so the final name is not given to contents that are
  // still only in the cache.
  ok = ok && FlushFileBuffers(handle) != 0;
  // Read before closing and deleting, since either call may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) {
    DeleteFileA(temporaryName.c_str());
    Fail(file, "cannot write " + DisplayPath(temporary), error);
  }
  if (!MoveFileExA(temporaryName.c_str(), file.string().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileA(temporaryName.c_str());
    Fail(file, "cannot replace it", moveError);
  }
}

// Has three results: a lock object, nullptr with `holder` filled in when another process has the
// directory, or a SaveError for other failures.
std::unique_ptr<DirectoryLock> DirectoryLock::TryAcquire(const std::filesystem::path& directory,
                                                         const std::string& description,
                                                         std::string& holder) {
  const std::string file = (directory / kLockFile).string();
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  bool writable = true;
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Without write access, an existing lock file is opened for reading only. If there is none,
    // none can be created, and the caller gets an object that holds no lock.
    writable = false;
    handle = CreateFileA(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
      return std::make_unique<WindowsLock>(INVALID_HANDLE_VALUE);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw SaveError("cannot lock " + DisplayPath(directory) + ": " +
                    DisplayPath(directory / kLockFile) + ": " + Reason(GetLastError()));
  }
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  // Read-only openers take a shared lock, so several can coexist, but each still conflicts with a
  // writer's exclusive lock.
  const DWORD mode = LOCKFILE_FAIL_IMMEDIATELY | (writable ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(handle, mode, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      char text[256] = {};
      DWORD n = 0;
      SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
      // The holder's text can be read because only the far byte is locked. At most 255 bytes are
      // taken, and an empty or failed read gives "another process".
      holder = ReadFile(handle, text, sizeof text - 1, &n, nullptr) && n > 0 ? std::string(text, n)
                                                                             : "another process";
      CloseHandle(handle);
      return nullptr;
    }
    CloseHandle(handle);
    throw SaveError("cannot lock " + DisplayPath(directory) + ": " + Reason(error));
  }
  // Only the exclusive holder writes its description. The file is cut to zero length first, so a
  // shorter text leaves no tail of the previous one; the locked byte may lie beyond the end of the
  // file.
  if (writable) {
    DWORD written = 0;
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
    WriteFile(handle, description.data(), static_cast<DWORD>(description.size()), &written,
              nullptr);
  }
  // The handle must stay open as long as the lock is wanted, since closing it releases the lock.
  return std::make_unique<WindowsLock>(handle);
}

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

void SleepRealMilliseconds(uint32_t ms) {
  ::Sleep(ms);
}

}  // namespace vboard
