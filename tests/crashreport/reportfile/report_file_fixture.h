// The report file's tests on both systems: a fresh folder for each test,
// and what the tests read and write there. Paths are UTF-8, with '/'
// between names (Windows takes it too).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crashreport/report_file.h"

// A path of ours (UTF-8) as the standard library's, which otherwise reads
// a std::string in the system's code page on Windows.
inline std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A report of about size bytes, numbered n on its first line.
inline std::string Report(int n, std::size_t size) {
  std::string text = "report " + std::to_string(n) + "\n";
  while (text.size() < size) text += "line of report " + std::to_string(n) + "\n";
  return text;
}

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> count{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("crashreport_file_" + std::to_string(now) + "_" + std::to_string(count++));
    std::filesystem::create_directory(dir);
    const std::u8string name = dir.generic_u8string();
    Dir.assign(name.begin(), name.end());
    Path = Dir + "/bugreport.txt";
  }
  void TearDown() override { std::filesystem::remove_all(FsPath(Dir)); }
  std::string Content() const { return FileText(Path); }
  void Write(const std::string& content) const { std::ofstream(FsPath(Path), std::ios::binary) << content; }

  // The folder holds the report file alone (and on Windows its lock's file).
  void ExpectNothingLeftBehind() const {
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(Dir))) {
      EXPECT_TRUE(entry.path().filename() == "bugreport.txt" ||
                  entry.path().filename() == "bugreport.txt.lock")
          << entry.path() << " left behind";
    }
  }

  // After two processes appended each reports at once under limit: the file
  // holds whole reports alone, all of them where the limit is large, and
  // stays within it.
  void ExpectBothWritersLanded(std::size_t limit, int each) const {
    std::string content = Content();
    std::vector<std::string> reports = crashreport::ParseReports(content);
    std::string reframed;
    for (const auto& r : reports) reframed += crashreport::FrameReport(r);
    EXPECT_EQ(reframed, content) << "the file holds something other than whole reports";
    if (limit > 100000) {
      EXPECT_EQ(reports.size(), 2u * static_cast<std::size_t>(each));
    }
    EXPECT_LE(content.size(), limit);
    ExpectNothingLeftBehind();
  }

  std::string Dir, Path;
};
