// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// A scratch workspace for tests that run quorvane-convert as a process: a folder of its own per
// test (in/ for the PDFs, out/ for the images, capture/ for the process's output), removed after
// the test, and the tool run with in/ as its working folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/ImageHeaders.h"
#include "tests/fixtures/PdfFixtures.h"

namespace clitest {

// The tool under test, as the build placed it.
inline const std::filesystem::path kProgram = QUORVANE_CONVERT_PATH;

inline std::set<std::string> FileNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The lines of text, without their breaks.
inline std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Waits up to three minutes for a file at path, the first image of a running conversion say;
// whether it came.
inline bool WaitForFile(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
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
