/*
 * Answers name lookups for three kinds of one-byte code by direct indexing into 256-entry arrays,
 * built at compile time from the sparse row tables.
 */
#include "kestrune/packheader/CodeNames.h"

#include <array>
#include <cstddef>

#include "kestrune/packheader/FilterNames.h"
#include "kestrune/packheader/FormatNames.h"
#include "kestrune/packheader/MethodNames.h"

namespace kestrune {
namespace {

using NameByCode = std::array<std::string_view, 256>;

// Spreads a table's rows over all 256 codes; codes without a row stay "".
template <std::size_t N>
constexpr NameByCode SpreadByCode(const CodeNameRow (&rows)[N]) {
  // Value-initialising leaves each view empty, which is what a lookup of a code without a row
  // returns.
  NameByCode names{};
  for (const CodeNameRow& row : rows) names[row.code] = row.name;
  return names;
}

constexpr NameByCode kFormatNameByCode = SpreadByCode(kFormatNames);
constexpr NameByCode kMethodNameByCode = SpreadByCode(kMethodNames);
constexpr NameByCode kFilterNameByCode = SpreadByCode(kFilterNames);

}  // namespace

// A one-byte code cannot exceed 255, so the index needs no range check.
std::string_view FormatName(std::uint8_t code) {
  return kFormatNameByCode[code];
}
std::string_view MethodName(std::uint8_t code) {
  return kMethodNameByCode[code];
}
std::string_view FilterName(std::uint8_t code) {
  return kFilterNameByCode[code];
}

}  // namespace kestrune
