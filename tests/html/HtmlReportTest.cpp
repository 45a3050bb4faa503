// The page's writer: the records it embeds read back as given, whatever
// text they hold, and none of that text can end the element that holds them.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "html/HtmlReport.h"
#include "support/PageRecords.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// `name` only labels failures. `record` goes into the page and `expected` is what must come out;
// the two differ only where a value cannot survive the trip unchanged.
struct PageCase {
  const char* name;
  Json record;
  Json expected;  // null: the record itself
};

// Records of every shape the page meets: the command line's, older ones
// without some fields, newer ones with more, and hostile text anywhere.
std::vector<PageCase> PageCases() {
  // Other tests take this record as PageCases()[0], so it has to stay the first case. It mixes
  // numbers, booleans, null, nested objects and an array whose two objects have different keys.
  const Json current = Json::parse(R"json({"schema":2,"path":"/s/a.exe","name":"a.exe","size":3072,
    "status":"finished","error":null,"verdict":"UPX loader found","loader_found":true,
    "pack_header":{"version":13,"format":9,"format_name":"win32/pe","method":2,"method_name":"NRV2B_LE32"},
    "loader_version":"3.01 (31 Jul 2007)","packer_release":{"version":"3.01","date":"31 Jul 2007","source":"built-in"},
    "oep":4198432,"oep_hex":"00401020","report":[" Open file: a.exe"," UPX loader found"," Done"],
    "packed_data":{"state":"intact","blocks":1},"tampering":[{"kind":"pack_header_magic","offset":152,
    "found":"4F 50 53 21","expected":"55 50 58 21"},{"kind":"trailing_bytes","expected":null}]})json");
  // The added fields sit at two depths: two at the top level and one inside `packed_data`. The
  // record therefore differs in shape from `current` both outside and within a nested object.
  Json newer = current;
  newer["unpacked_to"] = "/out/a.exe";
  newer["unpack_error"] = nullptr;
  newer["packed_data"]["checksums"] = {{"adler32", "0A0B0C0D"}};
  // nlohmann reads a braced list as an object when every element is a pair starting with a string,
  // and otherwise as an array. So the three strings of `report` become an array, while the nesting
  // case spells out Json::array and Json::object to leave no doubt.
  return {
      {"the command line's record", current, nullptr},
      {"an older record, fields missing",
       {{"schema", 1}, {"path", "b.exe"}, {"verdict", nullptr}},
       nullptr},
      {"a newer record, fields added", newer, nullptr},
      {"markup and script ends in text",
       {{"path", "</script><script>alert(1)</script>"},
        {"name", "\"><img src=x onerror=alert(1)>"},
        {"report", {"<!-- ", "]]> &amp; </SCRIPT >", "</style>"}}},
       nullptr},
      {"line and paragraph separators", {{"name", "a\u2028b\u2029c"}}, nullptr},
      {"quotes, backslashes, control characters",
       {{"name", "q\"b\\s/\x01\x1f\n\t\r\x7f"}},
       nullptr},
      {"UTF-8 of every length",
       {{"name", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA7"}},
       nullptr},
      {"bytes that are not UTF-8 become \\xNN",
       {{"name", "caf\xE9\xE2\x80"}},
       {{"name", "caf\\xE9\\xE2\\x80"}}},
      {"hostile keys",
       {{"__proto__", 1}, {"</script>", 2}, {"", 3}, {"constructor", {{"k", 4}}}},
       nullptr},
      {"numbers at their limits",
       {{"a", std::numeric_limits<std::int64_t>::min()},
        {"b", std::numeric_limits<std::uint64_t>::max()},
        {"c", -1},
        {"d", 1.5},
        {"e", 0}},
       nullptr},
      {"a number JSON cannot hold is null",
       {{"f", std::numeric_limits<double>::quiet_NaN()}},
       {{"f", nullptr}}},
      {"nesting",
       {{"a", Json::array({Json::array(), Json::object(),
                           Json::array({Json::object({{"x", Json::array({1})}})})})}},
       nullptr},
      {"an empty object", Json::object(), nullptr},
  };
}

std::string Page(const std::vector<Json>& records) {
  return HtmlReport(records);
}

// Every record is written twice into one page. The first copy meets a shape the writer has not
// seen, the second one it already knows, so both ways of writing a record are read back.
TEST(HtmlReport, EachRecordReadsBackAsGiven) {
  for (const PageCase& c : PageCases()) {
    const std::vector<Json> back = test::PageRecords(Page({c.record, c.record}));
    // The NaN case needs its own expectation because NaN never equals itself. The case with broken
    // UTF-8 needs one because dump() throws on such bytes by default; there each of the three
    // stray bytes becomes its own escape.
    const Json& expected = c.expected.is_null() ? c.record : c.expected;
    ASSERT_EQ(back.size(), 2u) << c.name;
    EXPECT_EQ(back[0], expected) << c.name << "\n" << back[0].dump();
    EXPECT_EQ(back[1], expected) << c.name << ": the second, with its shapes known";
    // The order of fields too: the detail view shows the JSON as written.
    EXPECT_EQ(back[0].dump(), expected.dump()) << c.name;
  }
}

// All cases share one page here, so the search covers the text of every hostile record at once.
// The characters must still reach the reader, as the read-back test demands, so they have to be
// present in an escaped form.
TEST(HtmlReport, NoTextOfARecordCanEndTheElementOrALine) {
  std::vector<Json> records;
  for (const PageCase& c : PageCases()) records.push_back(c.record);
  const std::string page = Page(records);
  const std::string data = test::PageRecordsText(page);
  // On empty text the searches below would succeed without having looked at anything.
  ASSERT_FALSE(data.empty());
  // Without a raw "<" no end tag can form inside the element. U+2028 and U+2029 are listed because
  // older JavaScript treats them as line ends within string literals.
  for (const std::string_view banned : {"<", ">", "&", "\u2028", "\u2029"}) {
    EXPECT_EQ(data.find(banned), std::string::npos) << banned;
  }
  // The element ends where the page put its end, and two scripts follow none.
  EXPECT_EQ(page.find("</script>", page.find(data)), page.find(data) + data.size());
}

TEST(HtmlReport, KeysAreWrittenOncePerShape) {
  const Json record = PageCases()[0].record;
  const std::string one = test::PageRecordsText(Page({record}));
  const std::string many = test::PageRecordsText(Page(std::vector<Json>(100, record)));
  // Subtracting the one-record text removes what is written once, leaving the cost of 99 further
  // records. With 1,000 bytes for one and 50,500 for a hundred, each further record costs 500.
  const std::size_t perRecord = (many.size() - one.size()) / 99;
  // The bound is three quarters of the plain JSON: a record of 800 bytes may cost at most 599
  // more.
  EXPECT_LT(perRecord, record.dump().size() * 3 / 4) << "each further record without its keys";
  // The first and last occurrence coincide, so a hundred records do not repeat this key.
  EXPECT_EQ(many.find("\"loader_version\""), many.rfind("\"loader_version\""));
}

// Follows one writer through its order of calls: construction, Add for each record, then Finish.
// The stream is read after the first and last steps to see what each has put there.
TEST(HtmlReport, StreamsTheHeadFirstAndLeavesOutTheSummary) {
  std::ostringstream out;
  HtmlReportWriter writer(out);
  // Taken before any Add, so this text can only come from the constructor.
  const std::string head = out.str();
  EXPECT_TRUE(head.starts_with("<!DOCTYPE html>")) << head.substr(0, 40);
  writer.Add(PageCases()[0].record);
  // A record marked as summary is accepted without an exception but neither counted nor embedded.
  writer.Add(Json{{"summary", true}, {"schema", 2}, {"files", 1}});
  // Anything but an object is refused. The checks after Finish show that the refused values left
  // no trace and that the writer stayed usable.
  EXPECT_THROW(writer.Add(Json::array({1})), std::invalid_argument);
  EXPECT_THROW(writer.Add(Json("text")), std::invalid_argument);
  EXPECT_EQ(writer.added(), 1u);
  writer.Finish();
  const std::string page = out.str();
  EXPECT_TRUE(page.starts_with(head));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(test::PageRecords(page), std::vector<Json>{PageCases()[0].record});
}

TEST(HtmlReport, ThePageForbidsWhatItDoesNotDo) {
  // With no records, everything found below belongs to the page's own markup, style and script.
  const std::string page = Page({});
  const std::size_t csp = page.find("http-equiv=\"Content-Security-Policy\" content=\"");
  ASSERT_NE(csp, std::string::npos);
  // The slice runs from the attribute to the first quote followed by ">". The policy's own
  // keywords stand in single quotes, so they do not end it early.
  const std::string policy = page.substr(csp, page.find("\">", csp) - csp);
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  // One word covers the whole family of relaxing keywords, such as 'unsafe-inline' and
  // 'unsafe-eval'.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // A hash source admits an inline block only if its content matches, so the policy has to change
  // along with the script or the style.
  EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'sha256-"), std::string::npos) << policy;
  // Nothing the page could fetch; its one URL is the SVG namespace.
  for (const std::string_view call : {"src=", "href=", "url(", "@import", "import(", "fetch(",
                                      "XMLHttpRequest", "WebSocket", "EventSource", "sendBeacon"}) {
    // This is a plain text search, so even a mention in a comment or string of the page's script
    // would fail.
    EXPECT_EQ(page.find(call), std::string::npos) << call;
  }
  std::size_t urls = 0;
  for (std::size_t at = page.find("http:"); at != std::string::npos;
       at = page.find("http:", at + 1)) {
    // The namespace is 26 characters long; comparing just those ignores whatever follows it.
    EXPECT_EQ(page.compare(at, 26, "http://www.w3.org/2000/svg"), 0) << page.substr(at, 40);
    ++urls;
  }
  EXPECT_EQ(urls, 1u);
  // The loop above cannot see these, since "http:" does not match where an "s" precedes the colon.
  EXPECT_EQ(page.find("https:"), std::string::npos);
  EXPECT_EQ(test::PageRecords(page).size(), 0u);
}

}  // namespace
}  // namespace kestrune
