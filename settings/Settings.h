// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The choices that survive from one run to the next.
struct SettingsValues {
  std::u16string lastDir;   // folder of the PDF files added last
  std::u16string outputDir; // folder that receives the image files
  int32_t imageFormat = 0;  // 0 JPEG, 1 PNG, 2 GIF, 3 TIFF, 4 WebP
  int32_t imageQuality = 0; // 0 Low, 1 Normal, 2 Good, 3 Super
  // A batch goes on past a failed document. Written only when set, so that a file holding the
  // defaults keeps the same bytes as before the choice existed.
  bool goOnAfterErrors = false;
  // 0 colour, 1 grey, 2 black and white. Written only when not colour, for the same reason; a
  // reader that knows no colour mode passes over it.
  int32_t colourMode = 0;
};

// What a loaded file's choice becomes when it is outside its range.
inline constexpr int32_t kDefaultImageFormat = 0;  // JPEG
inline constexpr int32_t kDefaultImageQuality = 1; // Normal
inline constexpr int32_t kDefaultColourMode = 0;   // colour
inline constexpr int32_t kImageFormatChoices = 5;
inline constexpr int32_t kImageQualityChoices = 4;
inline constexpr int32_t kColourModeChoices = 3;

// The two places settings.xml can have. Either is empty when it cannot be known (no executable
// path, no home folder).
struct SettingsPlaces {
  std::filesystem::path besideExecutable; // <executable's folder>/settings.xml
  std::filesystem::path perUser;          // <configuration home>/QuorvanePDFImage/settings.xml
};

// The places for this process: its executable's folder and UserConfigHome().
SettingsPlaces DefaultSettingsPlaces();

// One rule for loading and saving alike. Settings are saved beside the executable when that file
// can be replaced there (its folder is writable), otherwise in the per-user file; a save that fails
// beside the executable is made in the per-user file instead. Loading reads the newer of the two
// files when both exist, so that it finds what was saved last; the other one when the newer does
// not load. True when a file was loaded (values set, see LoadSettingsFile).
bool LoadSettingsValues(const SettingsPlaces& places, SettingsValues& values);
// False only when the settings could be saved in neither place.
bool SaveSettingsValues(const SettingsPlaces& places, const SettingsValues& values);

// The file that saving tries first: the file beside the executable when it can be replaced there,
// otherwise the per-user file (and beside the executable when no per-user file is known).
std::filesystem::path GetSettingsPath();

// Reads the file at path. True when its root element "Settings" was found; the values are then
// set (a missing folder reads empty, a missing number 0, a choice outside its range its default).
// False leaves values untouched.
bool LoadSettingsFile(const std::filesystem::path& path, SettingsValues& values);

// Writes the values to path, replacing the file as a whole (never a truncated file) and creating
// missing folders above it (private to the user). False when the file could not be written; what
// was at path is then as it was.
bool SaveSettingsFile(const std::filesystem::path& path, const SettingsValues& values);

// --- The pieces behind the operations above, for callers that need them and for tests ---

// Name of the per-user folder below the configuration home.
inline constexpr std::string_view kSettingsFolderName = "QuorvanePDFImage";
inline constexpr std::string_view kSettingsFileName = "settings.xml";
// A settings file is about 200 bytes; anything beyond this is not read at all.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// The desktop entry that an installation puts in <prefix>/share/applications.
inline constexpr std::string_view kInstalledDesktopEntry = "example.quorvane.PDFImage.desktop";

// Whether exeFolder is the bin folder of an installation (<prefix>/bin beside
// <prefix>/share/applications holding the program's desktop entry). An installed program keeps its
// settings per user and never writes beside its executable, even where it could (as root).
bool IsInstalledExecutableFolder(const std::filesystem::path& exeFolder);

// The two places made from their folders; an empty folder gives an empty place, and so does the
// folder of an installed executable.
SettingsPlaces SettingsPlacesFor(const std::filesystem::path& exeFolder,
                                 const std::filesystem::path& configHome);

// Whether a save could replace or create the file at path: its folder exists and this user may
// create and rename entries in it.
bool CanReplaceSettingsFileAt(const std::filesystem::path& path);

// The file that a save tries first among places (see GetSettingsPath).
std::filesystem::path PreferredSettingsPath(const SettingsPlaces& places);

// GetSettingsPath with its two inputs made explicit.
std::filesystem::path ChooseSettingsPath(const std::filesystem::path& exeFolder,
                                         const std::filesystem::path& configHome);

// Puts a format, quality or colour mode outside its range back to its default.
void ReplaceOutOfRangeChoices(SettingsValues& values);

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config".
std::filesystem::path UserConfigHome();

// The document text written to the file (without the byte-order mark): the XML declaration line
// and one <Settings .../> line, each ended by CR LF. goOnAfterErrors="1" is there only when set,
// colourMode only when it is not the default.
std::u16string BuildSettingsDocument(const SettingsValues& values);

// The file's bytes: FF FE, then the document text as UTF-16LE.
std::string EncodeSettingsFile(const SettingsValues& values);

// Reads the values from a file's bytes as they stand, numbers out of range included;
// LoadSettingsFile then applies ReplaceOutOfRangeChoices.
bool ParseSettingsBytes(std::string_view bytes, SettingsValues& values);

// Decimal reading: leading white space, an optional sign, then digits up to the first other
// character. Text that does not begin with a number reads 0; values beyond 32 bits saturate.
int32_t ReadDecimal(std::u16string_view text);
