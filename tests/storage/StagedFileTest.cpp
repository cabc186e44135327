// SPDX-License-Identifier: AGPL-3.0-or-later
#include "storage/StagedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvane;

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed with everything in it.
class Folder {
public:
  Folder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("quorvane-storage-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Every entry's name, hidden ones too, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  fs::path path_;
};

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteThrough(StagedFile& file, const std::string& text) {
  std::FILE* stream = file.Stream();
  return stream != nullptr && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool IsTemporaryName(const std::string& name) {
  // The host and the process that made it, so that a later run can tell a stale one.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::regex pattern(R"(\.quorvane-[A-Za-z0-9._-]+-)" + std::to_string(::getpid()) +
                           R"(-[0-9a-f]{16}\.tmp)");
  return std::regex_match(name, pattern) && name.find(host) != std::string::npos;
}

// Both ways a file is staged: unnamed where the file system has it, and the named fallback.
struct Mode {
  const char* name;
  StagedFileOptions options;
};
const Mode kModes[] = {{"unnamed where possible", {true}}, {"named temporary", {false}}};

// What the folder must show while a file is staged in it: nothing new for an unnamed file, one
// hidden temporary otherwise.
void ExpectStagedEntries(const Folder& folder, const StagedFile& file,
                         std::vector<std::string> before) {
  if (file.IsVisible()) {
    const fs::path temporary(file.TemporaryPath());
    EXPECT_EQ(temporary.parent_path(), folder.Path());
    EXPECT_TRUE(IsTemporaryName(temporary.filename().string())) << temporary;
    before.push_back(temporary.filename().string());
    std::sort(before.begin(), before.end());
  }
  EXPECT_EQ(folder.Entries(), before);
}

TEST(StagedFile, storage_committed_content_appears_only_under_the_final_name) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Folder folder;
    WriteText(folder / "page.png", std::string(5000, 'o')); // longer than what replaces it
    WriteText(folder / ".hidden", "keep");
    const std::vector<std::string> before = folder.Entries();

    const mode_t oldMask = ::umask(027);
    StagedFile file = StagedFile::Create(folder.Path(), mode.options);
    ::umask(oldMask);
    ASSERT_TRUE(file.IsOpen()) << std::strerror(file.Error());
    if (!mode.options.allowUnnamed) {
      EXPECT_TRUE(file.IsVisible());
    }
    ASSERT_TRUE(WriteThrough(file, "new image"));
    ExpectStagedEntries(folder, file, before);
    EXPECT_EQ(ReadText(folder / "page.png"), std::string(5000, 'o'));

    ASSERT_TRUE(file.Commit(folder / "page.png")) << std::strerror(file.Error());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Error(), 0);
    EXPECT_EQ(folder.Entries(), before);
    EXPECT_EQ(ReadText(folder / "page.png"), "new image");
    EXPECT_EQ(fs::status(folder / "page.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new name, written through the descriptor and synced on the way.
    StagedFile second = StagedFile::Create(folder.Path(), mode.options);
    ASSERT_TRUE(second.IsOpen());
    ASSERT_EQ(::write(second.Descriptor(), "abc", 3), 3);
    ASSERT_TRUE(second.Commit(folder / "next.xml", {.syncData = true, .syncFolder = true}));
    EXPECT_EQ(ReadText(folder / "next.xml"), "abc");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{".hidden", "next.xml", "page.png"}));
  }
}

TEST(StagedFile, storage_discarded_or_destroyed_file_leaves_the_folder_as_it_was) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Folder folder;
    WriteText(folder / "page.png", "old");
    WriteText(folder / ".quorvane-0000000000000000.tmp", "not ours to remove");
    const std::vector<std::string> before = folder.Entries();
    {
      StagedFile destroyed = StagedFile::Create(folder.Path(), mode.options);
      ASSERT_TRUE(destroyed.IsOpen());
      ASSERT_TRUE(WriteThrough(destroyed, std::string(100000, 'x')));
      ExpectStagedEntries(folder, destroyed, before);
    }
    EXPECT_EQ(folder.Entries(), before);

    StagedFile discarded = StagedFile::Create(folder.Path(), mode.options);
    ASSERT_TRUE(discarded.IsOpen());
    ASSERT_TRUE(WriteThrough(discarded, "x"));
    StagedFile movedTo = std::move(discarded); // the move hands the file over, not a copy
    ExpectStagedEntries(folder, movedTo, before);
    movedTo.Discard();
    EXPECT_FALSE(movedTo.IsOpen());
    EXPECT_FALSE(movedTo.Commit(folder / "page.png"));
    EXPECT_EQ(folder.Entries(), before);
    EXPECT_EQ(ReadText(folder / "page.png"), "old");
  }
}

