#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kestrune {

// One row of a code name table: a one-byte code of the pack header and the
// name the report prints for it.
struct CodeNameRow {
  std::uint8_t code;
  std::string_view name;
};

// Each code may have one row only; keeping the rows ascending makes that
// checkable at compile time.
template <std::size_t N>
constexpr bool CodesAscending(const CodeNameRow (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}

}  // namespace kestrune
