#pragma once

// The records a page of `kestrune --html` (or kestrune.html_report) holds,
// read back as the page's script reads them: objects are [shape, values...]
// after {"shape": [keys]} items, arrays [0, items...].

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrune::test {

// The text of the records' script element, as the page holds it.
inline std::string PageRecordsText(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"records\">";
  const std::size_t start = page.find(open);
  const std::size_t end = page.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return page.substr(start + open.size(), end - start - open.size());
}

inline nlohmann::ordered_json Unpacked(const nlohmann::ordered_json& v,
                                       const std::vector<std::vector<std::string>>& shapes) {
  if (!v.is_array()) return v;
  nlohmann::ordered_json out;
  if (v.at(0) == 0) {
    out = nlohmann::ordered_json::array();
    for (std::size_t i = 1; i < v.size(); ++i) out.push_back(Unpacked(v[i], shapes));
    return out;
  }
  const std::vector<std::string>& keys = shapes.at(v.at(0).get<std::size_t>() - 1);
  EXPECT_EQ(v.size(), keys.size() + 1) << v.dump();
  out = nlohmann::ordered_json::object();
  for (std::size_t k = 0; k < keys.size() && k + 1 < v.size(); ++k)
    out[keys[k]] = Unpacked(v[k + 1], shapes);
  return out;
}

inline std::vector<nlohmann::ordered_json> PageRecords(const std::string& page) {
  std::vector<std::vector<std::string>> shapes;
  std::vector<nlohmann::ordered_json> records;
  for (const auto& item : nlohmann::ordered_json::parse(PageRecordsText(page))) {
    if (item.is_object()) {
      shapes.push_back(item.at("shape").get<std::vector<std::string>>());
    } else {
      records.push_back(Unpacked(item, shapes));
    }
  }
  return records;
}

}  // namespace kestrune::test
