// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/fixtures/UnprivilegedChild.h"
#include "tests/settings/SettingsTestUtil.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
  const SettingsValues written{u"/home/u/R&D", u"/tmp/out \"1\"", 2, 3};
  ASSERT_TRUE(SaveSettingsFile(path, written));
  SettingsValues read;
  ASSERT_TRUE(LoadSettingsFile(path, read));
  EXPECT_EQ(read.lastDir, written.lastDir);
  EXPECT_EQ(read.outputDir, written.outputDir);
  EXPECT_EQ(read.imageFormat, 2);
  EXPECT_EQ(read.imageQuality, 3);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});
}

TEST(SettingsFile, SaveWritesTheExactBytesAndReplacesLongerFile) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  WriteBytes(path, std::string(5000, 'x'));
  const mode_t oldMask = ::umask(022);
  EXPECT_TRUE(SaveSettingsFile(path, kExample));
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
  ASSERT_TRUE(SaveSettingsFile(path, kExample));
  EXPECT_EQ(ReadBytes(path), EncodeSettingsFile(kExample));
  for (const fs::path& made : {path.parent_path(), path.parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
}

TEST(SettingsFile, FailedSaveLeavesTargetAndFolderAsTheyWere) {
  const ScratchFolder folder;
  // A folder where the file should be: the rename fails, and the temporary must go again.
  const fs::path occupied = folder.Path() / "settings.xml";
  fs::create_directory(occupied);
  WriteBytes(occupied / "inside", "keep");
  EXPECT_FALSE(SaveSettingsFile(occupied, kExample));
  EXPECT_TRUE(fs::is_directory(occupied));
  EXPECT_EQ(ReadBytes(occupied / "inside"), "keep");
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});

  // A parent that is a file: nothing can be created at all.
  WriteBytes(folder.Path() / "plain", "file");
  EXPECT_FALSE(SaveSettingsFile(folder.Path() / "plain" / "settings.xml", kExample));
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
    EXPECT_FALSE(SaveSettingsFile(path, kExample));
  }
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"settings.xml"});
}

TEST(SettingsFile, UnwritableFolderKeepsExistingFile) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  const std::string old = EncodeSettingsFile({u"/old", u"/old", 0, 0});
  WriteBytes(path, old);
  EXPECT_TRUE(fixtures::RunAsUnprivilegedUser({folder.Path()}, [&] {
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SaveSettingsFile(path, kExample));
    fs::permissions(folder.Path(), fs::perms::owner_all);
  }));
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
  EXPECT_EQ(ChooseSettingsPath(exe.Path(), {}), exe.Path() / "settings.xml");
}

TEST(SettingsFile, PathInConfigurationFolderWhenExecutableFolderIsUnusable) {
  const ScratchFolder config;
  const fs::path expected = config.Path() / "QuorvanePDFImage" / "settings.xml";
  EXPECT_EQ(ChooseSettingsPath(config.Path() / "no-such-folder", config.Path()), expected);
  EXPECT_EQ(ChooseSettingsPath({}, config.Path()), expected);

  // A folder that cannot be written, with or without a settings file in it: a file there could
  // not be replaced, since a save renames a new file over it.
  const ScratchFolder exe;
  const ScratchFolder exeWithFile;
  WriteBytes(exeWithFile.Path() / "settings.xml", EncodeSettingsFile(kExample));
  EXPECT_TRUE(fixtures::RunAsUnprivilegedUser({exe.Path(), exeWithFile.Path()}, [&] {
    for (const ScratchFolder* folder : {&exe, &exeWithFile}) {
      fs::permissions(folder->Path(), fs::perms::owner_read | fs::perms::owner_exec);
      EXPECT_EQ(ChooseSettingsPath(folder->Path(), config.Path()), expected);
      // With no per-user place known, the file beside the executable is all there is.
      EXPECT_EQ(ChooseSettingsPath(folder->Path(), {}), folder->Path() / "settings.xml");
    }
  }));
}

// Sets the time a file was last written to a fixed moment plus offset, so that equal offsets give
// equal times.
void SetWritten(const fs::path& path, std::chrono::seconds offset) {
  static const fs::file_time_type base = fs::file_time_type::clock::now();
  fs::last_write_time(path, base + offset);
}

