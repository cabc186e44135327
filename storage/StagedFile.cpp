#include "StagedFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The registry of visible temporaries. RemoveStagedTemporaries reads it from signal handlers, so
// it is a fixed table in static storage, read and written with lock-free atomics only.
//
// A slot goes Free -> Filling (its owner writes the path) -> Live -> Free. The handler takes a
// Live slot to Removing, unlinks its path and leaves it Removed, which its owner later frees. A
// path is therefore never rewritten while a handler may be reading it: a Removing slot is never
// freed, and only a handler that is still running holds one.
enum SlotState : int { kFree, kFilling, kLive, kRemoving, kRemoved };

// Named temporaries live from their creation until the commit renames them, so a slot is needed
// for each image in flight; this is many times what the workers of two conversions hold.
constexpr int kRegistrySlots = 128;

struct RegistrySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free state");

RegistrySlot stagedTemporaries[kRegistrySlots];

// The slot now holding path, or -1 with error set.
int Register(const std::string& path, int& error) {
  if (path.size() >= sizeof(RegistrySlot::path)) {
    error = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < kRegistrySlots; ++i) {
    RegistrySlot& slot = stagedTemporaries[i];
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  error = EMFILE; // as many temporaries are open as the table holds
  return -1;
}

// False once a signal handler has removed the slot's file.
bool IsStillRegistered(int slot) {
  return stagedTemporaries[slot].state.load(std::memory_order_acquire) == kLive;
}

void Unregister(int slot) noexcept {
  std::atomic<int>& state = stagedTemporaries[slot].state;
  for (const int from : {kLive, kRemoved}) {
    int expected = from;
    if (state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
      return;
    }
  }
}

std::uint64_t MixBits(std::uint64_t word) {
  word ^= word >> 30;
  word *= 0xbf58476d1ce4e5b9ULL;
  word ^= word >> 27;
  word *= 0x94d049bb133111ebULL;
  return word ^ (word >> 31);
}

// Names only need to be hard to guess and unlikely to meet: O_EXCL and linkat's EEXIST catch any
// name that is taken, and another is tried.
std::uint64_t RandomWord() {
  std::uint64_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) {
    return word;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return MixBits(static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL ^
                 static_cast<std::uint64_t>(now.tv_nsec) ^
                 (static_cast<std::uint64_t>(::getpid()) << 40) ^
                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)));
}

std::string HiddenPathIn(const std::string& folder) {
  char name[40];
  std::snprintf(name, sizeof name, ".quorvane-%016llx.tmp",
                static_cast<unsigned long long>(RandomWord()));
  return (fs::path(folder) / name).string();
}

constexpr int kNameAttempts = 100;

struct ProcPath {
  char text[40];
};

ProcPath ProcPathOf(int fd) {
  ProcPath path{};
  std::snprintf(path.text, sizeof path.text, "/proc/self/fd/%d", fd);
  return path;
}

bool IsUnnamedFileMissing(int error) {
  // EISDIR: a kernel that predates O_TMPFILE sees only its O_DIRECTORY part.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// An unnamed file in folder, or -1. error stays 0 when the file system has no unnamed files or
// they could not be linked later (no /proc), so that a named temporary is the next thing to try.
int OpenUnnamedIn(const std::string& folder, int& error) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (!IsUnnamedFileMissing(errno)) {
      error = errno;
    }
    return -1;
  }
  struct stat link {};
  if (::fstatat(AT_FDCWD, ProcPathOf(fd).text, &link, AT_SYMLINK_NOFOLLOW) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new hidden file in folder, registered in slot before it exists so that no moment passes in
// which a signal would leave it behind. Returns the descriptor, or -1 with error set.
int OpenNamedIn(const std::string& folder, std::string& path, int& slot, int& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = HiddenPathIn(folder);
    slot = Register(path, error);
    if (slot < 0) {
      return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      return fd;
    }
    error = errno;
    Unregister(slot);
    slot = -1;
    if (error != EEXIST) {
      return -1;
    }
  }
  return -1;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

StagedFile StagedFile::Create(const fs::path& folder, StagedFileOptions options) {
  StagedFile file;
  std::error_code absoluteError;
  const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, absoluteError);
  if (absoluteError) {
    file.error_ = absoluteError.value();
    return file;
  }
  file.folder_ = absolute.string();
  if (options.allowUnnamed) {
    file.fd_ = OpenUnnamedIn(file.folder_, file.error_);
    if (file.fd_ >= 0 || file.error_ != 0) {
      return file;
    }
  }
  file.fd_ = OpenNamedIn(file.folder_, file.temporaryPath_, file.registrySlot_, file.error_);
  if (file.fd_ < 0) {
    file.temporaryPath_.clear();
  } else {
    file.error_ = 0;
    if (!IsStillRegistered(file.registrySlot_)) {
      file.Fail(EINTR); // a handler removed the name before the file was made under it
    }
  }
  return file;
}

