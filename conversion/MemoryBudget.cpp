// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/MemoryBudget.h"

#include "conversion/ConversionTypes.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;
constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
// cgroup v1 shows "no limit" as the largest page count times the page size, near 2^63; no real
// limit comes anywhere near 2^60 bytes.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 60;

// A cgroup hierarchy as mounted: the group shown at the mount point, and where that is.
struct CgroupMount {
  std::string root;
  fs::path mountPoint;
};

// The mounts of the hierarchies that can limit memory: the v2 one, and v1's memory controller.
struct CgroupMounts {
  std::optional<CgroupMount> unified;
  std::optional<CgroupMount> memory;
};

// The process's own group in each of those hierarchies, as /proc/self/cgroup names it.
struct OwnGroups {
  std::optional<std::string> unified;
  std::optional<std::string> memory;
};

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open())
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return text.str();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

// mountinfo writes a space, a tab, a line break and a backslash in a path as \ and three octal
// digits.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool Contains(const std::vector<std::string_view>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// Fields of a mountinfo line: id, parent, device, root, mount point, options, optional fields
// ended by "-", then file system type, source and the file system's own options.
CgroupMounts ReadCgroupMounts(const std::string& mountInfo, const fs::path& root) {
  CgroupMounts mounts;
  std::istringstream lines(mountInfo);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::ranges::find(fields, std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
      continue;
    const std::string_view type = dash[1];
    const CgroupMount mount{Unescaped(fields[3]),
                            root / fs::path(Unescaped(fields[4])).relative_path()};
    if (type == "cgroup2" && !mounts.unified)
      mounts.unified = mount;
    else if (type == "cgroup" && !mounts.memory && Contains(Split(dash[3], ','), "memory"))
      mounts.memory = mount;
  }
  return mounts;
}

// Lines of /proc/self/cgroup: hierarchy id, controllers (empty for v2), the group's path.
OwnGroups ReadOwnGroups(const std::string& cgroupFile) {
  OwnGroups groups;
  std::istringstream lines(cgroupFile);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second =
        first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos)
      continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty())
      groups.unified = std::move(path);
    else if (Contains(Split(controllers, ','), "memory"))
      groups.memory = std::move(path);
  }
  return groups;
}

// The folder of group in mount: the group's path below the mount's root, under the mount point.
// A group outside what the mount shows (a container that sees only its own part of the tree)
// is taken to be the mount point itself.
fs::path GroupFolder(const CgroupMount& mount, const std::string& group) {
  const fs::path relative = fs::path(group).lexically_relative(mount.root);
  if (relative.empty() || relative == "." || *relative.begin() == "..")
    return mount.mountPoint;
  return (mount.mountPoint / relative).lexically_normal();
}

std::optional<std::uint64_t> Tighter(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
  if (a && b)
    return std::min(*a, *b);
  return a ? a : b;
}

// The tightest limit in file limitName of the group at folder and of each group above it, up to
// and including the mount point.
std::optional<std::uint64_t> TightestUpTo(const CgroupMount& mount, const fs::path& folder,
                                          const char* limitName) {
  std::optional<std::uint64_t> tightest;
  fs::path at = folder;
  while (true) {
    if (const auto text = ReadSmallFile(at / limitName))
      tightest = Tighter(tightest, ParseCgroupLimit(*text));
    if (at == mount.mountPoint || !at.has_relative_path() || at.parent_path() == at)
      return tightest;
    at = at.parent_path();
  }
}

} // namespace

std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value >= kNoLimitFrom)
    return std::nullopt;
  return value;
}

std::optional<std::uint64_t> CgroupMemoryLimit(const fs::path& root) {
  const auto cgroupFile = ReadSmallFile(root / "proc/self/cgroup");
  const auto mountInfo = ReadSmallFile(root / "proc/self/mountinfo");
  if (!cgroupFile || !mountInfo)
    return std::nullopt;
  const CgroupMounts mounts = ReadCgroupMounts(*mountInfo, root);
  const OwnGroups groups = ReadOwnGroups(*cgroupFile);
  std::optional<std::uint64_t> limit;
  if (mounts.unified && groups.unified)
    limit =
        TightestUpTo(*mounts.unified, GroupFolder(*mounts.unified, *groups.unified), "memory.max");
  if (mounts.memory && groups.memory)
    limit = Tighter(limit, TightestUpTo(*mounts.memory, GroupFolder(*mounts.memory, *groups.memory),
                                        "memory.limit_in_bytes"));
  return limit;
}

std::size_t EngineMemoryBudget(std::uint64_t physicalBytes,
                               std::optional<std::uint64_t> cgroupLimit) {
  std::uint64_t budget =
      physicalBytes == 0 ? kFloor : std::clamp(physicalBytes / 4, kFloor, kCeiling);
  if (cgroupLimit)
    budget = std::min(budget, *cgroupLimit / 2);
  return static_cast<std::size_t>(budget);
}

std::size_t DefaultEngineMemoryLimit() {
  // Read once: the limits hardly change while the program runs, and every ConvertOptions asks.
  static const std::size_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical =
        pages > 0 && pageSize > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
            : 0;
    return EngineMemoryBudget(physical, CgroupMemoryLimit());
  }();
  return budget;
}

} // namespace quorvane
