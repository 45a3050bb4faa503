/*
 * Renders the facts held in a PackHeader or a Findings record as report lines and appends them to
 * the ReportLog. The Report functions write nothing for a fact that is absent, so a caller need
 * not test first. Two line shapes meet here: entries end with a line break, while image lines
 * begin with one and leave the log's last line open. Closing bridges the two, which lets the ELF,
 * packed data and tampering lines follow either shape. OverlayLine and TamperingLine return their
 * text instead of writing it.
 */
#include "kestrune/app/TextReport.h"

#include <string_view>

#include "kestrune/base/LogText.h"

namespace kestrune {
namespace {

constexpr std::uint8_t kMinLevel = 1;
constexpr std::uint8_t kMaxLevel = 10;

void Entry(ReportLog& log, std::string_view label, std::string_view value) {
  std::string text = " ";
  text.append(label).append(value);
  log.appendLogEntry(text);
}

// Leaves the log without a trailing break. Another Line supplies its own, but an Entry straight
// after would run on in the same line.
void Line(ReportLog& log, std::string_view label, std::string_view value) {
  std::string text(label);
  text.append(value);
  log.appendLogLine(text);
}

// A line after the stages' lines, on a line of its own whichever form the
// line before it took.
void Closing(ReportLog& log, const std::string& text) {
  // After ReportImage the log ends in the middle of a line, so the break is added first; after an
  // entry it is already there and no blank line arises. An empty log also gets the break.
  if (!log.text().ends_with("\r\n")) log.appendLogText("\r\n");
  log.appendLogEntry(text);
}

// Bytes as hexadecimal, and as text where they are text (control
// characters as "."): a file's bytes can forge no report line.
std::string ShownBytes(std::string_view bytes, bool textual) {
  std::string out = HexBytesText(bytes);
  if (textual) out += " (\"" + LogTextFromFileBytes(bytes) + "\")";
  return out;
}

}  // namespace

void ReportPackHeader(const PackHeader& header, ReportLog& log) {
  if (header.version >= kMinPackHeaderVersion && header.version <= kMaxPackHeaderVersion) {
    Entry(log, "Version: ", std::to_string(header.version));
  }
  if (!header.fileTypeName.empty()) Entry(log, "File type: ", header.fileTypeName);
  if (!header.methodName.empty()) Entry(log, "Compression method: ", header.methodName);
  if (!header.filterName.empty()) Entry(log, "Filter: ", header.filterName);
  // Both bounds are inclusive: levels 1 and 10 are shown, 0 and 11 give no line.
  if (header.level >= kMinLevel && header.level <= kMaxLevel) {
    Entry(log, "Compression Level: ", std::to_string(header.level));
  }
  if (header.originalSize != 0) {
    Entry(log, "Original file size: ", std::to_string(header.originalSize) + " bytes");
  }
}

void ReportScrambler(const Findings& findings, ReportLog& log) {
  if (!findings.scramblerName.empty()) log.appendLogEntry(" " + findings.scramblerName + " found");
}

void ReportLoaderVersion(const Findings& findings, ReportLog& log) {
  if (findings.loaderVersion)
    log.appendLogEntry(" Loader version: " + findings.loaderVersion->Text());
}

std::string OverlayLine(const Findings& findings, ReportLog& log) {
  if (!findings.overlayStart) return {};
  // Already carries its stamp and break, so it must be written with appendLogText; the other two
  // appends would stamp it again.
  return log.timeStamp() + " Overlay data start at: " + findings.overlayStart->text + "h\r\n";
}

void ReportImage(const Findings& findings, ReportLog& log) {
  if (findings.entrySection) Line(log, " Entrypoint section: ", *findings.entrySection);
  if (findings.imageBase) Line(log, " Image Base: ", findings.imageBase->text);
  if (findings.sizeOfImage) Line(log, " Size Of Image: ", findings.sizeOfImage->text);
  // Past this point oepJump is dereferenced unless the file is unpacked, so a record with oep set
  // and unpacked false must also hold oepJump.
  if (!findings.oep) return;
  if (findings.unpacked) {
    log.appendLogLine(" Unpacked file");
  } else {
    Line(log, " Jmp to OEP: ", findings.oepJump->text);
  }
  Line(log, " OEP: ", findings.oep->text);
}

}  // namespace kestrune

namespace kestrune {

void ReportElf(const Findings& findings, ReportLog& log) {
  if (!findings.elf) return;
  const ElfFacts& elf = *findings.elf;
  Closing(log, " ELF: " + elf.machineName + (elf.is64 ? ", 64-bit, " : ", 32-bit, ") +
                   (elf.bigEndian ? "big-endian" : "little-endian") + ", entry " + elf.entry.text);
  if (findings.original) Closing(log, " OEP: " + findings.original->entry.text);
}

void ReportPackedData(const Findings& findings, ReportLog& log) {
  if (!findings.packedData) return;
  const PackedData& p = *findings.packedData;
  // A damagedBlock of 0 means no block is singled out, leaving "damaged (reason)"; 3 gives
  // "damaged at", the offset, then "(block 3: reason)".
  const auto where = [&](const char* state) {
    std::string text = state;
    if (p.damagedBlock != 0) {
      text += " at " + HexValue::Of(p.damagedAt, 8).text + " (block " +
              std::to_string(p.damagedBlock) + ": " + p.reason + ")";
    } else {
      text += " (" + p.reason + ")";
    }
    return text;
  };
  std::string text;
  // There is no default: a state without a case would leave text empty and print the bare label.
  switch (p.state) {
    case PackedData::State::Intact:
      text = "intact (" + std::to_string(p.blocks) + " blocks)";
      break;
    case PackedData::State::Damaged:
      text = where("damaged");
      break;
    case PackedData::State::Implausible:
      text = where("implausible");
      break;
    case PackedData::State::CannotTell:
      text = "cannot tell (" + p.reason + ")";
      break;
    case PackedData::State::NotChecked:
      text = "not checked (" + p.reason + ")";
      break;
  }
  Closing(log, " Packed data: " + text);
}

std::string TamperingLine(const Tampering& t) {
  std::string line = " Tampered: " + t.kind + " at " + HexValue::Of(t.offset, 8).text + ": found ";
  // found may hold only the start of a longer change: size 4096 with 16 bytes kept prints "4096
  // bytes", those 16 in hexadecimal and "...", without the textual form.
  if (t.size > t.found.size()) {
    line += std::to_string(t.size) + " bytes (" + HexBytesText(t.found) + " ...)";
  } else {
    line += ShownBytes(t.found, t.textual);
  }
  line += ", expected ";
  if (!t.expected.empty()) {
    line += ShownBytes(t.expected, t.textual);
  } else {
    // Nothing stands after the trailer; the version text wiped is not known.
    line += t.truncates ? "nothing" : "a version text";
  }
  return line;
}

void ReportTampering(const Findings& findings, ReportLog& log) {
  for (const Tampering& t : findings.tampering) Closing(log, TamperingLine(t));
}

}  // namespace kestrune