StagedFile::~StagedFile() {
  Discard();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stream_(std::exchange(other.stream_, nullptr)),
      folder_(std::move(other.folder_)), temporaryPath_(std::move(other.temporaryPath_)),
      registrySlot_(std::exchange(other.registrySlot_, -1)), error_(other.error_) {
  other.temporaryPath_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::exchange(other.fd_, -1);
    stream_ = std::exchange(other.stream_, nullptr);
    folder_ = std::move(other.folder_);
    temporaryPath_ = std::move(other.temporaryPath_);
    other.temporaryPath_.clear();
    registrySlot_ = std::exchange(other.registrySlot_, -1);
    error_ = other.error_;
  }
  return *this;
}

std::FILE* StagedFile::Stream() {
  if (stream_ == nullptr) {
    if (!IsOpen()) {
      error_ = error_ != 0 ? error_ : EBADF; // why Create failed, if it did
      return nullptr;
    }
    stream_ = ::fdopen(fd_, "wb");
    if (stream_ == nullptr) {
      error_ = errno;
    }
  }
  return stream_;
}

bool StagedFile::Commit(const fs::path& finalPath, CommitOptions options) {
  if (!IsOpen()) {
    return Fail(error_ != 0 ? error_ : EBADF);
  }
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0) {
      return Fail(errno);
    }
    if (std::ferror(stream_)) {
      return Fail(EIO); // an earlier write failed; its errno is gone
    }
  }
  if (options.syncData && ::fsync(fd_) != 0) {
    return Fail(errno);
  }
  const std::string target = finalPath.string();
  if (!(IsVisible() ? CommitNamed(target) : CommitUnnamed(target))) {
    return false;
  }
  if (options.syncFolder) {
    // The file already has its name: a folder that cannot be synced changes nothing of that.
    SyncFolder(finalPath.parent_path());
  }
  return true;
}

bool StagedFile::CommitNamed(const std::string& finalPath) {
  if (!CloseFile()) {
    return Fail(errno);
  }
  if (::rename(temporaryPath_.c_str(), finalPath.c_str()) != 0) {
    return Fail(errno);
  }
  Unregister(registrySlot_);
  registrySlot_ = -1;
  temporaryPath_.clear();
  error_ = 0;
  return true;
}

// An unnamed file gets a hidden name first: linkat cannot replace an existing file, rename can.
bool StagedFile::CommitUnnamed(const std::string& finalPath) {
  const ProcPath source = ProcPathOf(fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string link = HiddenPathIn(folder_);
    int error = 0;
    const int slot = Register(link, error);
    if (slot < 0) {
      return Fail(error);
    }
    if (::linkat(AT_FDCWD, source.text, AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      Unregister(slot);
      if (error == EEXIST) {
        continue;
      }
      return Fail(error);
    }
    temporaryPath_ = std::move(link);
    registrySlot_ = slot;
    if (!IsStillRegistered(slot)) {
      return Fail(EINTR); // a handler removed the name before the link was made
    }
    return CommitNamed(finalPath);
  }
  return Fail(EEXIST);
}

bool StagedFile::CloseFile() {
  if (fd_ < 0) {
    return true;
  }
  const int result = stream_ != nullptr ? std::fclose(stream_) : ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  return result == 0;
}

bool StagedFile::Fail(int error) {
  error_ = error;
  Discard();
  return false;
}

void StagedFile::Discard() noexcept {
  CloseFile();
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  if (registrySlot_ >= 0) {
    Unregister(registrySlot_);
    registrySlot_ = -1;
  }
}

void RemoveStagedTemporaries() noexcept {
  const int savedErrno = errno; // the interrupted code may be about to read it
  for (RegistrySlot& slot : stagedTemporaries) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acq_rel)) {
      ::unlink(slot.path);
      slot.state.store(kRemoved, std::memory_order_release);
    }
  }
  errno = savedErrno;
}
