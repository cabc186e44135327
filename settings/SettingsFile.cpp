// SPDX-License-Identifier: AGPL-3.0-or-later
// Where settings.xml lives, and reading and replacing it on disk.

#include "settings/Settings.h"

#include "storage/FileDescriptor.h"
#include "storage/StagedFile.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;

namespace fs = std::filesystem;

namespace {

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
  if (!file.IsOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > limit) {
    return false;
  }
  bytes.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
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

// Creates the folders of path that are missing, each private to the user as configuration folders
// should be. A folder that cannot be made is left for the save to report.
void CreateMissingFolders(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::exists(folder, error) || folder.parent_path() == folder) {
    return;
  }
  CreateMissingFolders(folder.parent_path());
  ::mkdir(folder.c_str(), S_IRWXU);
}

// The time the file at path was last written, or nothing when path names no file.
std::optional<fs::file_time_type> LastWritten(const fs::path& path) {
  std::error_code error;
  if (path.empty() || !fs::is_regular_file(path, error)) {
    return std::nullopt;
  }
  const fs::file_time_type time = fs::last_write_time(path, error);
  return error ? std::nullopt : std::optional(time);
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

bool IsInstalledExecutableFolder(const fs::path& exeFolder) {
  if (exeFolder.empty()) {
    return false;
  }
  std::error_code error;
  return fs::exists(exeFolder.parent_path() / "share" / "applications" / kInstalledDesktopEntry,
                    error);
}

SettingsPlaces SettingsPlacesFor(const fs::path& exeFolder, const fs::path& configHome) {
  SettingsPlaces places;
  if (!exeFolder.empty() && !IsInstalledExecutableFolder(exeFolder)) {
    places.besideExecutable = exeFolder / kSettingsFileName;
  }
  if (!configHome.empty()) {
    places.perUser = configHome / kSettingsFolderName / kSettingsFileName;
  }
  return places;
}

SettingsPlaces DefaultSettingsPlaces() {
  return SettingsPlacesFor(ExecutableFolder(), UserConfigHome());
}

bool CanReplaceSettingsFileAt(const fs::path& path) {
  if (path.empty()) {
    return false;
  }
  // A save renames a new file over the old one, which needs the folder's permission and not the
  // file's. Whatever else stops the save there makes it fall back to the per-user file.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code error;
  return fs::is_directory(folder, error) &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

fs::path PreferredSettingsPath(const SettingsPlaces& places) {
  if (!places.besideExecutable.empty() &&
      (places.perUser.empty() || CanReplaceSettingsFileAt(places.besideExecutable))) {
    return places.besideExecutable;
  }
  return places.perUser;
}

fs::path ChooseSettingsPath(const fs::path& exeFolder, const fs::path& configHome) {
  return PreferredSettingsPath(SettingsPlacesFor(exeFolder, configHome));
}

fs::path GetSettingsPath() {
  return PreferredSettingsPath(DefaultSettingsPlaces());
}

void ReplaceOutOfRangeChoices(SettingsValues& values) {
  if (values.imageFormat < 0 || values.imageFormat >= kImageFormatChoices) {
    values.imageFormat = kDefaultImageFormat;
  }
  if (values.imageQuality < 0 || values.imageQuality >= kImageQualityChoices) {
    values.imageQuality = kDefaultImageQuality;
  }
  if (values.colourMode < 0 || values.colourMode >= kColourModeChoices) {
    values.colourMode = kDefaultColourMode;
  }
}

bool LoadSettingsFile(const fs::path& path, SettingsValues& values) {
  std::string bytes;
  if (!ReadSmallRegularFile(path, kMaxSettingsFileSize, bytes) ||
      !ParseSettingsBytes(bytes, values)) {
    return false;
  }
  ReplaceOutOfRangeChoices(values);
  return true;
}

bool SaveSettingsFile(const fs::path& path, const SettingsValues& values) {
  const std::string bytes = EncodeSettingsFile(values);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  CreateMissingFolders(folder); // the per-user folder may not exist yet
  StagedFile file = StagedFile::Create(folder);
  return file.IsOpen() && WriteAll(file.Descriptor(), bytes) &&
         file.Commit(path, {.syncData = true, .syncFolder = true});
}

bool LoadSettingsValues(const SettingsPlaces& places, SettingsValues& values) {
  // The preferred file first, unless the other one was written later: a save that could not be
  // made in the preferred place went to the other.
  fs::path first = PreferredSettingsPath(places);
  fs::path second = first == places.perUser ? places.besideExecutable : places.perUser;
  const std::optional<fs::file_time_type> firstWritten = LastWritten(first);
  const std::optional<fs::file_time_type> secondWritten = LastWritten(second);
  if (secondWritten && (!firstWritten || *secondWritten > *firstWritten)) {
    std::swap(first, second);
  }
  for (const fs::path& path : {first, second}) {
    if (!path.empty() && LoadSettingsFile(path, values)) {
      return true;
    }
  }
  return false;
}

bool SaveSettingsValues(const SettingsPlaces& places, const SettingsValues& values) {
  const fs::path preferred = PreferredSettingsPath(places);
  if (!preferred.empty() && SaveSettingsFile(preferred, values)) {
    return true;
  }
  return preferred != places.perUser && !places.perUser.empty() &&
         SaveSettingsFile(places.perUser, values);
}
