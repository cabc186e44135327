// Where settings.xml lives, and reading and replacing it on disk.

#include "Settings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Owns one POSIX file descriptor; closes it once.
class FileDescriptor {
public:
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd; }
  bool IsOpen() const { return fd >= 0; }
  // Closes now and reports whether the last buffered write reached the file.
  bool Close() {
    const int closing = fd;
    fd = -1;
    return ::close(closing) == 0;
  }

private:
  int fd;
};

bool IsWritableFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

fs::path ExecutableFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : executable.parent_path();
}

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

// Reads at most limit + 1 bytes, so that a file beyond the limit is recognised without reading it.
bool ReadSmallRegularFile(const fs::path& path, std::uintmax_t limit, std::string& bytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file.IsOpen() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > limit) {
    return false;
  }
  bytes.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    bytes.append(chunk, static_cast<size_t>(got));
    if (bytes.size() > limit) {
      return false; // the file grew while it was read
    }
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Creates a new file beside target under a name nobody else holds. The mode 0644 goes through the
// umask as for any file the user creates.
FileDescriptor CreateTemporaryBeside(const fs::path& target, fs::path& temporary) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".tmp-";
    for (int i = 0; i < 6; ++i) {
      suffix += kLetters[pick(random)];
    }
    temporary = target;
    temporary += suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd >= 0 || errno != EEXIST) {
      return FileDescriptor(fd);
    }
  }
  return FileDescriptor(-1);
}

void SyncFolder(const fs::path& folder) {
  FileDescriptor directory(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.IsOpen()) {
    ::fsync(directory.Get());
  }
}

// Replaces target by a file holding exactly bytes, or leaves it as it was: the bytes go to a
// temporary file that is flushed to disk and then renamed over the target in one step.
bool ReplaceFileAtomically(const fs::path& target, std::string_view bytes) {
  fs::path temporary;
  FileDescriptor file = CreateTemporaryBeside(target, temporary);
  if (!file.IsOpen()) {
    return false;
  }
  const bool complete = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
  if (!file.Close() || !complete || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(target.parent_path());
  return true;
}

} // namespace

fs::path UserConfigHome() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    const fs::path configured(config);
    if (configured.is_absolute()) {
      return configured;
    }
  }
  const fs::path home = HomeFolder();
  return home.empty() ? fs::path{} : home / ".config";
}

fs::path ChooseSettingsPath(const fs::path& exeFolder, const fs::path& configHome) {
  if (!exeFolder.empty()) {
    const fs::path beside = exeFolder / kSettingsFileName;
    std::error_code error;
    if (IsWritableFolder(exeFolder) || fs::exists(beside, error) || configHome.empty()) {
      return beside;
    }
  }
  return configHome / kSettingsFolderName / kSettingsFileName;
}

fs::path GetSettingsPath() {
  return ChooseSettingsPath(ExecutableFolder(), UserConfigHome());
}

bool LoadSettingsFile(const fs::path& path, SettingsValues& values) {
  std::string bytes;
  return ReadSmallRegularFile(path, kMaxSettingsFileSize, bytes) &&
         ParseSettingsBytes(bytes, values);
}

void SaveSettingsFile(const fs::path& path, const SettingsValues& values) {
  const std::string bytes = EncodeSettingsFile(values);
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error); // the per-user folder may not exist yet
  }
  ReplaceFileAtomically(path, bytes);
}
