#include "kestrune/packheader/FindLoaderVersion.h"

#include <cstddef>
#include <optional>
#include <string>

#include "kestrune/base/LogText.h"
#include "kestrune/detect/SignaturePatterns.h"
#include "kestrune/search/ByteSearch.h"
#include "kestrune/search/PackHeaderMagic.h"

namespace kestrune {
namespace {

// The version text before a pack header is only looked for this near the
// start of the file, where the packer writes it.
constexpr std::size_t kVersionSearchLimit = 50'000;
// Both searches start here, so the four characters before a find exist.
constexpr std::size_t kVersionSearchStart = 4;
constexpr std::size_t kShortVersionLength = 4;  // "1.24"
constexpr std::size_t kLongVersionLength = 6;   // "0.76.2"

constexpr std::string_view kBanner = " Copyright (C) 1996-";
// A version after " NRV " is the compression library's, not the packer's,
// so the signature label stands in for it.
constexpr std::string_view kNrvMark = " NRV ";

// Above this leading value a version missing from the table is newer than
// the table; at or below it, a modified one.
constexpr unsigned kNewestKnownMajor = 2;

bool HasPackerText(NeedleScanner& needles) {
  return needles.Contains(FileNeedle::UpxMagic) || needles.Contains(FileNeedle::QuarinMark) ||
         needles.Contains(FileNeedle::TheUpx);
}

// The four characters before the first 0x00-prefixed magic that lies wholly
// within the first kVersionSearchLimit bytes (its 0x00 at offset 4 or later),
// when they are numeric. Only that first occurrence counts.
std::optional<std::string_view> VersionBeforePackHeader(std::string_view text) {
  const std::string_view head = text.substr(0, kVersionSearchLimit);
  for (std::size_t z = kVersionSearchStart; z + 1 + kMagicLength <= head.size(); ++z) {
    if (head[z] != '\0' || !IsMagicAt(head, z + 1)) continue;
    const std::string_view version = head.substr(z - kShortVersionLength, kShortVersionLength);
    if (IsNumericText(version)) return version;
    return std::nullopt;
  }
  return std::nullopt;
}

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters of the needle match in either case, every other byte only itself.
bool MatchesFoldedAt(std::string_view text, std::size_t offset, std::string_view needle) {
  if (offset > text.size() || text.size() - offset < needle.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const char c = text[offset + i];
    const char n = needle[i];
    const bool same = IsAsciiLetter(n) ? (static_cast<unsigned char>(c) | 0x20) ==
                                             (static_cast<unsigned char>(n) | 0x20)
                                       : c == n;
    if (!same) return false;
  }
  return true;
}

// The banner's first bytes, letters in either case: what the search looks
// for before it compares the whole banner.
consteval BytePattern BannerHead() {
  BytePattern head = BytePattern::Of(kBanner.substr(0, BytePattern::kMaxBytes));
  for (std::size_t i = 0; i < BytePattern::kMaxBytes; ++i) {
    if (IsAsciiLetter(kBanner[i])) head = head.IgnoringBits(i, 0x20);
  }
  return head;
}

// The offset of the first banner (its leading blank) at offset 4 or later.
std::optional<std::size_t> FindBanner(std::string_view text) {
  constexpr BytePattern kHead = BannerHead();
  for (std::size_t b = FindFirstPattern(ByteView(text), kVersionSearchStart, text.size(), kHead);
       b != kNotFound; b = FindFirstPattern(ByteView(text), b + 1, text.size(), kHead)) {
    if (MatchesFoldedAt(text, b, kBanner)) return b;
  }
  return std::nullopt;
}

struct BannerVersion {
  std::string_view version;
  bool afterNrv = false;  // the compression library's version: the label stands in
};

// The version before a banner at offset b (b >= 4). The banner follows the
// version directly, and the version follows a five-character mark such as
// " UPX ". The version has four characters when the one three places before
// the banner is a dot ("1.20"), else six ("0.76.2"). None when the mark would
// begin before the start of the file: the step then falls back as after a
// failed search.
std::optional<BannerVersion> VersionBeforeBanner(std::string_view text, std::size_t b) {
  const std::size_t length = text[b - 3] == '.' ? kShortVersionLength : kLongVersionLength;
  if (b < length + kNrvMark.size()) return std::nullopt;
  const bool afterNrv = text.substr(b - length - kNrvMark.size(), kNrvMark.size()) == kNrvMark;
  return BannerVersion{text.substr(b - length, length), afterNrv};
}

// The release a version text names: its date from the built-in table, else
// from the list of later releases.
PackerRelease ReleaseOf(std::string_view version, const ReleaseTable& releases) {
  PackerRelease release{LogTextFromFileBytes(version), {}, PackerRelease::DateSource::Unknown};
  if (const auto date = FindReleaseDate(releases, version)) {
    release.date = *date;
    release.dateSource = PackerRelease::DateSource::BuiltIn;
  } else if (const auto later = FindLaterReleaseDate(version)) {
    release.date = *later;
    release.dateSource = PackerRelease::DateSource::Later;
  }
  return release;
}

// The candidate as the line shows it: alone when it is the label, else with
// its release date, or marked as newer than the table or as modified.
LoaderVersion Decorate(LoaderVersion::Source source, std::string_view candidate,
                       std::string_view label, const ReleaseTable& releases) {
  LoaderVersion line{source, LogTextFromFileBytes(candidate), {}};
  if (candidate == label) return line;
  if (const auto date = FindReleaseDate(releases, candidate)) {
    line.remark = *date;
  } else if (LeadingValueAbove(candidate, kNewestKnownMajor)) {
    line.remark = "New version";
  } else {
    line.remark = "Modified version";
  }
  return line;
}

// Where no version text can be read, the loader signature's label stands in.
std::optional<LoaderVersion> HeuristicLine(std::string_view label) {
  if (label.empty()) return std::nullopt;
  return LoaderVersion{LoaderVersion::Source::Signature, std::string(label), "Heuristic"};
}

}  // namespace

bool LeadingValueAbove(std::string_view text, unsigned whole) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const auto isDigit = [&](std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  std::string integerDigits;  // without leading zeros
  for (; isDigit(i); ++i) {
    if (!integerDigits.empty() || text[i] != '0') integerDigits.push_back(text[i]);
  }
  bool fractionAboveZero = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; isDigit(i); ++i) fractionAboveZero = fractionAboveZero || text[i] != '0';
  }
  if (integerDigits.empty() && !fractionAboveZero) return false;  // zero, whatever its sign
  if (negative) return false;
  const std::string limit = std::to_string(whole);
  if (integerDigits.size() != limit.size()) return integerDigits.size() > limit.size();
  if (integerDigits != limit) return integerDigits > limit;
  return fractionAboveZero;
}

