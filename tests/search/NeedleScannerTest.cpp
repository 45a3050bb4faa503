// The whole-file needle pass, alone and shared with a second thread that
// scans some of its strides: every answer as a plain search gives it.
#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <thread>

#include "kestrune/search/ByteSearch.h"
#include "kestrune/search/NeedleScanner.h"
#include "support/HostileFiles.h"

namespace kestrune {
namespace {

constexpr std::size_t kStride = MultiNeedleSearch::kStride;

// Two strides and a little more of near misses of every needle, with the
// planted needles written at the given offsets.
std::string Body(const std::vector<std::pair<FileNeedle, std::size_t>>& plants) {
  std::string text = test::Repeated(test::NeedlePrefixes(), 2 * kStride + 100);
  for (const auto& [needle, at] : plants)
    text.replace(at, FileNeedleBytes(needle).size(), FileNeedleBytes(needle));
  return text;
}

TEST(NeedleScanner, AHelperThreadChangesNoAnswer) {
  std::vector<std::string> texts = {
      Body({}),
      // Needles in every stride, across the edges between strides, and one
      // in the last stride only.
      Body({{FileNeedle::UpxMagic, 10},
            {FileNeedle::S2, kStride - 5},
            {FileNeedle::B3, kStride + 4096},
            {FileNeedle::Copyright, 2 * kStride - 1},
            {FileNeedle::B5, 2 * kStride + 50}}),
  };
  // One needle alone in each stride: whichever thread scans that stride,
  // the answer waits for it.
  for (std::size_t k = 0; k <= 2; ++k)
    texts.push_back(Body({{FileNeedle::QuarinTebbet, k * kStride + 60}}));
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    std::bitset<kFileNeedleCount> expected;
    for (const FileNeedleRow& row : FileNeedleTable) {
      expected[static_cast<std::size_t>(row.needle)] =
          std::string_view(text).find(row.bytes.view()) != std::string_view::npos;
    }
    const auto expect = [&](const FileNeedleRow& row) {
      return expected[static_cast<std::size_t>(row.needle)];
    };
    NeedleScanner shared(text);
    std::thread helper([&] { shared.Help(); });
    for (const FileNeedleRow& row : FileNeedleTable) {
      EXPECT_EQ(shared.Contains(row.needle), expect(row)) << t << ": " << row.bytes.view();
    }
    helper.join();
    NeedleScanner alone(text);
    NeedleScanner helpedFirst(text);
    helpedFirst.Help();  // every stride scanned before the first question
    for (const FileNeedleRow& row : FileNeedleTable) {
      EXPECT_EQ(alone.Contains(row.needle), expect(row)) << t << ": " << row.bytes.view();
      EXPECT_EQ(helpedFirst.Contains(row.needle), expect(row)) << t << ": " << row.bytes.view();
    }
  }
}

}  // namespace
}  // namespace kestrune
