/*
 * Runs OverlayStage on small built images and checks both its return value and the log line it
 * leaves. Each test wraps an image in a StageFixture, runs the stage and only then reads the line
 * back through OverlayLine, which takes the findings and log that belong to that run.
 */
#include <gtest/gtest.h>

#include "kestrune/app/TextReport.h"
#include "kestrune/pe/OverlayStage.h"
#include "pe/StageFixture.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::PeBuilder;
using test::StageFixture;

// Raw sizes 0x200, 0x3000 and 0x400: the overlay would start at
// 1024 + 13824 = 14848 (3A00h).
std::string ThreeSections(std::size_t fileSize) {
  return PeBuilder()
      .Section("a", 0x1000, 0x1000, 0x400, 0x200)
      .Section("b", 0x2000, 0x3000, 0x600, 0x3000)
      .Section("c", 0x5000, 0x1000, 0x3600, 0x400)
      .MinSize(fileSize)
      .Build();
}

TEST(OverlayStage, WritesALineOnlyPastTheSectionsAndNotAtThe3072Gap) {
  struct Case {
    std::size_t fileSize;
    bool line;
  };
  // Each silent size is followed by the next byte up: 14848 - 14848 = 0 and 17920 - 14848 = 3072
  // give no line, while 1 and 3073 do.
  const Case cases[] = {{14848, false}, {14849, true}, {17920, false}, {17921, true}};
  for (const Case& c : cases) {
    StageFixture f(ThreeSections(c.fileSize));
    ASSERT_EQ(f.run.fileSize, c.fileSize);
    EXPECT_TRUE(OverlayStage(f.run, f.image, f.conversion));
    EXPECT_EQ(OverlayLine(f.run.findings, f.log),
              c.line ? "12:00:00 Overlay data start at: 3A00h\r\n" : "")
        << c.fileSize;
  }
}

TEST(OverlayStage, NegativeRawSizesAddTheirAbsoluteValue) {
  StageFixture f(PeBuilder()
                     .Section("a", 0x1000, 0x1000, 0x400, 0xFFFFFE00)  // -512
                     .MinSize(0x2000)
                     .Build());
  // The start is 1024 + 512 = 1536 (600h); a signed sum would give 1024 - 512 = 512 (200h).
  EXPECT_TRUE(OverlayStage(f.run, f.image, f.conversion));
  EXPECT_EQ(OverlayLine(f.run.findings, f.log), "12:00:00 Overlay data start at: 600h\r\n");
}

TEST(OverlayStage, ARawSizeOfMinus2To31FailsWithoutALine) {
  StageFixture f(
      PeBuilder().Section("a", 0x1000, 0x1000, 0x400, 0x80000000).MinSize(0x2000).Build());
  // The absolute value, 2147483648, is one more than a signed 32-bit integer can hold.
  EXPECT_FALSE(OverlayStage(f.run, f.image, f.conversion));
  EXPECT_EQ(OverlayLine(f.run.findings, f.log), "");
}

}  // namespace
}  // namespace kestrune
