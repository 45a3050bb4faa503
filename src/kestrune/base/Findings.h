#pragma once

// What one analysis run learned about a file: one plain record that the
// stages fill and every output renders (the text report, the JSON object).

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// The header versions a candidate must carry to be accepted as a pack header.
inline constexpr std::uint8_t kMinPackHeaderVersion = 1;
inline constexpr std::uint8_t kMaxPackHeaderVersion = 18;

// The UPX pack header found in the file; version 0 means none was found.
struct PackHeader {
  std::uint8_t version = 0;
  std::uint8_t format = 0;
  std::uint8_t method = 0;
  std::uint8_t level = 0;
  std::uint8_t filter = 0;
  std::int32_t originalSize = 0;  // 0 = unknown or not read
  std::string fileTypeName;
  std::string methodName;
  std::string filterName;
};

// The packer version named on the " Loader version: " line.
struct LoaderVersion {
  enum class Source {
    PackHeader,  // the version text before the pack header
    Banner,      // the version text before the loader's banner
    Signature,   // no version text: the entry-point signature's label stands in
  };
  Source source = Source::Signature;
  std::string version;  // as the line shows it
  std::string remark;   // shown in parentheses after it: a date, "New version", ...; or empty

  std::string Text() const { return remark.empty() ? version : version + " (" + remark + ")"; }
};

// The release named by a version text the file holds.
struct PackerRelease {
  enum class DateSource { Unknown, BuiltIn, Later };
  std::string version;
  std::string date;  // empty when unknown
  DateSource dateSource = DateSource::Unknown;
};

// An address or size as a number and as the report prints it: eight
// hexadecimal digits, or sixteen for an address in a PE32+ image.
struct HexValue {
  std::uint64_t value = 0;
  std::string text;
};

enum class RunOutcome {
  Finished,   // closed with " Done"
  Abandoned,  // stopped where it stood; the lines written so far stay
  Refused,    // another run was in progress; nothing was done
};

struct Findings {
  std::string fileName;                   // as the " Open file: " line shows it
  std::optional<std::uint64_t> fileSize;  // once the file is read
  std::optional<bool> isPe;               // once the file is read
  std::string imageKind;                  // a PE image's layout: "PE32" or "PE32+"; empty for no PE

  // PE images only.
  std::string signatureVersion;          // the loader signature's label, or empty
  std::string scramblerName;             // the last matching scrambler rule, or empty
  bool loaderConfirmed = false;          // a matching scrambler rule confirms the loader
  std::optional<HexValue> overlayStart;  // when the file runs on past its sections

  PackHeader packHeader;
  std::optional<std::string> verdict;  // the verdict line, leading blank included

  // Only after a found verdict.
  std::optional<LoaderVersion> loaderVersion;
  std::optional<PackerRelease> packerRelease;  // only when the file holds a version text

  // The image report, as far as it got.
  std::optional<std::string> entrySection;
  std::optional<HexValue> imageBase;
  std::optional<HexValue> sizeOfImage;
  std::optional<HexValue> oepJump;  // none for an unpacked file
  std::optional<HexValue> oep;
  bool unpacked = false;  // the jump leads to the file's own entry point

  RunOutcome outcome = RunOutcome::Finished;
  std::string error;  // why the run was abandoned or refused

  bool loaderFound() const { return verdict && *verdict != kVerdictNotFound; }

  static constexpr const char* kVerdictNotFound = " UPX loader not found";
};

}  // namespace kestrune