SettingsValues LoadFrom(const SettingsPlaces& places) {
  SettingsValues values{u"none", u"none", 9, 9};
  EXPECT_TRUE(LoadSettingsValues(places, values));
  return values;
}

TEST(SettingsFile, PlacesAreBesideTheExecutableAndInTheConfigurationHome) {
  const SettingsPlaces places = SettingsPlacesFor("/opt/q/bin", "/home/u/.config");
  EXPECT_EQ(places.besideExecutable, fs::path("/opt/q/bin/settings.xml"));
  EXPECT_EQ(places.perUser, fs::path("/home/u/.config/QuorvanePDFImage/settings.xml"));
  EXPECT_TRUE(SettingsPlacesFor({}, {}).besideExecutable.empty());
  EXPECT_TRUE(SettingsPlacesFor({}, {}).perUser.empty());

  const SettingsPlaces mine = DefaultSettingsPlaces();
  EXPECT_EQ(mine.besideExecutable.filename(), "settings.xml");
  EXPECT_EQ(mine.perUser.parent_path().filename(), "QuorvanePDFImage");
}

TEST(SettingsFile, WritableExecutableFolderKeepsTheSettingsBesideIt) {
  const ScratchFolder exe;
  const ScratchFolder config;
  const SettingsPlaces places = SettingsPlacesFor(exe.Path(), config.Path());
  ASSERT_TRUE(SaveSettingsValues(places, kExample));
  EXPECT_EQ(ReadBytes(places.besideExecutable), EncodeSettingsFile(kExample));
  EXPECT_TRUE(Entries(config.Path()).empty()); // no per-user file, not even its folder
  EXPECT_EQ(LoadFrom(places).lastDir, kExample.lastDir);

  SettingsValues nothing;
  EXPECT_FALSE(LoadSettingsValues(SettingsPlacesFor(config.Path(), config.Path()), nothing));
}

// An installed program (its bin folder beside share/applications with the program's desktop entry)
// keeps its settings per user, even where its folder could be written, as by root.
TEST(SettingsFile, InstalledExecutableNeverWritesBesideItself) {
  const ScratchFolder prefix;
  const ScratchFolder config;
  const fs::path bin = prefix.Path() / "bin";
  fs::create_directories(bin);
  fs::create_directories(prefix.Path() / "share" / "applications");
  EXPECT_FALSE(IsInstalledExecutableFolder(bin));
  EXPECT_FALSE(SettingsPlacesFor(bin, config.Path()).besideExecutable.empty());

  WriteBytes(prefix.Path() / "share" / "applications" / std::string(kInstalledDesktopEntry), "");
  EXPECT_TRUE(IsInstalledExecutableFolder(bin));
  const SettingsPlaces places = SettingsPlacesFor(bin, config.Path());
  EXPECT_TRUE(places.besideExecutable.empty());
  ASSERT_TRUE(SaveSettingsValues(places, kExample));
  EXPECT_TRUE(Entries(bin).empty());
  EXPECT_EQ(ReadBytes(places.perUser), EncodeSettingsFile(kExample));
  EXPECT_EQ(LoadFrom(places).outputDir, kExample.outputDir);
}

