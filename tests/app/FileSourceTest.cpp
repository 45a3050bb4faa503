// Files as the run gets them: mapped or read, empty, shrinking under the run,
// and far larger than memory would allow to copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestrune/base/FileSource.h"
#include "support/HostileFiles.h"
#include "support/Support.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kestrune {
namespace {

using test::TestEngine;
using test::WriteFile;

// Read and mapped files of every size class give the same bytes.
TEST(FileSource, ReadAndMappedFilesHoldTheSameBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4097},
                           std::size_t{3} << 20}) {
    const std::string bytes = test::RandomBytes(size, static_cast<std::uint32_t>(size));
    const auto path = WriteFile("same-" + std::to_string(size), bytes);
    std::string reason;
    ReadBuffer buffer;
    const std::optional<ByteView> read = buffer.Read(path, reason);
    ASSERT_TRUE(read) << size << ": " << reason;
    const std::optional<MappedFile> mapped = MappedFile::Open(path, reason);
    ASSERT_TRUE(mapped) << size << ": " << reason;
    const auto view = [](ByteView v) {
      return std::string(reinterpret_cast<const char*>(v.data()), v.size());
    };
    EXPECT_EQ(view(*read), bytes) << size;
    EXPECT_EQ(view(mapped->bytes()), bytes) << size;
    EXPECT_FALSE(mapped->Shrank());
  }
}

TEST(FileSource, AFolderOrAMissingFileIsRefusedWithAReason) {
  for (const auto& path : {test::TempDir(), test::TempDir() / "missing"}) {
    std::string reason;
    EXPECT_FALSE(MappedFile::Open(path, reason)) << path;
    EXPECT_FALSE(reason.empty());
    reason.clear();
    ReadBuffer buffer;
    EXPECT_FALSE(buffer.Read(path, reason)) << path;
    EXPECT_FALSE(reason.empty());
  }
}

#ifndef _WIN32
// The file loses its tail while the run searches it: the run is abandoned
// with the reason, and the engine's next run goes through as usual.
TEST(FileSource, AFileThatShrinksDuringTheRunIsAbandonedAndTheNextRunFinishes) {
  std::string bytes = "UPX" + std::string(std::size_t{4} << 20, '\0');
  const auto path = WriteFile("shrinking.bin", bytes);
  TestEngine t;
  int pumps = 0;
  t.window.onPump = [&] {
    // The second pump comes from the pack header search, after the needles'
    // pass and before its own scan over the whole file.
    if (++pumps == 2) std::filesystem::resize_file(path, 4096);
  };
  const RunResult shrunk = t.Run(path);
  EXPECT_EQ(shrunk.outcome, RunOutcome::Abandoned);
  EXPECT_EQ(shrunk.reason, "the file shrank while it was analysed");
  EXPECT_EQ(t.engine.findings.outcome, RunOutcome::Abandoned);
  EXPECT_EQ(t.engine.findings.error, "the file shrank while it was analysed");

  t.window.onPump = nullptr;
  const auto whole = WriteFile("whole.bin", bytes);
  EXPECT_EQ(t.Run(whole).outcome, RunOutcome::Finished);
  EXPECT_EQ(test::Lines(t.log()).back(), " Done");
}

// A pass that skips holes reads nothing past the new end, so the question
// for the next data notices the shorter file instead.
TEST(FileSource, AskingForDataPastTheNewEndMarksTheMappingShrunk) {
  const auto path = WriteFile("shrinking-holes.bin", "UPX");
  std::filesystem::resize_file(path, std::size_t{16} << 20);
  std::string reason;
  std::optional<MappedFile> mapped = MappedFile::Open(path, reason);
  ASSERT_TRUE(mapped) << reason;
  std::filesystem::resize_file(path, 4096);
  EXPECT_EQ(mapped->DataFrom(std::size_t{8} << 20), std::uint64_t{16} << 20);
  EXPECT_TRUE(mapped->Shrank());
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
#endif

// 8 GiB of hole with loader code at its end, past 4 GiB: the needles' one
// pass reaches offsets beyond 32 bits, finds it (the verdict needs it), and
// gives back what it has read, so memory stays small.
TEST(FileSource, ASparseEightGiBFileIsAnalysedInLittleMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "a file lengthened on Windows is not sparse: it would take 8 GiB of disk";
#endif
  const auto path = test::TempDir() / "sparse.bin";
  constexpr std::uint64_t kSize = std::uint64_t{8} << 30;
  const std::string tail = test::Bytes("83 EE FC 11 DB");
  {
    std::ofstream out(path, std::ios::binary);
    std::error_code error;
    std::filesystem::resize_file(path, kSize - tail.size(), error);
    const auto space = std::filesystem::space(path.parent_path(), error);
    if (error || space.available < (std::uint64_t{64} << 20)) {
      GTEST_SKIP() << "the filesystem of " << path << " cannot hold a sparse 8 GiB file";
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::app).write(tail.data(), tail.size());
  ASSERT_EQ(std::filesystem::file_size(path), kSize);
#ifndef _WIN32
  const long peakBefore = PeakResidentKiB();
#endif
  TestEngine t;
  EXPECT_EQ(t.Run(path).outcome, RunOutcome::Finished);
  EXPECT_EQ(test::Lines(t.log()),
            (std::vector<std::string>{" Open file: sparse.bin", " UPX loader found (Modified)",
                                      " Done"}));
#ifndef _WIN32
  EXPECT_LT(PeakResidentKiB() - peakBefore, 512 * 1024) << "KiB more at the peak";
#endif
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrune
