#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
