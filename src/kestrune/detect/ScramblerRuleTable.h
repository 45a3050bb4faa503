#pragma once

// The scramblers, protectors and cryptors that alter a UPX-packed file, each
// by the evidence it leaves. Order is meaning: every rule is tested, the last
// matching rule names the tool, and any matching rule marked Yes confirms the
// loader whichever rule gives the name.

#include <array>
#include <cstdint>
#include <string_view>

#include "kestrune/detect/SignaturePatterns.h"
#include "kestrune/search/FileNeedles.h"

namespace kestrune {

enum class RuleTestKind : std::uint8_t {
  None,  // an unused place of a condition
  Section,
  HexStartsWith,
  HexContains,
  MatchSignature,
  FileContains,
  NotFileContains,
  NoUpxText,
};

// One test of a rule's condition: a section name, hex fragment or signature
// pattern in text, or a whole-file needle.
struct RuleTest {
  RuleTestKind kind = RuleTestKind::None;
  std::string_view text{};
  FileNeedle needle{};
};

inline constexpr std::size_t kMaxRuleTests = 3;

enum class SetsLoaderConfirmed : bool { No = false, Yes = true };

struct ScramblerRule {
  std::string_view label;
  std::array<RuleTest, kMaxRuleTests> condition;  // all must hold
  SetsLoaderConfirmed mark;
};

// The words of the table's conditions.
namespace rule {
constexpr RuleTest Section(std::string_view name) {
  return {RuleTestKind::Section, name};
}
constexpr RuleTest HexStartsWith(std::string_view fragment) {
  return {RuleTestKind::HexStartsWith, fragment};
}
constexpr RuleTest HexContains(std::string_view fragment) {
  return {RuleTestKind::HexContains, fragment};
}
constexpr RuleTest MatchSignature(std::string_view pattern) {
  return {RuleTestKind::MatchSignature, pattern};
}
constexpr RuleTest FileContains(FileNeedle needle) {
  return {RuleTestKind::FileContains, {}, needle};
}
constexpr RuleTest NotFileContains(FileNeedle needle) {
  return {RuleTestKind::NotFileContains, {}, needle};
}
inline constexpr RuleTest NoUpxText{RuleTestKind::NoUpxText};
}  // namespace rule

inline constexpr std::array<ScramblerRule, 22> ScramblerRuleTable = [] {
  using namespace rule;
  using enum FileNeedle;
  using enum SetsLoaderConfirmed;
  // clang-format off
  return std::array<ScramblerRule, 22>{{
      {"Splasher 1.0 - 3.0", {Section("splasher"), HexStartsWith("9C608B442424E8"), NoUpxText}, No},
      {"UPX Inkvizit", {Section("Inkvizit"), NoUpxText}, No},
      {"UPX-modified SAC/uNPACKinG gODS", {Section(".SAC200"), NoUpxText}, No},
      {"UPX Lock v1.x", {Section(".UPXLock")}, No},
      {"HACK-UPX", {Section("rr01"), Section("rr02")}, No},
      {"UPX FIX 1.0", {Section("UPXFIX0"), Section("UPXFIX1")}, No},
      {"EXE-GRiPER", {Section("in 2002"), Section("bY ZiRPO")}, No},
      {"Vandrel UPX Protector", {Section("Sec1"), Section("Sec2"), Section("Sec3")}, No},
      {"Modified stub", {MatchSignature("79070FB707475047B95748F2AE55FF9684??000009C07407890383C304EBD8FF9688??000061E9??????FF*")}, No},
      {"Simple UPX Cryptor", {HexStartsWith("60B8"), FileContains(B1)}, Yes},
      {"UNOPIX 1.10", {FileContains(B2), NotFileContains(UpxMagic)}, Yes},
      {"UPXScramb 2.2", {FileContains(B3)}, Yes},
      {"VisualUPX 0.2", {HexStartsWith("66C705"), HexContains("007507E9"), HexContains("FEFFFF")}, Yes},
      {"AHTeam UPX Mutanter", {FileContains(B4)}, Yes},
      {"AUS [Advanced UPX Scrambler]", {FileContains(B5)}, Yes},
      {"UPX-Scrambler RC v1.x", {HexStartsWith("9061BE"), HexContains("5783CDFF"), HexContains("8DBE")}, Yes},
      {"UPXFreak v0.1", {HexStartsWith("BE"), HexContains("83C601FFE60000")}, No},
      {"UPX Protector 1.0x", {HexStartsWith("EB"), HexContains("8A064688074701DB7507"), HexContains("EBEC")}, Yes},
      {"UPX-ECLiPSE layer", {HexStartsWith("B8"), HexContains("EB010FEB010F5EEB01"), HexContains("33D2EB010F56EB010FE803")}, Yes},
      {"UPXShit 0.06", {HexStartsWith("B8"), HexContains("00B915000000803408"), HexContains("E2FAE9D6FFFFFF")}, Yes},
      {"Password Protector for the UPX v0.30", {HexStartsWith("C850010060E8EC000000004765744D6F64756C6548616E646C65")}, Yes},
      {"Alternative stub", {HexContains("01DB078B1E83EEFC11DBEDB80100000001DB078B1E83EEFC11DB11C001DB730B")}, Yes},
  }};
  // clang-format on
}();

static_assert(ScramblerRuleTable.size() == 22);
// The pattern of "Modified stub" covers 43 bytes; the prefix of the password
// protector is 26 bytes, the last 15 of them the text GetModuleHandle.
static_assert(ScramblerRuleTable[8].condition[0].text.size() == 2 * 43 + 1);
static_assert(ScramblerRuleTable[20].condition[0].text.size() == 52);

consteval std::size_t CountConfirmingRules() {
  std::size_t count = 0;
  for (const ScramblerRule& r : ScramblerRuleTable) count += r.mark == SetsLoaderConfirmed::Yes;
  return count;
}
static_assert(CountConfirmingRules() == 12);

// Every rule has a label and at least one test; fragments and patterns are
// written as the vocabulary expects; a section name fits the 8-byte field.
consteval bool ScramblerRulesAreWellFormed() {
  for (const ScramblerRule& r : ScramblerRuleTable) {
    if (r.label.empty() || r.condition[0].kind == RuleTestKind::None) return false;
    for (const RuleTest& t : r.condition) {
      switch (t.kind) {
        case RuleTestKind::Section:
          if (t.text.empty() || t.text.size() > 8) return false;
          break;
        case RuleTestKind::HexStartsWith:
        case RuleTestKind::HexContains:
          if (!IsWellFormedFragment(t.text)) return false;
          break;
        case RuleTestKind::MatchSignature:
          if (!IsWellFormedSignature(t.text)) return false;
          break;
        default:
          break;
      }
    }
  }
  return true;
}
static_assert(ScramblerRulesAreWellFormed());

}  // namespace kestrune