// The file beside the executable is in a folder this user cannot write: it is read as long as it
// is all there is, and every save goes to the per-user file, which is read from then on.
TEST(SettingsFile, ReadOnlyExecutableFolderSavesAndLoadsThePerUserFile) {
  const ScratchFolder exe;
  const ScratchFolder config;
  const SettingsPlaces places = SettingsPlacesFor(exe.Path(), config.Path());
  const SettingsValues shipped{u"/shipped", u"/shipped", 1, 0};
  WriteBytes(places.besideExecutable, EncodeSettingsFile(shipped));
  SetWritten(places.besideExecutable, -std::chrono::hours(1));
  EXPECT_TRUE(fixtures::RunAsUnprivilegedUser({exe.Path(), config.Path()}, [&] {
    fs::permissions(exe.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(PreferredSettingsPath(places), places.perUser);
    EXPECT_EQ(LoadFrom(places).lastDir, u"/shipped");

    EXPECT_TRUE(SaveSettingsValues(places, kExample));
    EXPECT_EQ(ReadBytes(places.perUser), EncodeSettingsFile(kExample));
    EXPECT_EQ(ReadBytes(places.besideExecutable), EncodeSettingsFile(shipped));
    EXPECT_EQ(LoadFrom(places).lastDir, kExample.lastDir);
  }));
}

// A save that cannot be made beside the executable, although its folder is writable, goes to the
// per-user file; the next start reads that one.
TEST(SettingsFile, FailedSaveBesideTheExecutableFallsBackToThePerUserFile) {
  const ScratchFolder exe;
  const ScratchFolder config;
  const SettingsPlaces places = SettingsPlacesFor(exe.Path(), config.Path());
  fs::create_directory(places.besideExecutable); // the rename cannot replace a folder
  ASSERT_EQ(PreferredSettingsPath(places), places.besideExecutable);
  ASSERT_TRUE(SaveSettingsValues(places, kExample));
  EXPECT_TRUE(fs::is_directory(places.besideExecutable));
  EXPECT_EQ(ReadBytes(places.perUser), EncodeSettingsFile(kExample));
  EXPECT_EQ(LoadFrom(places).lastDir, kExample.lastDir);
}

TEST(SettingsFile, TheNewerOfTwoSettingsFilesIsRead) {
  const ScratchFolder exe;
  const ScratchFolder config;
  const SettingsPlaces places = SettingsPlacesFor(exe.Path(), config.Path());
  const SettingsValues beside{u"/beside", u"/beside", 0, 0};
  const SettingsValues perUser{u"/per-user", u"/per-user", 1, 1};
  ASSERT_TRUE(SaveSettingsFile(places.besideExecutable, beside));
  ASSERT_TRUE(SaveSettingsFile(places.perUser, perUser));

  SetWritten(places.besideExecutable, -std::chrono::hours(1));
  EXPECT_EQ(LoadFrom(places).lastDir, u"/per-user");
  SetWritten(places.perUser, -std::chrono::hours(2));
  EXPECT_EQ(LoadFrom(places).lastDir, u"/beside");
  SetWritten(places.perUser, -std::chrono::hours(1)); // a tie: the preferred place
  EXPECT_EQ(LoadFrom(places).lastDir, u"/beside");

  // A newer file that does not load gives way to the older one.
  WriteBytes(places.perUser, "not a settings file");
  EXPECT_EQ(LoadFrom(places).lastDir, u"/beside");

  // Saving where the settings are kept makes that file the newer one again.
  SetWritten(places.besideExecutable, -std::chrono::hours(3));
  ASSERT_TRUE(SaveSettingsFile(places.perUser, perUser));
  EXPECT_EQ(LoadFrom(places).lastDir, u"/per-user");
  ASSERT_TRUE(SaveSettingsValues(places, kExample));
  EXPECT_EQ(LoadFrom(places).lastDir, kExample.lastDir);
}

TEST(SettingsFile, SaveFailsOnlyWhenNeitherPlaceCanBeWritten) {
  const ScratchFolder folder;
  WriteBytes(folder.Path() / "plain", "a file where a folder should be");
  const std::vector<std::string> before = Entries(folder.Path());
  const SettingsPlaces nowhere =
      SettingsPlacesFor(folder.Path() / "missing", folder.Path() / "plain");
  EXPECT_FALSE(SaveSettingsValues(nowhere, kExample));
  EXPECT_FALSE(SaveSettingsValues(SettingsPlaces{}, kExample));
  EXPECT_EQ(Entries(folder.Path()), before);
  SettingsValues untouched{u"kept", u"kept", 2, 2};
  EXPECT_FALSE(LoadSettingsValues(nowhere, untouched));
  EXPECT_EQ(untouched.lastDir, u"kept");
}

// Each field has its own table: a value outside the field's range loads as its default, the
// other field keeps its value.
TEST(SettingsFile, ImageFormatOutOfRangeLoadsAsJpeg) {
  const struct {
    int32_t written;
    int32_t loaded;
  } cases[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3},         {4, 4},
               {5, 0}, {7, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    WriteBytes(path, EncodeSettingsFile({u"/l", u"/o", c.written, 3}));
    SettingsValues values;
    ASSERT_TRUE(LoadSettingsFile(path, values));
    EXPECT_EQ(values.imageFormat, c.loaded);
    EXPECT_EQ(values.imageQuality, 3);
  }
}

// TIFF (3) and WebP (4) are saved and loaded like the first three formats, in a file that
// differs from a PNG one by that digit alone: an older reader finds the same fields and, by its
// range rule, loads them as JPEG.
TEST(SettingsFile, TiffAndWebpSaveAndLoadInTheSameFields) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  ASSERT_TRUE(SaveSettingsFile(path, kExample));
  const std::string png = ReadBytes(path);
  for (const int32_t format : {3, 4}) {
    SCOPED_TRACE(format);
    SettingsValues written = kExample;
    written.imageFormat = format;
    ASSERT_TRUE(SaveSettingsFile(path, written));
    const std::string bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), png.size());
    std::vector<std::size_t> differences;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != png[i])
        differences.push_back(i);
    }
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(bytes[differences[0]], static_cast<char>('0' + format));
    SettingsValues read;
    ASSERT_TRUE(LoadSettingsFile(path, read));
    EXPECT_EQ(read.imageFormat, format);
    EXPECT_EQ(read.imageQuality, kExample.imageQuality);
    EXPECT_EQ(read.outputDir, kExample.outputDir);
  }
}

