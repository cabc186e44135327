// SPDX-License-Identifier: AGPL-3.0-or-later
#include "storage/StagedFile.h"

#include "locking/Mutex.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The registry of visible temporaries. RemoveStagedTemporaries reads it from signal handlers, so
// it is read and written with lock-free atomics only, and its memory, once there, stays until the
// process ends.
//
// A slot goes Free -> Filling (its owner writes the path) -> Creating (the owner makes the file
// under it) -> Live -> Free. The handler takes a Live slot to Removing, unlinks its path and
// leaves it Removed, which its owner later frees. A handler that finds another thread filling a
// slot or making its file waits for it, so that a file made at that moment is not left behind;
// one that interrupted the owner itself removes what the path may already name. A path is never
// rewritten while a handler may read it: a Removing slot is never freed.
enum SlotState : std::uint64_t { kFree, kFilling, kCreating, kLive, kRemoving, kRemoved };

// Each slot's word holds its state and the kernel thread id of its owner, which a handler
// compares with its own.
constexpr std::uint64_t Word(SlotState state, pid_t owner) {
  return static_cast<std::uint64_t>(state) | static_cast<std::uint64_t>(owner) << 8;
}
constexpr SlotState StateOf(std::uint64_t word) {
  return static_cast<SlotState>(word & 0xFF);
}
constexpr pid_t OwnerOf(std::uint64_t word) {
  return static_cast<pid_t>(word >> 8);
}

struct RegistrySlot {
  std::atomic<std::uint64_t> word{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the signal handler needs lock-free state");

// A slot is held by each named temporary from its creation until it is committed or discarded,
// and by an unnamed file for the moment of its commit, while it has a hidden name. A conversion
// stages about one image for each position of its page pipeline's window: the workers plus at
// most 64 more, 320 for the most workers the options allow. Blocks are mapped only when every
// slot before them is taken, so a usual conversion maps one; the 8,192 slots of all 64 leave
// room for a good many conversions at once.
constexpr int kSlotsPerBlock = 128;
constexpr int kMostBlocks = 64;

struct RegistryBlock {
  RegistrySlot slots[kSlotsPerBlock];
};

std::atomic<RegistryBlock*> registryBlocks[kMostBlocks];
Mutex registryGrowth; // only for adding a block, never taken by a handler
std::atomic<bool> stagingEnded{false};

// A new block, mapped and never unmapped: a handler may read it at any moment until the end.
RegistryBlock* MapBlock() {
  void* memory = ::mmap(nullptr, sizeof(RegistryBlock), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : ::new (memory) RegistryBlock;
}

// Block number index, made when it is not there yet; null when no memory is left.
RegistryBlock* BlockAt(int index) {
  RegistryBlock* block = registryBlocks[index].load(std::memory_order_acquire);
  if (block != nullptr)
    return block;
  const MutexLock lock(registryGrowth);
  block = registryBlocks[index].load(std::memory_order_acquire);
  if (block == nullptr) {
    block = MapBlock();
    registryBlocks[index].store(block, std::memory_order_release);
  }
  return block;
}

RegistrySlot& SlotAt(int slot) {
  return registryBlocks[slot / kSlotsPerBlock]
      .load(std::memory_order_acquire)
      ->slots[slot % kSlotsPerBlock];
}

pid_t ThisThread() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The slot now holding path, in the Creating state, or -1 with error set.
int Register(const std::string& path, int& error) {
  if (path.size() >= sizeof(RegistrySlot::path)) {
    error = ENAMETOOLONG;
    return -1;
  }
  const pid_t self = ThisThread();
  for (int b = 0; b < kMostBlocks; ++b) {
    RegistryBlock* block = BlockAt(b);
    if (block == nullptr) {
      break;
    }
    for (int i = 0; i < kSlotsPerBlock; ++i) {
      RegistrySlot& slot = block->slots[i];
      std::uint64_t expected = kFree;
      if (!slot.word.compare_exchange_strong(expected, Word(kFilling, self),
                                             std::memory_order_acquire)) {
        continue;
      }
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.word.store(Word(kCreating, self), std::memory_order_seq_cst);
      // Either this sees the end, or the ending handler sees this slot and waits for it.
      if (stagingEnded.load(std::memory_order_seq_cst)) {
        slot.word.store(kFree, std::memory_order_release);
        error = EINTR;
        return -1;
      }
      return b * kSlotsPerBlock + i;
    }
  }
  error = EMFILE; // as many temporaries are open as the table can hold
  return -1;
}

// After the file was made under the slot's path: false when a handler removed that path
// meanwhile (the file made since must then be removed by its owner).
bool MarkCreated(int slot) {
  std::uint64_t expected = Word(kCreating, ThisThread());
  return SlotAt(slot).word.compare_exchange_strong(expected, Word(kLive, 0),
                                                   std::memory_order_acq_rel);
}

void Unregister(int slot) noexcept {
  std::atomic<std::uint64_t>& word = SlotAt(slot).word;
  for (;;) {
    std::uint64_t current = word.load(std::memory_order_acquire);
    const SlotState state = StateOf(current);
    if (state == kRemoving) {
      ::sched_yield(); // a handler on another thread is unlinking the path
      continue;
    }
    if (state == kFree || word.compare_exchange_strong(current, kFree, std::memory_order_acq_rel)) {
      return;
    }
  }
}

// What the host's name contributes to a temporary's name: letters, digits, dots and dashes.
const std::string& HostTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
      std::snprintf(host, sizeof host, "localhost");
    }
    std::string cleaned;
    for (const char* c = host; *c != '\0' && cleaned.size() < 64; ++c) {
      const bool plain = std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-';
      cleaned += plain ? *c : '_';
    }
    return cleaned;
  }();
  return tag;
}

