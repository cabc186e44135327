#include "SettingsTestUtil.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool RunningAsRoot() {
  return ::geteuid() == 0;
} // permissions do not stop root

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

const SettingsValues kExample{u"C:\\Docs", u"c:\\temp", 1, 2};

TEST(SettingsFile, SaveThenLoadRestoresAllValues) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  const SettingsValues written{u"/home/u/R&D", u"/tmp/out \"1\"", -1, 3};
  SaveSettingsFile(path, written);
  SettingsValues read;
  ASSERT_TRUE(LoadSettingsFile(path, read));
  EXPECT_EQ(read.lastDir, written.lastDir);
  EXPECT_EQ(read.outputDir, written.outputDir);
  EXPECT_EQ(read.imageFormat, -1);
  EXPECT_EQ(read.imageQuality, 3);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});
}

TEST(SettingsFile, SaveWritesTheExactBytesAndReplacesLongerFile) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  WriteBytes(path, std::string(5000, 'x'));
  const mode_t oldMask = ::umask(022);
  SaveSettingsFile(path, kExample);
  ::umask(oldMask);
  EXPECT_EQ(ReadBytes(path), EncodeSettingsFile(kExample));
  EXPECT_EQ(fs::file_size(path), 216u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(SettingsFile, SaveCreatesTheConfigurationFolder) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "config" / "QuorvanePDFImage" / "settings.xml";
  SaveSettingsFile(path, kExample);
  EXPECT_EQ(ReadBytes(path), EncodeSettingsFile(kExample));
}

TEST(SettingsFile, FailedSaveLeavesTargetAndFolderAsTheyWere) {
  const ScratchFolder folder;
  // A folder where the file should be: the rename fails, and the temporary must go again.
  const fs::path occupied = folder.Path() / "settings.xml";
  fs::create_directory(occupied);
  WriteBytes(occupied / "inside", "keep");
  SaveSettingsFile(occupied, kExample);
  EXPECT_TRUE(fs::is_directory(occupied));
  EXPECT_EQ(ReadBytes(occupied / "inside"), "keep");
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});

  // A parent that is a file: nothing can be created at all.
  WriteBytes(folder.Path() / "plain", "file");
  SaveSettingsFile(folder.Path() / "plain" / "settings.xml", kExample);
  EXPECT_EQ(ReadBytes(folder.Path() / "plain"), "file");
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"plain", "settings.xml"}));
}

// Caps the size of any file this process writes, as a full disk would, for the object's life.
class ScopedFileSizeLimit {
public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN); // a write past the cap then fails with EFBIG
    rlimit capped = old_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST(SettingsFile, WriteFailingMidwayKeepsExistingFile) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  const std::string old = EncodeSettingsFile({u"/old", u"/old", 0, 0});
  WriteBytes(path, old);
  {
    const ScopedFileSizeLimit full(100); // the new file needs 216 bytes
    SaveSettingsFile(path, kExample);
  }
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});
}

TEST(SettingsFile, UnwritableFolderKeepsExistingFile) {
  if (RunningAsRoot()) {
    GTEST_SKIP() << "folder permissions do not bind root";
  }
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  const std::string old = EncodeSettingsFile({u"/old", u"/old", 0, 0});
  WriteBytes(path, old);
  fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  SaveSettingsFile(path, kExample);
  fs::permissions(folder.Path(), fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});
}

TEST(SettingsFile, LoadRefusesWhatIsNoSettingsFile) {
  const ScratchFolder folder;
  SettingsValues values{u"kept", u"kept", 5, 6};
  EXPECT_FALSE(LoadSettingsFile(folder.Path() / "missing.xml", values));
  EXPECT_FALSE(LoadSettingsFile(folder.Path(), values)); // a folder

  // Far beyond any settings file, even though it begins like one.
  const fs::path huge = folder.Path() / "huge.xml";
  WriteBytes(huge, EncodeSettingsFile(kExample));
  fs::resize_file(huge, kMaxSettingsFileSize + 1);
  EXPECT_FALSE(LoadSettingsFile(huge, values));

  const fs::path eightBit = folder.Path() / "ascii.xml";
  WriteBytes(eightBit, "<?xml version=\"1.0\"?>\r\n<Settings imageFormat=\"1\"/>\r\n");
  EXPECT_FALSE(LoadSettingsFile(eightBit, values));

  EXPECT_EQ(values.lastDir, u"kept");
  EXPECT_EQ(values.imageFormat, 5);

  const fs::path padded = folder.Path() / "padded.xml";
  WriteBytes(padded, EncodeSettingsFile(kExample));
  fs::resize_file(padded, kMaxSettingsFileSize); // zeros after the text end it
  EXPECT_TRUE(LoadSettingsFile(padded, values));
  EXPECT_EQ(values.lastDir, kExample.lastDir);
}

TEST(SettingsFile, PathBesideWritableExecutableFolder) {
  const ScratchFolder exe;
  const ScratchFolder config;
  EXPECT_EQ(ChooseSettingsPath(exe.Path(), config.Path()), exe.Path() / "settings.xml");
}

TEST(SettingsFile, PathInConfigurationFolderWhenExecutableFolderIsUnusable) {
  const ScratchFolder config;
  const fs::path expected = config.Path() / "QuorvanePDFImage" / "settings.xml";
  EXPECT_EQ(ChooseSettingsPath(config.Path() / "no-such-folder", config.Path()), expected);
  EXPECT_EQ(ChooseSettingsPath({}, config.Path()), expected);

  if (RunningAsRoot()) {
    GTEST_SKIP() << "folder permissions do not bind root";
  }
  const ScratchFolder exe;
  fs::permissions(exe.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(ChooseSettingsPath(exe.Path(), config.Path()), expected);
}

TEST(SettingsFile, PathBesideReadOnlyExecutableFolderThatHoldsTheFile) {
  const ScratchFolder exe;
  const ScratchFolder config;
  WriteBytes(exe.Path() / "settings.xml", EncodeSettingsFile(kExample));
  fs::permissions(exe.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(ChooseSettingsPath(exe.Path(), config.Path()), exe.Path() / "settings.xml");
}

TEST(SettingsFile, UserConfigHomeFollowsXdgThenHome) {
  const ScopedEnvironment home("HOME", "/home/tester");
  {
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", "/custom/config");
    EXPECT_EQ(UserConfigHome(), fs::path("/custom/config"));
  }
  for (const char* ignored : {"", "relative/config"}) {
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(UserConfigHome(), fs::path("/home/tester/.config")) << ignored;
  }
  const ScopedEnvironment xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(UserConfigHome(), fs::path("/home/tester/.config"));
}

TEST(SettingsFile, GetSettingsPathNamesSettingsXml) {
  const fs::path path = GetSettingsPath();
  EXPECT_EQ(path.filename(), "settings.xml");
  EXPECT_TRUE(path.is_absolute()) << path;
}

} // namespace
