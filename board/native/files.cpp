// Board directory files on POSIX: write, fsync, rename, fsync of the directory; fcntl locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "board/persist.h"

namespace vboard {

namespace {

// The byte the lock covers: far beyond the holder's description, which stays readable.
constexpr off_t kLockOffset = 0x40000000;

std::string Reason(int error) {
  return std::strerror(error);
}

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what, int error) {
  throw SaveError("cannot save " + DisplayPath(file) + ": " + what + ": " + Reason(error));
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at the
  // fifth byte with 6 left.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      // A signal that arrives before any byte is written is not a failure; the same bytes are
      // offered again.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The lock lives as long as this descriptor. fcntl locks belong to the process, so closing any
// other descriptor of the lock file in this process would release it as well.
class PosixLock : public DirectoryLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  bool Held() const override { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

void WriteFileAtomically(const std::filesystem::path& file, const void* data, size_t size) {
  std::filesystem::path temporary = file;
  // The process id keeps two processes that save the same file from sharing a temporary, and the
  // shared directory keeps the rename within one filesystem.
  temporary += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fail(file, "cannot create " + DisplayPath(temporary), errno);
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (!WriteAll(fd, data, size) || ::fsync(fd) != 0) {
    // close and unlink may overwrite errno, so the cause is kept first.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    Fail(file, "cannot write " + DisplayPath(temporary), error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail(file, "cannot write " + DisplayPath(temporary), error);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail(file, "cannot replace it", error);
  }
  // The rename itself is on the disk once the directory is.
  std::filesystem::path directory = file.parent_path();
  // A bare file name has an empty parent path; it lives in the current directory.
  if (directory.empty()) {
    directory = ".";
  }
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already replaced here, so failing to open or sync the directory is not reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::unique_ptr<DirectoryLock> DirectoryLock::TryAcquire(const std::filesystem::path& directory,
                                                         const std::string& description,
                                                         std::string& holder) {
  const std::filesystem::path file = directory / kLockFile;
  bool writable = true;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Without write permission an existing lock file can still be opened for reading, which is
  // enough to notice a writer.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      return std::make_unique<PosixLock>(-1);
    }
  }
  if (fd < 0) {
    throw SaveError("cannot lock " + DisplayPath(directory) + ": " + DisplayPath(file) + ": " +
                    Reason(errno));
  }
  struct flock region {};
  // fcntl grants a write lock only on a descriptor open for writing. Read locks can be shared
  // between processes but conflict with a write lock.
  region.l_type = writable ? F_WRLCK : F_RDLCK;
  region.l_whence = SEEK_SET;
  region.l_start = kLockOffset;
  region.l_len = 1;
  // F_SETLK returns at once instead of waiting; a conflicting lock shows up as EACCES or EAGAIN,
  // depending on the system.
  if (::fcntl(fd, F_SETLK, &region) != 0) {
    const int error = errno;
    if (error == EACCES || error == EAGAIN) {
      char text[256] = {};
      // At most 255 bytes of the description are read; an empty or unreadable one becomes "another
      // process".
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : "another process";
      ::close(fd);
      return nullptr;
    }
    ::close(fd);
    throw SaveError("cannot lock " + DisplayPath(directory) + ": " + Reason(error));
  }
  if (writable) {
    // Who holds it, for whoever waits; the lock itself does not depend on this text.
    if (::ftruncate(fd, 0) == 0) {
      (void)::pwrite(fd, description.data(), description.size(), 0);
    }
  }
  return std::make_unique<PosixLock>(fd);
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(::getpid());
}

void SleepRealMilliseconds(uint32_t ms) {
  // 1500 ms becomes 1 second and 500000000 nanoseconds, keeping the nanosecond part below one
  // second as nanosleep requires.
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in t, so the retry sleeps only the rest.
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace vboard
