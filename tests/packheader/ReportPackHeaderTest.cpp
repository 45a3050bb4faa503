/*
 * Checks which fields of a decoded pack header become log entries, in what order and with what
 * wording. Header builds the input directly, with no search or decoding, and each case is written
 * to a log of its own, whose entries are compared as a whole, so an extra or misplaced line fails
 * too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrune/app/TextReport.h"
#include "packheader/PackHeaderFixture.h"

namespace kestrune {
namespace {

// The header as the stage leaves it, the names set as the tables give them.
PackHeader Header(int version, std::string type, std::string method, std::string filter, int level,
                  std::int32_t size) {
  // Only the fields passed in are set; the format, method and filter codes keep their defaults, so
  // the expected lines rest on the names.
  PackHeader h;
  h.version = static_cast<std::uint8_t>(version);
  h.fileTypeName = std::move(type);
  h.methodName = std::move(method);
  h.filterName = std::move(filter);
  h.level = static_cast<std::uint8_t>(level);
  h.originalSize = size;
  return h;
}

TEST(ReportPackHeader, WritesTheEntriesWorthShowingInOrder) {
  // An entry is left out when its value says nothing: an empty name, a size of 0 or a level
  // outside 1 to 10. "Null" is a name like others and is shown. Levels 0, 1, 10 and 11 test both
  // edges of the range.
  const struct {
    const char* name;
    PackHeader header;
    std::vector<std::string> entries;
  } cases[] = {
      {"every entry",
       Header(13, "win32/pe", "NRV2E_LE32", "cto32_e8e9_bswap_le", 9, 4096),
       {" Version: 13", " File type: win32/pe", " Compression method: NRV2E_LE32",
        " Filter: cto32_e8e9_bswap_le", " Compression Level: 9",
        " Original file size: 4096 bytes"}},
      {"no header", PackHeader{}, {}},
      {"level 0", Header(1, "", "", "", 0, 0), {" Version: 1"}},
      {"level 1", Header(18, "", "", "", 1, 0), {" Version: 18", " Compression Level: 1"}},
      {"level 10", Header(12, "", "", "", 10, 0), {" Version: 12", " Compression Level: 10"}},
      {"level 11", Header(12, "", "", "", 11, 0), {" Version: 12"}},
      {"filter code 0", Header(13, "", "", "Null", 0, 0), {" Version: 13", " Filter: Null"}},
      {"format 1, no size",
       Header(13, "dos/com", "", "Null", 5, 0),
       {" Version: 13", " File type: dos/com", " Filter: Null", " Compression Level: 5"}},
      {"a method without a name",
       Header(13, "win32/pe", "", "Null", 9, 4096),
       {" Version: 13", " File type: win32/pe", " Filter: Null", " Compression Level: 9",
        " Original file size: 4096 bytes"}},
      {"the largest size",
       Header(13, "", "", "", 0, 29'999'999),
       {" Version: 13", " Original file size: 29999999 bytes"}},
      {"size 16777216",
       Header(13, "", "", "", 0, 16'777'216),
       {" Version: 13", " Original file size: 16777216 bytes"}},
  };
  for (const auto& c : cases) {
    test::StageLog stage;
    ReportPackHeader(c.header, stage.log);
    EXPECT_EQ(stage.Entries(), c.entries) << c.name;
    // Each entry is a whole line: time stamp, text, line break.
    EXPECT_TRUE(stage.log.text().empty() || stage.log.text().ends_with("\r\n")) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
