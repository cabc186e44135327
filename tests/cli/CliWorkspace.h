#pragma once

// A scratch workspace for tests that run quorvane-convert as a process: a folder of its own per
// test (in/ for the PDFs, out/ for the images, capture/ for the process's output), removed after
// the test, and the tool run with in/ as its working folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PdfFixtures.h"

namespace clitest {

// The tool under test, as the build placed it.
inline const std::filesystem::path kProgram = QUORVANE_CONVERT_PATH;

// Reading back what the tool wrote.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

inline void PrintTo(const Size& size, std::ostream* os) {
  *os << size.width << "x" << size.height;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int BigEndian(const std::string& b, std::size_t at, int bytes) {
  int value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = value * 256 + static_cast<unsigned char>(b[at + i]);
  }
  return value;
}

// The pixel size written in a PNG, GIF or JPEG header; none when the file is not such an image.
inline std::optional<Size> ImageSize(const std::filesystem::path& path) {
  const std::string b = ReadBytes(path);
  if (b.size() > 24 && b.starts_with("\x89PNG\r\n\x1a\n")) {
    return Size{BigEndian(b, 16, 4), BigEndian(b, 20, 4)};
  }
  if (b.size() > 10 && (b.starts_with("GIF89a") || b.starts_with("GIF87a"))) {
    return Size{static_cast<unsigned char>(b[6]) + 256 * static_cast<unsigned char>(b[7]),
                static_cast<unsigned char>(b[8]) + 256 * static_cast<unsigned char>(b[9])};
  }
  if (b.size() > 4 && b.starts_with("\xFF\xD8")) {
    std::size_t at = 2;
    while (at + 9 < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
      const int marker = static_cast<unsigned char>(b[at + 1]);
      if (marker >= 0xC0 && marker <= 0xC2) {
        return Size{BigEndian(b, at + 7, 2), BigEndian(b, at + 5, 2)};
      }
      at += 2 + static_cast<std::size_t>(BigEndian(b, at + 2, 2));
    }
  }
  return std::nullopt;
}

inline std::set<std::string> FileNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class CliWorkspace : public testing::Test {
protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("quorvane_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    for (const std::filesystem::path& folder : {in(), out(), root_ / "capture"}) {
      std::filesystem::create_directories(folder);
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path in() const { return root_ / "in"; }
  std::filesystem::path out() const { return root_ / "out"; }

  // pages pages of a simple PDF at in()/name, folders above it made as needed.
  std::filesystem::path MakePdf(const std::string& name, int pages, double widthPt = 200,
                                double heightPt = 100) {
    const std::filesystem::path path = in() / name;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(fixtures::WriteSimplePdf(path, pages, widthPt, heightPt)) << path;
    return path;
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    return RunProgram(kProgram, args, in(), root_ / "capture");
  }

  std::filesystem::path root_;
};

} // namespace clitest
