#include "kestrune/pe/ImageReport.h"

#include <algorithm>
#include <string>

#include "kestrune/base/LogText.h"
#include "kestrune/search/ByteSearch.h"

namespace kestrune {
namespace {

// push 0; cmp esp, eax; jnz (its distance free); sub esp, -128; jmp
constexpr BytePattern kLongJump =
    BytePattern::Of(std::string_view("\x6A\x00\x39\xC4\x75\x00\x83\xEC\x80\xE9", 10), 5);
// popad (or pushad); jmp
constexpr BytePattern kShortJump = BytePattern::Of("\x60\xE9").IgnoringBits(0, 0x01);
// Both searches walk from the end of the file down to position 19.
constexpr std::uint64_t kLowestPosition = 19;

// The positions the searches visit, from the first (L) to the last: L down to
// 19, or L alone when the file is shorter than 20 bytes.
std::uint64_t LowestVisited(std::uint64_t length) {
  return length < kLowestPosition + 1 ? length : kLowestPosition;
}

// A value as the report prints it, and the number those digits stand for.
HexValue HexFact(const std::string& digits) {
  return {std::stoull(digits, nullptr, 16), digits};
}

// The 64-bit loader's final jumps, up to their E9 byte; the 32-bit
// displacement follows. The executable's: push 0; cmp rsp, rax; jnz (its
// distance free); sub rsp, -128; jmp. The DLL's: mov rcx, [rsp+8]; jmp.
constexpr BytePattern kWin64ExeJump =
    BytePattern::Of(std::string_view("\x6A\x00\x48\x39\xC4\x75\x00\x48\x83\xEC\x80\xE9", 12), 6);
constexpr BytePattern kWin64DllJump = BytePattern::Of("\x48\x8B\x4C\x24\x08\xE9");

std::uint64_t SignExtended(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

HexValue SixteenDigits(std::uint64_t value) {
  return {value, HexSixteen(value)};
}

// A PE32+ image: the 64-bit loader's jumps only, in exact 64-bit arithmetic
// modulo 2^64; the OEP must lie inside the image.
OepJumpSearch SearchPe32Plus(std::string_view text, const ImageModel& image, MessagePump& pump) {
  const auto imageBase = static_cast<std::uint64_t>(image.imageBase);
  const auto sizeOfImage = static_cast<std::uint32_t>(image.sizeOfImage);
  // Every executable-form candidate before any DLL-form one.
  for (const BytePattern& form : {kWin64ExeJump, kWin64DllJump}) {
    pump.PumpMessages();
    PatternWalk candidates(ByteView(text), kLowestPosition - 1, text.size() + 1, form);
    for (std::size_t at = candidates.Next(); at != kNotFound; at = candidates.Next()) {
      // From the first candidate on, every failure ends the report (trap 2).
      if (!image.entryDelta) return {ImageReportEnd::Trapped};
      // The 1-based position of the displacement's last byte, as for PE32.
      const std::uint64_t jumpPos = at + form.span + 4;
      if (jumpPos > text.size()) return {ImageReportEnd::Trapped};  // displacement past the end
      const std::uint64_t nextAddress = jumpPos + SignExtended(*image.entryDelta) + imageBase;
      const auto displacement = static_cast<std::int32_t>(*ByteView(text).Read32(jumpPos - 4));
      const std::uint64_t oep = nextAddress + SignExtended(displacement);
      pump.PumpMessages();
      if (oep < imageBase || oep - imageBase >= sizeOfImage) continue;  // outside the image
      return {ImageReportEnd::Written, nextAddress, oep};
    }
  }
  return {ImageReportEnd::NoJump};
}

// A PE32 image: the long form's last occurrence, else the short forms from
// the end down until one passes the range check.
OepJumpSearch SearchPe32(std::string_view text, const ImageModel& image, MessagePump& pump) {
  const std::uint64_t length = text.size();
  std::optional<OepJump> jump = FindLongOepJump(text);
  if (!jump) pump.PumpMessages();
  ShortJumpWalk shortJumps(text, length);
  if (!jump) jump = shortJumps.Next();
  if (!jump) return {ImageReportEnd::NoJump};

  // From the first candidate on, every failure ends the report (trap 2).
  // Rejected candidates can be many in a hostile file, so each is judged by
  // integer arithmetic alone; texts are made for the accepted one only. A
  // PE32 image base, a position in the file and the entry delta add up to
  // far less than 2^53, so these integers are the doubles' exact values.
  const std::int64_t imageBase = image.imageBase;
  for (;;) {
    if (!image.entryDelta) return {ImageReportEnd::Trapped};
    const std::int64_t nextAddress =
        static_cast<std::int64_t>(jump->jumpPos) + *image.entryDelta + imageBase;
    if (jump->jumpPos > length) return {ImageReportEnd::Trapped};  // displacement past the end
    // The 32-bit displacement ends at position jumpPos, read unsigned (a
    // backward jump's is 2^31 or more); the sum is taken modulo 2^32.
    const std::int64_t oep = (nextAddress + *ByteView(text).Read32(jump->jumpPos - 4)) & 0xFFFFFFFF;
    // The jump's own address must fit eight digits, kept candidate or not.
    if (nextAddress - 5 >= (std::int64_t{1} << 32)) return {ImageReportEnd::Trapped};
    pump.PumpMessages();
    if (!jump->checkedJump ||
        (imageBase <= oep && oep - imageBase <= 2 * imageBase && oep - imageBase <= 16777215)) {
      return {ImageReportEnd::Written, static_cast<std::uint64_t>(nextAddress),
              static_cast<std::uint64_t>(oep)};
    }
    // Rejected: the short search goes on toward the start of the file.
    const std::uint64_t rejectedAt = jump->jumpPos - 5;
    if (rejectedAt <= LowestVisited(length)) return {ImageReportEnd::NoJump};
    jump = shortJumps.Next();
    if (!jump) return {ImageReportEnd::NoJump};
  }
}

}  // namespace

std::optional<OepJump> FindLongOepJump(std::string_view fileText) {
  // Positions p from the end down to the lowest, nearest first; the form
  // starts at 0-based p - 1 and must end inside the file.
  const std::uint64_t length = fileText.size();
  const std::uint64_t lowest = LowestVisited(length);
  if (length < 10) return std::nullopt;
  const std::size_t at = FindLastPattern(ByteView(fileText), lowest - 1, length - 9, kLongJump);
  if (at == kNotFound) return std::nullopt;
  return OepJump{at + 14, false};
}

// The form starts at p - 1 (0-based) for the position p of its 0xE9.
ShortJumpWalk::ShortJumpWalk(std::string_view fileText, std::uint64_t from)
    : walk_(ByteView(fileText), 0, 0, kShortJump) {
  const std::uint64_t length = fileText.size();
  const std::uint64_t lowest = LowestVisited(length);
  if (length == 0 || from < lowest) return;
  walk_ = PatternWalk(ByteView(fileText), lowest - 1, std::min(from, length - 1), kShortJump);
}

std::optional<OepJump> ShortJumpWalk::Next() {
  const std::size_t at = walk_.Next();
  if (at == kNotFound) return std::nullopt;
  return OepJump{at + 6, true};
}

OepJumpSearch SearchOepJump(std::string_view fileText, const ImageModel& image, MessagePump& pump) {
  return image.kind == ImageKind::Pe32Plus ? SearchPe32Plus(fileText, image, pump)
                                           : SearchPe32(fileText, image, pump);
}

ImageReportEnd ImageReport(RunState& run, const ImageModel& image, ConversionFields& conversion,
                           MessagePump& pump, const OepJumpSearch* searched) {
  pump.PumpMessages();
  const OepJumpSearch search = searched ? *searched : SearchOepJump(run.fileText, image, pump);
  if (search.end != ImageReportEnd::Written) return search.end;
  Findings& found = run.findings;
  if (image.kind == ImageKind::Pe32Plus) {
    const auto imageBase = static_cast<std::uint64_t>(image.imageBase);
    const std::string name = LogTextFromFileBytes(FullSectionName(image, *image.entrySectionIndex));
    if (!name.empty()) found.entrySection = name;
    found.imageBase = SixteenDigits(imageBase);
    found.sizeOfImage = HexFact(*HexEight(conversion, image.sizeOfImage));
    found.unpacked = search.oep == imageBase + SignExtended(image.entryRva);
    if (!found.unpacked) found.oepJump = SixteenDigits(search.nextAddress - 5);
    found.oep = SixteenDigits(search.oep);
    return ImageReportEnd::Written;
  }

  const std::int64_t imageBase = image.imageBase;
  const auto nextAddress = static_cast<std::int64_t>(search.nextAddress);
  const auto oep = static_cast<std::int64_t>(search.oep);
  const std::string jumpText = *HexEight(conversion, static_cast<double>(nextAddress - 5));
  const std::optional<std::string> oepText = HexEight(conversion, static_cast<double>(oep));
  if (!oepText) return ImageReportEnd::Trapped;
  const std::string name = LogTextFromFileBytes(FullSectionName(image, *image.entrySectionIndex));
  if (!name.empty()) found.entrySection = name;
  const std::optional<std::string> baseText = HexEight(conversion, static_cast<double>(imageBase));
  if (!baseText) return ImageReportEnd::Trapped;
  found.imageBase = HexFact(*baseText);
  const std::optional<std::string> sizeText = HexEight(conversion, image.sizeOfImage);
  if (!sizeText) return ImageReportEnd::Trapped;
  found.sizeOfImage = HexFact(*sizeText);
  const std::optional<std::string> entryText =
      HexEight(conversion, static_cast<double>(image.entryRva + imageBase));
  if (!entryText) return ImageReportEnd::Trapped;
  found.unpacked = *oepText == *entryText;
  if (!found.unpacked) found.oepJump = HexFact(jumpText);
  found.oep = HexFact(*oepText);
  return ImageReportEnd::Written;
}

}  // namespace kestrune