void FindLoaderVersion(RunState& run, const ReleaseTable& releases, NeedleScanner& needles,
                       MessagePump& pump) {
  const std::string_view text = run.fileText;
  Findings& findings = run.findings;
  const std::string_view label = findings.signatureVersion;
  // A version text read from the file also names its release.
  const auto fromFile = [&](LoaderVersion::Source source, std::string_view version) {
    findings.loaderVersion = Decorate(source, version, label, releases);
    findings.packerRelease = ReleaseOf(version, releases);
  };

  if (!HasPackerText(needles)) {
    findings.loaderVersion = HeuristicLine(label);
    return;
  }

  const std::optional<std::string_view> fromPackHeader = VersionBeforePackHeader(text);
  pump.PumpMessages();
  if (fromPackHeader) {
    fromFile(LoaderVersion::Source::PackHeader, *fromPackHeader);
    return;
  }

  const std::optional<std::size_t> banner = FindBanner(text);
  pump.PumpMessages();
  const std::optional<BannerVersion> fromBanner =
      banner ? VersionBeforeBanner(text, *banner) : std::nullopt;
  const std::string_view candidate = !fromBanner            ? std::string_view()
                                     : fromBanner->afterNrv ? label
                                                            : fromBanner->version;
  // A six-character version must at least start like "0.76".
  if (!fromBanner || (candidate.size() == kLongVersionLength &&
                      !IsNumericText(candidate.substr(0, kShortVersionLength)))) {
    findings.loaderVersion = HeuristicLine(label);
  } else if (fromBanner->afterNrv) {
    findings.loaderVersion = Decorate(LoaderVersion::Source::Signature, label, label, releases);
  } else {
    fromFile(LoaderVersion::Source::Banner, candidate);
  }
}

}  // namespace kestrune
