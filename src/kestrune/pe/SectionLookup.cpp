#include <algorithm>

#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

SectionLookup FindSectionByRva(const ImageModel& image, std::int32_t rva) {
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const SectionRecord& s = image.sections[i];
    const std::int64_t end = static_cast<std::int64_t>(s.VirtualAddress) + s.VirtualSize;
    if (end > INT32_MAX || end < INT32_MIN) return {std::nullopt, true};
    if (s.VirtualAddress <= rva && rva < end) return {i, false};
  }
  return {};
}

std::string FullSectionName(const ImageModel& image, std::size_t index) {
  // The record's own name field: six characters and the two bytes of NameTail.
  // (Reading it back from elsewhere in the file would give two sections that
  // share their first six characters the same name.)
  const SectionRecord& s = image.sections.at(index);
  std::string name(s.Name.begin(), s.Name.end());
  const auto tail = static_cast<std::uint16_t>(s.NameTail);
  name.push_back(static_cast<char>(tail & 0xFF));
  name.push_back(static_cast<char>(tail >> 8));
  std::erase(name, '\0');
  return name;
}

bool IsSection(const ImageModel& image, std::string_view Nam) {
  bool result = false;
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const std::string name = FullSectionName(image, i);
    // A name shorter than Nam never matches it.
    if (name.size() >= Nam.size() && std::string_view(name).substr(0, Nam.size()) == Nam) {
      result = true;
    }
  }
  return result;
}

}  // namespace kestrune
