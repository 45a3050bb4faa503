#pragma once

// The triage page of many files: one self-contained HTML file (its style,
// script and records inside, no request to anywhere) with counts, charts
// and a sortable, filterable table of the files, each row opening the file's
// report, tamper findings and JSON.
//
// The records are embedded once, as one JSON array in a
// <script type="application/json"> element. To keep it small, objects are
// written without their keys: an item {"shape": [KEYS]} names the keys of
// shape 1, 2, ... in order of appearance, an object is [SHAPE, VALUES...] and
// an array [0, ITEMS...]. '<', '>', '&', U+2028 and U+2029 are written as
// \uXXXX, so no text of a record can end the element.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune {

class HtmlReportWriter {
 public:
  // Writes the page's head to `out` at once.
  explicit HtmlReportWriter(std::ostream& out);
  HtmlReportWriter(const HtmlReportWriter&) = delete;
  HtmlReportWriter& operator=(const HtmlReportWriter&) = delete;

  // One file's record: the object RecordJson gives, or one read back from
  // JSON Lines (any fields; those missing are shown blank). The --summary
  // object is left out. Throws std::invalid_argument for a non-object.
  void Add(const nlohmann::ordered_json& record);

  // Writes the rest of the page; nothing may be added after.
  void Finish();

  std::size_t added() const { return added_; }

 private:
  void Encode(const nlohmann::ordered_json& value, std::string& out);
  unsigned ShapeOf(const nlohmann::ordered_json& object, std::string& out);

  std::ostream& out_;
  std::unordered_map<std::string, unsigned> shapes_;
  std::string item_;
  std::size_t items_ = 0;  // shapes and records written
  std::size_t added_ = 0;
  bool finished_ = false;
};

// The whole page of these records.
std::string HtmlReport(const std::vector<nlohmann::ordered_json>& records);

// `text` as a JSON string (quotes included) that is safe inside a <script>
// element: see above. Bytes that are not UTF-8 become the text \xNN.
void AppendScriptJsonString(std::string_view text, std::string& out);

}  // namespace kestrune
