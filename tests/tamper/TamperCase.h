#pragma once

// What the tamper tests expect of one diagnosed change, and how they compare
// the diagnosis and the repaired bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/base/Findings.h"

namespace kestrune::test {

struct ExpectedTampering {
  std::string kind;
  std::uint64_t offset = 0;
  std::string found;
  std::string expected;
  std::uint64_t size = 0;  // 0: found's size
};

inline void ExpectDiagnosis(const std::vector<Tampering>& got,
                            const std::vector<ExpectedTampering>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].kind);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].found, want[i].found);
    EXPECT_EQ(got[i].expected, want[i].expected);
    EXPECT_EQ(got[i].size, want[i].size != 0 ? want[i].size : want[i].found.size());
  }
}

// "4F 50 53 21": bytes for a case's name.
inline std::string HexBytesOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Where two byte strings first differ; -1 when they are equal.
inline std::int64_t FirstDifference(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return -1;
  return ia - a.begin();
}

}  // namespace kestrune::test
