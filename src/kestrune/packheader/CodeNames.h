#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune {

// The names of the pack header's one-byte codes; "" for a code without a name,
// which the report then leaves out.
std::string_view FormatName(std::uint8_t code);
std::string_view MethodName(std::uint8_t code);
std::string_view FilterName(std::uint8_t code);

}  // namespace kestrune
