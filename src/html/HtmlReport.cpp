/*
 * Streams records into an HTML page as one compact JSON array. The constructor writes the page
 * head and the opening bracket, Add encodes and writes one record, and Finish closes the array and
 * the page, so the page is complete only after Finish. Encode and ShapeOf keep state across
 * records: a list of keys is written out once, and later objects with the same keys refer to it by
 * number.
 */
#include "html/HtmlReport.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "html/Page.h"
#include "json/RecordJson.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(unsigned code, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void AppendScriptJsonString(std::string_view text, std::string& out) {
  // Text from a file or a path is hostile: what is not UTF-8 is made so
  // (as the JSON object does), and nothing can close the script element.
  std::string valid;
  // ASCII is valid UTF-8 already and skips the copy. Otherwise text becomes a view of valid, which
  // is declared outside the block so that it outlives the loop below.
  if (!IsAscii(text)) {
    valid = EscapeToUtf8(text);
    text = valid;
  }
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(c, out);
        break;
      case 0xE2:
        // U+2028 and U+2029 end a line in older JavaScript.
        if (i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          AppendUnicodeEscape(text[i + 2] == '\xA8' ? 0x2028 : 0x2029, out);
          // The loop's own step accounts for the first of the three bytes.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
        break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(c, out);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

HtmlReportWriter::HtmlReportWriter(std::ostream& out) : out_(out) {
  out_ << html_page::kPageHead << '[';
}

unsigned HtmlReportWriter::ShapeOf(const Json& object, std::string& out) {
  // The lengths keep different key lists apart: the keys a and bc give 1:a2:bc, while ab and c
  // give 2:ab1:c. The order of the keys counts too.
  std::string signature;
  for (const auto& [key, value] : object.items()) {
    signature += std::to_string(key.size());
    signature += ':';
    signature += key;
  }
  // The size is taken before the insertion, so numbers start at 1; 0 is left free to mark an
  // array.
  const auto [it, added] = shapes_.try_emplace(std::move(signature), shapes_.size() + 1);
  if (added) {
    out += items_++ ? ",\n{\"shape\":[" : "\n{\"shape\":[";
    bool first = true;
    for (const auto& [key, value] : object.items()) {
      if (!first) out += ',';
      first = false;
      AppendScriptJsonString(key, out);
    }
    out += "]}";
  }
  return it->second;
}

// Appends the value to item_ and new shape definitions to out, so that no definition lands inside
// a half-built record. As the first record, {"a":1,"b":[true,{"a":2,"b":null}]} becomes
// [1,1,[0,true,[1,2,null]]], where shape 1 names a and b.
void HtmlReportWriter::Encode(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      // The shape's definition goes before the record that first uses it.
      const unsigned shape = ShapeOf(value, out);
      item_ += '[';
      item_ += std::to_string(shape);
      for (const auto& [key, member] : value.items()) {
        item_ += ',';
        Encode(member, out);
      }
      item_ += ']';
      break;
    }
    case Json::value_t::array:
      item_ += "[0";
      for (const Json& member : value) {
        item_ += ',';
        Encode(member, out);
      }
      item_ += ']';
      break;
    case Json::value_t::string:
      AppendScriptJsonString(value.get_ref<const std::string&>(), item_);
      break;
    case Json::value_t::boolean:
      item_ += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      item_ += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      item_ += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      item_ += value.dump();  // null for what JSON cannot hold
      break;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      item_ += "null";
      break;
  }
}

void HtmlReportWriter::Add(const Json& record) {
  if (finished_) throw std::logic_error("HtmlReportWriter: record added after Finish");
  if (!record.is_object()) throw std::invalid_argument("a record must be a JSON object");
  const auto summary = record.find("summary");
  // The value must be the boolean true; a record whose summary field holds anything else is kept.
  if (summary != record.end() && *summary == true) return;
  std::string shapes;
  item_.clear();
  Encode(record, shapes);
  // Encode has already counted new shapes in items_, so a record that follows its own definitions
  // gets the comma it needs.
  out_ << shapes << (items_++ ? ",\n" : "\n") << item_;
  ++added_;
}

void HtmlReportWriter::Finish() {
  // A second call must not write the tail again.
  if (finished_) return;
  finished_ = true;
  out_ << "\n]" << html_page::kPageTail;
  out_.flush();
}

std::string HtmlReport(const std::vector<Json>& records) {
  std::ostringstream out;
  HtmlReportWriter writer(out);
  for (const Json& record : records) writer.Add(record);
  writer.Finish();
  return std::move(out).str();
}

}  // namespace kestrune
