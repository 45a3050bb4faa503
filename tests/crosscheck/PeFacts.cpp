// kestrune-pe-facts FILE...: what the image reader makes of each file, one
// JSON object per line, for comparison with an independent PE reader.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "kestrune/pe/basPE32Subs.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a negative char would pass the < 0x20 test and print as ffffffc3 instead of
  // 00c3.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Keeps the bit pattern, so a field with its top bit set prints as 2147483648, not -2147483648.
std::uint32_t Bits(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}

// ImageBase as the file holds it: 32 bits in a PE32 image, 64 in a PE32+ one.
std::uint64_t ImageBaseBits(const kestrune::ImageModel& image) {
  if (image.kind == kestrune::ImageKind::Pe32Plus)
    return static_cast<std::uint64_t>(image.imageBase);
  // Cutting to 32 bits before widening drops any sign extension: 0xFFFFFFFF80000000 comes out as
  // 0x80000000.
  return Bits(static_cast<std::int32_t>(image.imageBase));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty string.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kestrune::ImageModel image;
    kestrune::LoadImage(image, std::move(bytes));
    std::cout << "{\"file\": " << Json(argv[i])
              << ", \"notPe\": " << (image.notPe ? "true" : "false");
    // For a file that is no PE, the object ends after notPe.
    if (!image.notPe) {
      // A missing entry section is written as a bare null, distinct from a quoted name.
      std::cout << ", \"kind\": "
                << (image.kind == kestrune::ImageKind::Pe32Plus ? "\"PE32+\"" : "\"PE32\"")
                << ", \"imageBase\": " << ImageBaseBits(image)
                << ", \"sizeOfImage\": " << Bits(image.sizeOfImage)
                << ", \"entryRva\": " << Bits(image.entryRva) << ", \"entrySection\": "
                << (image.entrySectionIndex
                        ? Json(kestrune::FullSectionName(image, *image.entrySectionIndex))
                        : "null")
                << ", \"sections\": [";
      for (std::size_t s = 0; s < image.sections.size(); ++s) {
        std::cout << (s ? ", " : "") << "{\"name\": " << Json(kestrune::FullSectionName(image, s))
                  << ", \"rawSize\": " << Bits(image.sections[s].SizeOfRawData) << "}";
      }
      std::cout << "]";
    }
    std::cout << "}\n";
  }
  return 0;
}
