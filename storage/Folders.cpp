// SPDX-License-Identifier: AGPL-3.0-or-later
#include "storage/Folders.h"

#include "storage/FileDescriptor.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

bool MakeFoldersBeneath(const fs::path& base, const fs::path& relative, int& error) {
  if (relative.is_absolute()) {
    error = EINVAL;
    return false;
  }
  // Replaced by each folder made or found in turn; FileDescriptor cannot be assigned.
  std::optional<FileDescriptor> folder;
  folder.emplace(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder->IsOpen()) {
    error = errno;
    return false;
  }
  for (const fs::path& part : relative) {
    if (part == ".")
      continue;
    if (part.empty() || part == "..") {
      error = EINVAL;
      return false;
    }
    if (::mkdirat(folder->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
    // O_NOFOLLOW: a link put where a folder was expected, made by anyone, is not gone through.
    const int next = ::openat(folder->get(), part.c_str(), kFolderFlags);
    if (next < 0) {
      error = errno;
      return false;
    }
    folder.emplace(next);
  }
  error = 0;
  return true;
}

} // namespace quorvane
