#pragma once

// The packed samples of tests/data and the few manifest fields the decode
// tests use, read from the manifest's text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Support.h"

namespace kestrune::test {

// Decoded bytes as text, for comparing with the text that was encoded.
inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// One file's entry of a manifest: the text from its "file" key to the next.
struct ManifestEntry {
  std::string file;
  std::string text;

  // The number after "key": (the first in the entry), or -1.
  std::int64_t Number(const std::string& key) const {
    const std::size_t at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size() + 4));
  }
  bool Has(const std::string& snippet) const { return text.find(snippet) != std::string::npos; }
};

inline std::vector<ManifestEntry> ReadManifest(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  const std::string key = "\"file\": \"";
  std::vector<ManifestEntry> entries;
  for (std::size_t at = text.find(key); at != std::string::npos;) {
    const std::size_t next = text.find(key, at + 1);
    ManifestEntry entry;
    const std::size_t nameStart = at + key.size();
    entry.file = text.substr(nameStart, text.find('"', nameStart) - nameStart);
    // The entry's object opens before its "file" key.
    const std::size_t open = text.rfind('{', at);
    entry.text =
        text.substr(open, (next == std::string::npos ? text.size() : text.rfind('{', next)) - open);
    entries.push_back(std::move(entry));
    at = next;
  }
  return entries;
}

}  // namespace kestrune::test
