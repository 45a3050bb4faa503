#pragma once

// --summary: what a batch found, counted, for the end of the output.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/app/Batch.h"

namespace kestrune::cli {

class Summary {
 public:
  void Add(const FileResult& result);

  // On standard error, for a person.
  std::string Text() const;
  // The last JSON line, marked "summary": true.
  nlohmann::ordered_json Json() const;

 private:
  using Counts = std::map<std::string, std::size_t>;
  std::size_t files_ = 0;
  std::size_t finished_ = 0;
  Counts verdicts_;
  Counts loaderVersions_;
  Counts scramblers_;
  Counts methods_;
  Counts tampering_;                                              // files per tamper kind
  std::size_t unpacked_ = 0;                                      // original programs written
  std::vector<std::pair<std::string, std::string>> notUnpacked_;  // path, reason
  std::vector<std::pair<std::string, std::string>> skipped_;      // path, reason
  std::vector<std::pair<std::string, std::string>> abandoned_;    // path, reason
};

}  // namespace kestrune::cli