TEST(StagedFile, storage_failed_commits_leave_the_final_name_and_no_temporary) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Folder folder;
    // The final name is a folder with something in it: the rename cannot replace it.
    fs::create_directories(folder / "page.png" / "inside");
    const std::vector<std::string> before = folder.Entries();
    StagedFile file = StagedFile::Create(folder.Path(), mode.options);
    ASSERT_TRUE(WriteThrough(file, "image"));
    EXPECT_FALSE(file.Commit(folder / "page.png"));
    EXPECT_EQ(file.Error(), EISDIR) << std::strerror(file.Error());
    EXPECT_TRUE(fs::is_directory(folder / "page.png" / "inside"));
    EXPECT_EQ(folder.Entries(), before);

    // The folder goes away between the writing and the commit.
    const fs::path removed = folder / "removed";
    fs::create_directory(removed);
    StagedFile orphan = StagedFile::Create(removed, mode.options);
    ASSERT_TRUE(orphan.IsOpen());
    ASSERT_TRUE(WriteThrough(orphan, "image"));
    fs::remove_all(removed);
    EXPECT_FALSE(orphan.Commit(removed / "page.png"));
    EXPECT_EQ(orphan.Error(), ENOENT) << std::strerror(orphan.Error());
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(folder.Entries(), before);
  }
}

TEST(StagedFile, storage_create_reports_why_it_failed) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Folder folder;
    const StagedFile missing = StagedFile::Create(folder / "missing", mode.options);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Error(), ENOENT);

    WriteText(folder / "plain", "a file, not a folder");
    const StagedFile inFile = StagedFile::Create(folder / "plain", mode.options);
    EXPECT_FALSE(inFile.IsOpen());
    EXPECT_EQ(inFile.Error(), ENOTDIR);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"plain"});
  }
}

TEST(StagedFile, storage_remove_staged_temporaries_deletes_named_temporaries) {
  const Folder folder;
  const Folder other;
  WriteText(folder / "page.png", "old");
  StagedFile first = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
  StagedFile second = StagedFile::Create(other.Path(), {.allowUnnamed = false});
  ASSERT_TRUE(first.IsVisible());
  ASSERT_TRUE(second.IsVisible());
  ASSERT_TRUE(WriteThrough(first, "image"));
  ASSERT_EQ(folder.Entries().size(), 2u);

  RemoveStagedTemporaries();
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.png"});
  EXPECT_TRUE(other.Entries().empty());

  // A temporary removed under its owner cannot be committed, and the old file stays.
  EXPECT_FALSE(first.Commit(folder / "page.png"));
  EXPECT_EQ(first.Error(), ENOENT);
  EXPECT_EQ(ReadText(folder / "page.png"), "old");
  second.Discard();

  // Files staged afterwards are registered and committed as usual.
  StagedFile later = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
  ASSERT_TRUE(WriteThrough(later, "new"));
  ASSERT_TRUE(later.Commit(folder / "page.png"));
  EXPECT_EQ(ReadText(folder / "page.png"), "new");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.png"});
}

// As many named temporaries as a page pipeline of 256 workers holds at once, and more: the
// registry that lets a handler remove them grows instead of refusing them.
TEST(StagedFile, storage_named_temporaries_of_a_wide_window_are_all_registered) {
  constexpr std::size_t kFiles = 400;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kFiles + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kFiles + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < kFiles + 64) {
    GTEST_SKIP() << "too few file descriptors allowed here";
  }
  const Folder folder;
  std::vector<StagedFile> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    StagedFile file = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
    ASSERT_TRUE(file.IsOpen()) << i << ": " << std::strerror(file.Error());
    files.push_back(std::move(file));
  }
  EXPECT_EQ(folder.Entries().size(), kFiles);

  // A freed place is used again, and the handler's sweep reaches every one of them.
  files.pop_back();
  StagedFile again = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
  EXPECT_TRUE(again.IsOpen());
  RemoveStagedTemporaries();
  EXPECT_TRUE(folder.Entries().empty());
}

// A process of this host that is gone: a child that has already been waited for.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string HostTag() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string tag;
  for (const char* c = host; *c != '\0' && tag.size() < 64; ++c) {
    tag += std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' ? *c : '_';
  }
  return tag;
}

