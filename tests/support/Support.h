#pragma once

// Shared helpers of the tests: files on disk, and whole runs through the
// engine with a fixed clock.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/app/Engine.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/base/ByteView.h"

namespace kestrune::test {

// The packed samples: ELF programs (one folder per processor, tampered/,
// unpacked/) and Windows images.
inline const std::filesystem::path kElfData = KESTRUNE_TEST_DATA "/upx-elf";
inline const std::filesystem::path kPeData = KESTRUNE_TEST_DATA "/upx";

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline ByteView View(const std::string& bytes) {
  return ByteView(std::string_view(bytes));
}

// A folder of its own for each test program, removed at exit.
inline const std::filesystem::path& TempDir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      path = std::filesystem::temp_directory_path() /
             ("kestrune-test-" + std::to_string(std::random_device{}()));
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Dir dir;
  return dir.path;
}

inline std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
  // Names use "/" between folders; Windows paths take "\" instead.
  const std::filesystem::path path = (TempDir() / name).make_preferred();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The clock of the tests: every time stamp reads "12:00:00".
inline std::string FixedClock() {
  return "12:00:00";
}

// One engine on a headless window with the fixed clock, the window loaded.
struct TestEngine {
  HeadlessWindow window{FixedClock};
  Engine engine{window};
  TestEngine() { WindowLoads(engine); }
  RunResult Run(const std::filesystem::path& path) { return loadf(engine, path); }
  const std::string& log() const { return engine.log.text(); }
};

// The report's lines without their "12:00:00" time stamps, as the command
// line's --no-timestamps prints them.
inline std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = log.find("\r\n", start);
    std::string line =
        log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind(FixedClock(), 0) == 0) line.erase(0, FixedClock().size());
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// Writes the bytes to a file, runs the analysis on it, returns the lines.
inline std::vector<std::string> ReportLines(const std::string& bytes,
                                            const std::string& name = "sample.exe") {
  TestEngine t;
  t.Run(WriteFile(name, bytes));
  return Lines(t.log());
}

}  // namespace kestrune::test