TEST(SettingsFile, ImageQualityOutOfRangeLoadsAsNormal) {
  const struct {
    int32_t written;
    int32_t loaded;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 1}, {-1, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    WriteBytes(path, EncodeSettingsFile({u"/l", u"/o", 2, c.written}));
    SettingsValues values;
    ASSERT_TRUE(LoadSettingsFile(path, values));
    EXPECT_EQ(values.imageQuality, c.loaded);
    EXPECT_EQ(values.imageFormat, 2);
  }
}

// A colour mode outside 0 to 2, or one that is no number, loads as colour; the other fields keep
// their values. Numbers are read as the other fields' are: leading digits count.
TEST(SettingsFile, ColourModeOutOfRangeOrGarbageLoadsAsColour) {
  const struct {
    const char* written;
    int32_t loaded;
  } cases[] = {{"0", 0},           {"1", 1},           {"2", 2},   {"3", 0},    {"-1", 0},
               {"-2147483648", 0}, {"99999999999", 0}, {"", 0},    {"grey", 0}, {"x2", 0},
               {" 2", 2},          {"1.9", 1},         {"2abc", 2}};
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    WriteBytes(path, Utf16Le(std::string("<Settings outputDir=\"/o\" imageFormat=\"2\" "
                                         "imageQuality=\"3\" colourMode=\"") +
                             c.written + "\"/>"));
    SettingsValues values;
    ASSERT_TRUE(LoadSettingsFile(path, values));
    EXPECT_EQ(values.colourMode, c.loaded);
    EXPECT_EQ(values.imageFormat, 2);
    EXPECT_EQ(values.imageQuality, 3);
    EXPECT_EQ(values.outputDir, u"/o");
  }
}

// Saved and loaded again, every colour mode comes back, beside every other field.
TEST(SettingsFile, ColourModeSavesAndLoads) {
  const ScratchFolder folder;
  const fs::path path = folder.Path() / "settings.xml";
  for (const int32_t mode : {2, 1, 0}) {
    SCOPED_TRACE(mode);
    SettingsValues written{u"/l", u"/o", 4, 0, true, mode};
    ASSERT_TRUE(SaveSettingsFile(path, written));
    SettingsValues read;
    ASSERT_TRUE(LoadSettingsFile(path, read));
    EXPECT_EQ(read.colourMode, mode);
    EXPECT_EQ(read.imageFormat, 4);
    EXPECT_EQ(read.imageQuality, 0);
    EXPECT_TRUE(read.goOnAfterErrors);
    EXPECT_EQ(read.lastDir, u"/l");
  }
  // Back to colour, the file is byte for byte the one written before the mode existed.
  ASSERT_TRUE(SaveSettingsFile(path, kExample));
  EXPECT_EQ(ReadBytes(path),
            Utf16Le("<?xml version=\"1.0\"?>\r\n"
                    "<Settings lastDir=\"C:\\Docs\" outputDir=\"c:\\temp\" imageFormat=\"1\" "
                    "imageQuality=\"2\"/>\r\n"));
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
