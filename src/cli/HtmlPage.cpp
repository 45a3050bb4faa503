/*
 * Streams a page into a temporary file beside its target and gives it the target's name once it is
 * complete. The constructor opens the file and creates the writer, records are added next, and
 * Commit finishes, closes and renames; a page that never gets that far is deleted by Commit or the
 * destructor. Two path checks stand apart from this sequence: one refuses a target before the run,
 * the other recognises the page among inputs met during it.
 */
#include "HtmlPage.h"

#include <random>
#include <system_error>

#include "json/RecordJson.h"

namespace kestrune::cli {
namespace {

namespace fs = std::filesystem;

// Hard links to one file count as the same file too.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  // Where one does not exist yet: the same place, links resolved.
  std::error_code errorA, errorB;
  const fs::path canonicalA = fs::weakly_canonical(a, errorA);
  const fs::path canonicalB = fs::weakly_canonical(b, errorB);
  return !errorA && !errorB && canonicalA == canonicalB;
}

bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code errorPath, errorFolder;
  const fs::path canonicalPath = fs::weakly_canonical(path, errorPath);
  const fs::path canonicalFolder = fs::weakly_canonical(folder, errorFolder);
  if (errorPath || errorFolder) return false;
  // For the folder /a/b, /a/b/page.html gives page.html and is inside, while /a/page.html gives
  // ../page.html and is not. The folder itself gives "." and counts as inside.
  const fs::path relative = canonicalPath.lexically_relative(canonicalFolder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

HtmlPage::HtmlPage(fs::path target) : target_(std::move(target)) {
  std::random_device random;
  // Built as a path: on Windows a name need not fit the code page.
  part_ = target_.parent_path() / ".";
  // page.html becomes .page.html.<number>.part; appending with += keeps it one name, where / would
  // add a folder level.
  part_ += target_.filename();
  part_ += "." + std::to_string(random()) + ".part";
  out_.open(part_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    error_ = "cannot write into " + PathText(folder);
    return;
  }
  // Left null when the open fails, so Add and Commit may only be called while error() is empty.
  writer_ = std::make_unique<HtmlReportWriter>(out_);
}

HtmlPage::~HtmlPage() {
  if (committed_ || !writer_) return;
  out_.close();
  std::error_code ignored;
  fs::remove(part_, ignored);
}

bool HtmlPage::Commit() {
  writer_->Finish();
  out_.close();
  std::error_code error;
  // Tested after the close, because the last buffered bytes are written there and may fail.
  if (!out_) {
    error_ = "cannot write " + PathText(part_);
  } else {
    fs::rename(part_, target_, error);
    if (error) error_ = "cannot rename " + PathText(part_) + " to it: " + error.message();
  }
  if (!error_.empty()) {
    fs::remove(part_, error);
    return false;
  }
  committed_ = true;
  return true;
}

bool HtmlPage::Is(const fs::path& input) const {
  // Names first: a look at the file system only for a name that matches.
  const fs::path name = input.filename();
  if (name != target_.filename() && name != part_.filename()) return false;
  return SameFile(input, target_) || SameFile(input, part_);
}

std::optional<std::string> HtmlPageConflict(const fs::path& page,
                                            const std::vector<fs::path>& inputs, bool recursive,
                                            const std::optional<fs::path>& list) {
  std::error_code error;
  if (fs::is_directory(page, error)) return "is a folder";
  for (const fs::path& input : inputs) {
    if (SameFile(page, input)) return "is one of the inputs";
    if (recursive && fs::is_directory(input, error) && Inside(page, input)) {
      return "lies in the folder " + PathText(input) + ", which -r walks";
    }
  }
  if (list && *list != "-" && SameFile(page, *list)) return "is the --files-from list";
  return std::nullopt;
}

}  // namespace kestrune::cli