constexpr char kTemporaryPrefix[] = ".quorvane-";
constexpr char kTemporarySuffix[] = ".tmp";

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

// ".quorvane-<host>-<pid>-<16 hex digits>.tmp": a later run on the same host can tell whether
// the process that made it is still there (see RemoveStaleTemporaries).
std::string HiddenPathIn(const std::string& folder) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(RandomWord()));
  return (fs::path(folder) / (kTemporaryPrefix + HostTag() + tail + kTemporarySuffix)).string();
}

// The process id in a temporary's name, when the name is one of ours from this host.
std::optional<pid_t> MakerOnThisHost(const std::string& name) {
  const std::string_view prefix = kTemporaryPrefix;
  const std::string_view suffix = kTemporarySuffix;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t randomStart = middle.rfind('-');
  if (randomStart == std::string_view::npos || middle.size() - randomStart != 17) {
    return std::nullopt;
  }
  const std::size_t pidStart = middle.rfind('-', randomStart - 1);
  if (pidStart == std::string_view::npos || middle.substr(0, pidStart) != HostTag()) {
    return std::nullopt;
  }
  const std::string_view digits = middle.substr(pidStart + 1, randomStart - pidStart - 1);
  long pid = 0;
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (problem != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

bool IsProcessGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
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
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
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
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      if (!MarkCreated(slot)) {
        // A handler removed the path before the file was made under it.
        ::unlink(path.c_str());
        ::close(fd);
        Unregister(slot);
        slot = -1;
        error = EINTR;
        return -1;
      }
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
    stream_ = ::fdopen(fd_, "w+b"); // "w+" on a descriptor truncates nothing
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
    if (!MarkCreated(slot)) {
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

namespace {

// How long a handler waits for another thread to finish making a temporary: far longer than
// open() takes, short enough for a process that is ending.
constexpr int kCreationWaitMilliseconds = 2000;

// Removes the file of one slot, if it has one; waits for a file being made by another thread.
void RemoveSlotFile(RegistrySlot& slot, pid_t self) noexcept {
  for (int waited = 0;;) {
    std::uint64_t word = slot.word.load(std::memory_order_seq_cst);
    const SlotState state = StateOf(word);
    const bool mine = OwnerOf(word) == self;
    // Creating on this thread: the handler interrupted the owner, whose file may already exist.
    if (state == kLive || (state == kCreating && mine)) {
      if (slot.word.compare_exchange_strong(word, Word(kRemoving, OwnerOf(word)),
                                            std::memory_order_acq_rel)) {
        ::unlink(slot.path);
        slot.word.store(Word(kRemoved, OwnerOf(word)), std::memory_order_release);
        return;
      }
      continue;
    }
    if ((state == kFilling || state == kCreating) && !mine && waited < kCreationWaitMilliseconds) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
      ++waited;
      continue;
    }
    return;
  }
}

void RemoveRegisteredFiles() noexcept {
  const int savedErrno = errno; // the interrupted code may be about to read it
  const pid_t self = ThisThread();
  for (std::atomic<RegistryBlock*>& entry : registryBlocks) {
    RegistryBlock* block = entry.load(std::memory_order_acquire);
    if (block == nullptr) {
      break;
    }
    for (RegistrySlot& slot : block->slots) {
      RemoveSlotFile(slot, self);
    }
  }
  errno = savedErrno;
}

} // namespace

void RemoveStagedTemporaries() noexcept {
  RemoveRegisteredFiles();
}

void RemoveStagedTemporariesForGood() noexcept {
  stagingEnded.store(true, std::memory_order_seq_cst);
  RemoveRegisteredFiles();
}

int RemoveStaleTemporaries(const fs::path& folder) noexcept {
  // Tidying up is a courtesy to the folder and never fails the conversion that asks for it, so
  // the folder is read with readdir, which neither throws nor allocates through operator new.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) {
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    try {
      const std::optional<pid_t> maker = MakerOnThisHost(entry->d_name);
      if (!maker || *maker == ::getpid() || !IsProcessGone(*maker)) {
        continue;
      }
      struct stat status {};
      if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode) && ::unlinkat(::dirfd(listing.get()), entry->d_name, 0) == 0) {
        ++removed;
      }
    } catch (const std::exception&) {
      // No memory for its name: that one stays for a later run.
    }
  }
  return removed;
}

} // namespace quorvane
