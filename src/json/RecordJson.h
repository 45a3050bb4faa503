#pragma once

// The JSON object of one analysed (or skipped) file: the one place that
// defines its fields. The command line writes it as JSON Lines; the Python
// module hands it out as a dict.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kestrune/app/Batch.h"

namespace kestrune {

inline constexpr int kJsonSchema = 4;

// A path's text as given: its bytes on POSIX, UTF-8 on Windows (where a
// lone surrogate of a UTF-16 name is written as the text \uXXXX).
std::string PathText(const std::filesystem::path& path);

// Valid UTF-8 stays as it is; every byte that is not part of a valid UTF-8
// sequence is written as the four characters \xNN, so that no name is
// dropped or garbled in JSON.
std::string EscapeToUtf8(std::string_view bytes);

// The object, its fields in their documented order.
nlohmann::ordered_json RecordJson(const FileResult& result);

// The status field's text: "finished", "abandoned", "refused" or "skipped".
std::string_view StatusText(const FileResult& result);

}  // namespace kestrune
