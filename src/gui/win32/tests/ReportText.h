#pragma once

// Reading a report back from a box: every line starts with a time stamp in
// the user's time format, which these helpers recognise and remove so that
// the rest can be compared with a report made without time stamps.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::win32::boxreport {

class TimeStampFormat {
 public:
  // The format GetTimeFormatEx uses for the user (LOCALE_STIMEFORMAT, with the
  // AM and PM designators).
  static TimeStampFormat OfUser();

  // The length of the time stamp the line starts with; none when it starts
  // with none.
  std::optional<std::size_t> Match(std::wstring_view line) const;

 private:
  std::wstring format_;
  std::wstring am_;
  std::wstring pm_;
};

// A box's text as UTF-8 lines without their time stamps; none when some line
// has no time stamp.
std::optional<std::vector<std::string>> LinesWithoutTimeStamps(std::wstring_view boxText);

// A report split at its line breaks ("\r\n" or "\n"); a final break ends the
// last line rather than starting an empty one.
std::vector<std::string> SplitLines(std::string_view text);

// Empty when the box shows exactly the expected lines (time stamps aside),
// else what differs first.
std::string DescribeDifference(std::wstring_view boxText, const std::vector<std::string>& expected);

}  // namespace kestrune::win32::boxreport
