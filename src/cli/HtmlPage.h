#pragma once

// --html FILE: the page is written as the records come, under a temporary
// name in FILE's folder, and renamed into place at the end, so that no half
// page is ever seen under FILE.

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "html/HtmlReport.h"

namespace kestrune::cli {

class HtmlPage {
 public:
  // Opens the temporary file; error() tells why it could not.
  explicit HtmlPage(std::filesystem::path target);
  ~HtmlPage();  // removes the temporary file of a page not committed
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  const std::string& error() const { return error_; }
  void Add(const nlohmann::ordered_json& record) { writer_->Add(record); }
  // Finishes the page and renames it into place; false (see error()) when
  // it could not be written.
  bool Commit();
  // Whether an input found while the run goes on is the page or its
  // temporary file. Safe to call from any thread.
  bool Is(const std::filesystem::path& input) const;

 private:
  std::filesystem::path target_;
  std::filesystem::path part_;
  std::ofstream out_;
  std::unique_ptr<HtmlReportWriter> writer_;
  std::string error_;
  bool committed_ = false;
};

// Why a page cannot be written at `page` for these inputs (it is one of
// them, lies in a folder that -r walks, is the --files-from list or a
// folder), or nothing. Checked before anything is analysed.
std::optional<std::string> HtmlPageConflict(const std::filesystem::path& page,
                                            const std::vector<std::filesystem::path>& inputs,
                                            bool recursive,
                                            const std::optional<std::filesystem::path>& list);

}  // namespace kestrune::cli
