// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"

#include "conversion/ConvertDocument.h"
#include "conversion/MemoryBudget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A folder that looks to CgroupMemoryLimit like the root of a system: its /proc/self files and
// the cgroup files they lead to.
class FakeSystem {
public:
  // The path must not begin with a slash: joined to the folder, an absolute path would replace it
  // and lead to the real system.
  void Write(const std::string& relativePath, const std::string& text) const {
    const fs::path path = folder_ / relativePath;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before Limit reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::optional<std::uint64_t> Limit() const { return CgroupMemoryLimit(folder_.Path()); }

private:
  TemporaryFolder folder_;
};

// The fields in use are the root within the hierarchy, the mount point and, behind the lone
// hyphen, the file system type. Optional fields such as shared:9 may stand before the hyphen, so
// their number is not fixed.
constexpr const char* kUnifiedMount =
    "31 22 0:28 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
// The memory controller has a v1 mount of its own, next to a v2 mount. The ext4, tmpfs and cpu
// lines must be passed over, and the memory mount is known by its last field.
constexpr const char* kHybridMounts =
    "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct LimitCase {
  const char* name;
  // Pairs of path and text, the paths relative to the fake root.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::uint64_t> limit;
};

TEST(MemoryBudget, CgroupLimitIsTheTightestOnTheWayToTheRoot) {
  // In the first case the group's path is appended to the mount point and followed upwards. The
  // max entries set no limit, so the 734003200 of pod1 is the result. Where the mount shows a
  // subtree, such as /docker/c1, that part is taken off the group's path first. A space in a mount
  // point is written as the octal escape \040.
  const LimitCase cases[] = {
      {"v2, a parent's limit binds its child",
       {{"proc/self/cgroup", "0::/kubepods/pod1/box\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/kubepods/pod1/box/memory.max", "max\n"},
        {"sys/fs/cgroup/kubepods/pod1/memory.max", "734003200\n"},
        {"sys/fs/cgroup/kubepods/memory.max", "max\n"}},
       734003200},
      {"v2, the own group tighter than its parent",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/b/memory.max", "300000000\n"},
        {"sys/fs/cgroup/a/memory.max", "900000000\n"}},
       300000000},
      {"v2 in a namespace: the group is the mount's root",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"v2 without any limit",
       {{"proc/self/cgroup", "0::/user.slice/session-1.scope\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       std::nullopt},
      {"v1 mounted at the container's own group",
       {{"proc/self/cgroup", "12:pids:/docker/c1\n4:memory:/docker/c1\n0::/\n"},
        {"proc/self/mountinfo", "35 31 0:32 /docker/c1 /sys/fs/cgroup/memory rw - cgroup cgroup "
                                "rw,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"}},
       512 * kMiB},
      {"v1 without a limit shows a huge number",
       {{"proc/self/cgroup", "4:memory:/\n"},
        {"proc/self/mountinfo", kHybridMounts},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       std::nullopt},
      {"hybrid: the tighter of v1 and v2",
       {{"proc/self/cgroup", "4:memory:/job/7\n0::/job/7\n"},
        {"proc/self/mountinfo", kHybridMounts},
        {"sys/fs/cgroup/memory/job/7/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "800000000\n"},
        {"sys/fs/cgroup/unified/job/7/memory.max", "900000000\n"}},
       800000000},
      {"controllers shared by one v1 hierarchy; a mount point with a space",
       {{"proc/self/cgroup", "3:cpu,memory:/g\n"},
        {"proc/self/mountinfo", "35 31 0:32 / /cg\\040v1 rw - cgroup cgroup rw,cpu,memory\n"},
        {"cg v1/g/memory.limit_in_bytes", "268435456"}},
       256 * kMiB},
      {"a group outside what the mount shows reads the mount point",
       {{"proc/self/cgroup", "0::/../../elsewhere\n"},
        {"proc/self/mountinfo", "31 22 0:28 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", "700000000\n"}},
       700000000},
      {"no cgroup files at all", {}, std::nullopt},
      {"unreadable limit files are no limit",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kUnifiedMount},
        {"sys/fs/cgroup/a/memory.max", "lots\n"}},
       std::nullopt},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no file of an earlier case can supply a limit.
    const FakeSystem system;
    for (const auto& [path, text] : c.files)
      system.Write(path, text);
    EXPECT_EQ(system.Limit(), c.limit);
  }
}

TEST(MemoryBudget, LimitFileValues) {
  EXPECT_EQ(ParseCgroupLimit("734003200\n"), 734003200U);
  EXPECT_EQ(ParseCgroupLimit("4096"), 4096U);
  EXPECT_EQ(ParseCgroupLimit("max\n"), std::nullopt);
  // This is 2^63 - 4096, the number v1 shows when no limit is set. The next value does not even
  // fit 64 bits. Both must count as no limit, as must negative and empty text.
  EXPECT_EQ(ParseCgroupLimit("9223372036854771712\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupLimit("99999999999999999999999\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupLimit("-1\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupLimit(""), std::nullopt);
}

TEST(MemoryBudget, QuarterOfTheMachineAndHalfOfTheGroup) {
  struct Case {
    std::uint64_t physical;
    std::optional<std::uint64_t> cgroup;
    std::uint64_t budget;
  };
  // Without a group the budget is a quarter of the memory, held between 256 MiB and 4 GiB: 24 GiB
  // would give 6 and is cut to 4, while 512 MiB would give 128 MiB and is raised. An unknown size,
  // 0, gets the lower bound. Half of the group's limit then caps the result and may go below that
  // bound: 200 MiB gives 100.
  for (const Case& c : {
           Case{24 * kGiB, std::nullopt, 4 * kGiB},
           Case{8 * kGiB, std::nullopt, 2 * kGiB},
           Case{512 * kMiB, std::nullopt, 256 * kMiB},
           Case{0, std::nullopt, 256 * kMiB},
           Case{24 * kGiB, 700'000'000, 350'000'000},
           Case{24 * kGiB, 200 * kMiB, 100 * kMiB},
           Case{2 * kGiB, 4 * kGiB, 512 * kMiB},
           Case{0, 300 * kMiB, 150 * kMiB},
       }) {
    // The 0 for a missing group appears in the trace text only; the call below receives the
    // optional itself.
    SCOPED_TRACE(std::to_string(c.physical) + " " + std::to_string(c.cgroup.value_or(0)));
    EXPECT_EQ(EngineMemoryBudget(c.physical, c.cgroup), c.budget);
  }
}

// The default that every conversion starts from obeys the limits of the machine it runs on.
TEST(MemoryBudget, DefaultFollowsThisMachine) {
  const std::optional<std::uint64_t> cgroup = CgroupMemoryLimit();
  const std::size_t budget = DefaultEngineMemoryLimit();
  // The machine's real limits are unknown here, so the test checks bounds instead of a value.
  EXPECT_LE(budget, 4 * kGiB);
  // The lower bound of 256 MiB can be expected only without a group, because half of a small
  // group's limit may be less.
  if (cgroup)
    EXPECT_LE(budget, *cgroup / 2);
  else
    EXPECT_GE(budget, 256 * kMiB);
}

} // namespace
