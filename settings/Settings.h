#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The four choices that survive from one run to the next.
struct SettingsValues {
  std::u16string lastDir;   // folder of the PDF files added last
  std::u16string outputDir; // folder that receives the image files
  int32_t imageFormat = 0;  // 0 JPEG, 1 PNG, 2 GIF; not range-checked
  int32_t imageQuality = 0; // 0 Low, 1 Normal, 2 Good, 3 Super; not range-checked
};

// Full path of settings.xml: beside the executable when that folder is writable or already holds
// the file, otherwise in the per-user configuration folder.
std::filesystem::path GetSettingsPath();

// Reads the file at path. True when its root element "Settings" was found; the values are then
// set (a missing folder reads empty, a missing number 0). False leaves values untouched.
bool LoadSettingsFile(const std::filesystem::path& path, SettingsValues& values);

// Writes the values to path, replacing the file as a whole (never a truncated file). A file that
// cannot be written is silently not written.
void SaveSettingsFile(const std::filesystem::path& path, const SettingsValues& values);

// --- The pieces behind the four operations above, for callers that need them and for tests ---

// Name of the per-user folder below the configuration home.
inline constexpr std::string_view kSettingsFolderName = "QuorvanePDFImage";
inline constexpr std::string_view kSettingsFileName = "settings.xml";
// A settings file is about 200 bytes; anything beyond this is not read at all.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// The path rule of GetSettingsPath with its two inputs made explicit: exeFolder/settings.xml when
// that folder is writable or holds settings.xml, else configHome/QuorvanePDFImage/settings.xml.
std::filesystem::path ChooseSettingsPath(const std::filesystem::path& exeFolder,
                                         const std::filesystem::path& configHome);

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config".
std::filesystem::path UserConfigHome();

// The document text written to the file (without the byte-order mark): the XML declaration line
// and one <Settings .../> line, each ended by CR LF.
std::u16string BuildSettingsDocument(const SettingsValues& values);

// The file's bytes: FF FE, then the document text as UTF-16LE.
std::string EncodeSettingsFile(const SettingsValues& values);

// Reads the values from a file's bytes, as LoadSettingsFile does after reading them.
bool ParseSettingsBytes(std::string_view bytes, SettingsValues& values);

// Decimal reading: leading white space, an optional sign, then digits up to the first other
// character. Text that does not begin with a number reads 0; values beyond 32 bits saturate.
int32_t ReadDecimal(std::u16string_view text);