TEST(StagedFile, storage_stale_temporaries_of_gone_processes_of_this_host_are_removed) {
  const Folder folder;
  const std::string host = HostTag();
  const std::string gone = std::to_string(GonePid());
  const std::string random = "-0123456789abcdef.tmp";
  const std::vector<std::string> kept = {
      ".quorvane-" + host + "-" + std::to_string(::getppid()) + random, // a live process
      ".quorvane-" + host + "x-" + gone + random,                       // another host
      ".quorvane-other-host-" + gone + random,                          // another host
      ".quorvane-0123456789abcdef.tmp", // an older version's: whose it was is unknown
      ".quorvane-" + host + "-" + gone + "-0123.tmp",
      "report_0000.png"};
  for (const std::string& name : kept) {
    WriteText(folder / name, "x");
  }
  WriteText(folder / (".quorvane-" + host + "-" + gone + random), "left by a killed run");
  fs::create_directory(folder / (".quorvane-" + host + "-" + gone + "-fedcba9876543210.tmp"));

  // One made by this process and still in use is not stale either.
  StagedFile mine = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
  ASSERT_TRUE(mine.IsVisible());
  EXPECT_EQ(RemoveStaleTemporaries(folder.Path()), 1);
  std::vector<std::string> expected = kept;
  expected.push_back(".quorvane-" + host + "-" + gone + "-fedcba9876543210.tmp");
  expected.push_back(fs::path(mine.TemporaryPath()).filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Entries(), expected);
  EXPECT_EQ(RemoveStaleTemporaries(folder / "missing"), 0);
}

// Forks a child that stages a file in folder, writes into it, tells the parent whether the file
// is visible, and waits to be ended. A SIGTERM in the child removes its temporaries, as the
// programs' handlers do. Returns the child's pid, or -1; visible is what the child reported.
pid_t StartWriterChild(const fs::path& folder, StagedFileOptions options, bool& visible) {
  int report[2];
  if (::pipe(report) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::signal(SIGTERM, [](int) {
      RemoveStagedTemporaries();
      ::_exit(3);
    });
    StagedFile file = StagedFile::Create(folder, options);
    const std::string block(1 << 20, 'x');
    const bool written = file.IsOpen() && ::write(file.Descriptor(), block.data(), block.size()) ==
                                              static_cast<ssize_t>(block.size());
    const char state = !written ? 'e' : (file.IsVisible() ? 'v' : 'u');
    if (::write(report[1], &state, 1) != 1) {
      ::_exit(2);
    }
    for (;;) {
      ::pause();
    }
  }
  ::close(report[1]);
  char state = 'e';
  const bool reported = child > 0 && ::read(report[0], &state, 1) == 1;
  ::close(report[0]);
  if (child > 0 && (!reported || state == 'e')) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  visible = state == 'v';
  return child;
}

int WaitForSignal(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

TEST(StagedFile, storage_writer_killed_mid_write_leaves_nothing) {
  const Folder folder;
  WriteText(folder / "page.png", "old");
  bool visible = true;
  const pid_t child = StartWriterChild(folder.Path(), {}, visible);
  ASSERT_GT(child, 0);
  if (visible) {
    ::kill(child, SIGKILL);
    WaitForSignal(child);
    GTEST_SKIP() << "the file system of " << folder.Path() << " has no unnamed files (O_TMPFILE)";
  }
  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitForSignal(child), SIGKILL);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.png"});
  EXPECT_EQ(ReadText(folder / "page.png"), "old");
}

TEST(StagedFile, storage_terminated_writer_removes_its_named_temporary) {
  const Folder folder;
  bool visible = false;
  const pid_t child = StartWriterChild(folder.Path(), {.allowUnnamed = false}, visible);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(visible);
  EXPECT_EQ(folder.Entries().size(), 1u);
  ::kill(child, SIGTERM);
  EXPECT_EQ(WaitForSignal(child), -3); // the handler ran and ended the child
  EXPECT_TRUE(folder.Entries().empty());
}

// What SIGKILL leaves on a file system without unnamed files, removed by the next run.
TEST(StagedFile, storage_temporary_of_a_killed_writer_is_removed_later) {
  const Folder folder;
  bool visible = false;
  const pid_t child = StartWriterChild(folder.Path(), {.allowUnnamed = false}, visible);
  ASSERT_GT(child, 0);
  EXPECT_EQ(RemoveStaleTemporaries(folder.Path()), 0) << "its writer is still running";
  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitForSignal(child), SIGKILL);
  ASSERT_EQ(folder.Entries().size(), 1u);
  EXPECT_EQ(RemoveStaleTemporaries(folder.Path()), 1);
  EXPECT_TRUE(folder.Entries().empty());
}

// A handler that ends the process may run while another thread is making a temporary. Whatever
// the moment, the process must end with nothing left, as if the sweep and the end were one step.
TEST(StagedFile, storage_ending_sweep_leaves_nothing_of_a_thread_staging_meanwhile) {
  const Folder folder;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::atomic<int> made{0};
      std::thread writer([&] {
        for (;;) {
          StagedFile file = StagedFile::Create(folder.Path(), {.allowUnnamed = false});
          if (!file.IsOpen()) {
            ::pause(); // refused once the sweep began; the process ends meanwhile
          }
          made.fetch_add(1);
        }
      });
      while (made.load() < 20 + round) {
      }
      RemoveStagedTemporariesForGood();
      ::_exit(3); // no destructor runs: what is not removed now stays
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSignal(child), -3);
    ASSERT_TRUE(folder.Entries().empty()) << "round " << round;
  }
}

} // namespace
