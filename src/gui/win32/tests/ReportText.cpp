/*
 * Strips the leading time stamps from the text of a box and compares what remains with the lines a
 * test expects. DescribeDifference calls LinesWithoutTimeStamps, which loads the user's time
 * pattern once, splits the text and runs Match on the lines that are not blank. One line without a
 * stamp makes that whole result empty, and DescribeDifference reports this before it compares
 * anything.
 */
#include "ReportText.h"

#include <windows.h>

#include "WideText.h"

namespace kestrune::win32::boxreport {
namespace {

std::wstring LocaleText(LCTYPE item) {
  wchar_t text[128];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 128);
  // The returned length counts the terminating null, so 1 means an empty value and 0 a failure;
  // both give an empty string.
  return length > 1 ? std::wstring(text, static_cast<std::size_t>(length) - 1) : std::wstring();
}

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

}  // namespace

TimeStampFormat TimeStampFormat::OfUser() {
  TimeStampFormat format;
  format.format_ = LocaleText(LOCALE_STIMEFORMAT);
  format.am_ = LocaleText(LOCALE_S1159);
  format.pm_ = LocaleText(LOCALE_S2359);
  return format;
}

// Walks the pattern and the line side by side; at counts the characters of the line used so far.
// With the pattern h:mm:ss tt and the designators AM and PM, "9:05:07 AM text" gives 10, and the
// space after AM stays with the text.
std::optional<std::size_t> TimeStampFormat::Match(std::wstring_view line) const {
  std::size_t at = 0;
  for (std::size_t f = 0; f < format_.size();) {
    const wchar_t c = format_[f];
    std::size_t run = 1;
    while (f + run < format_.size() && format_[f + run] == c) ++run;
    if (c == L'h' || c == L'H' || c == L'm' || c == L's') {
      // One letter: one or two digits; two letters: exactly two.
      std::size_t digits = 0;
      while (digits < 2 && at + digits < line.size() && IsDigit(line[at + digits])) ++digits;
      if (digits == 0 || (run >= 2 && digits != 2)) return std::nullopt;
      at += digits;
      f += run;
    } else if (c == L't') {
      bool matched = false;
      for (const std::wstring& designator : {am_, pm_}) {
        // A single t stands for the first character of the designator alone: A or P where the
        // designators are AM and PM.
        const std::wstring_view wanted =
            run == 1 ? std::wstring_view(designator).substr(0, 1) : std::wstring_view(designator);
        if (line.substr(at, wanted.size()) == wanted) {
          at += wanted.size();
          matched = true;
          break;
        }
      }
      if (!matched) return std::nullopt;
      f += run;
    } else if (c == L'\'') {
      // A quoted literal; '' inside it stands for one quote.
      for (++f; f < format_.size(); ++f) {
        if (format_[f] == L'\'') {
          if (f + 1 >= format_.size() || format_[f + 1] != L'\'') break;
          ++f;
        }
        if (at >= line.size() || line[at] != format_[f]) return std::nullopt;
        ++at;
      }
      ++f;
    } else {
      if (at >= line.size() || line[at] != c) return std::nullopt;
      ++at;
      ++f;
    }
  }
  // An empty pattern would otherwise pass as a stamp of length zero on any line.
  if (at == 0) return std::nullopt;
  return at;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::vector<std::string>> LinesWithoutTimeStamps(std::wstring_view boxText) {
  const TimeStampFormat format = TimeStampFormat::OfUser();
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(Utf8FromWide(boxText))) {
    if (line.empty()) {  // a blank line the closing steps left
      lines.push_back(line);
      continue;
    }
    // Match counts wide characters, so the cut is made in the wide text.
    const std::wstring wide = WideFromUtf8(line);
    const std::optional<std::size_t> stamp = format.Match(wide);
    if (!stamp) return std::nullopt;
    lines.push_back(Utf8FromWide(std::wstring_view(wide).substr(*stamp)));
  }
  return lines;
}

std::string DescribeDifference(std::wstring_view boxText,
                               const std::vector<std::string>& expected) {
  const std::optional<std::vector<std::string>> shown = LinesWithoutTimeStamps(boxText);
  if (!shown) return "a line without a time stamp in: " + Utf8FromWide(boxText);
  // Runs to the end of the longer list, so a missing or surplus line counts as a difference too.
  for (std::size_t i = 0; i < shown->size() || i < expected.size(); ++i) {
    const std::string got = i < shown->size() ? (*shown)[i] : "(no line)";
    const std::string want = i < expected.size() ? expected[i] : "(no line)";
    if (got != want) {
      return "line " + std::to_string(i + 1) + ": shown \"" + got + "\", expected \"" + want + "\"";
    }
  }
  return {};
}

}  // namespace kestrune::win32::boxreport
