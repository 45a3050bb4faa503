/*
 * Turns the result for one file into a JSON object with a fixed order of keys. RecordJson is the
 * entry point: it fills the top-level fields and hands nested findings to one helper each, which
 * return null when there is nothing to tell. The top-level keys are set on each call, so a reader
 * tests for null rather than for a missing key. Text taken from a file or a path can hold
 * arbitrary bytes; EscapeToUtf8 makes it valid UTF-8, and PathText first brings a path into a
 * narrow string.
 */
#include "json/RecordJson.h"

#include <cstdint>
#include <cstdio>

#include "kestrune/base/LogText.h"
#include "kestrune/elf/ElfReader.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) {
  // Reads without a bounds check, so the caller must pass a position inside the string, and bytes
  // after the first are read only once continuation has confirmed them.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const auto continuation = [&](std::size_t i) {
    return at + i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  // A lead byte of C0 or C1 could only start an overlong form of an ASCII character, so two-byte
  // sequences begin at C2. A stray continuation byte, 80 to BF, matches no range and ends at the
  // final return of 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // A sequence cut off by the end of the text fails here as well: E2 82 AC gives 3, but E2 82 at
    // the end gives 0.
    if (!continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// An empty string means "not known" in the fields that use this, and is written as null.
Json Text(const std::string& text) {
  return text.empty() ? Json() : Json(text);
}

template <typename T>
Json Maybe(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// A number with, beside it, the text the report prints for it.
void PutHex(Json& object, const char* key, const std::optional<HexValue>& value) {
  // Both keys are set even without a value, so they are null together. The key oep, for example,
  // also gives oep_hex.
  object[key] = value ? Json(value->value) : Json();
  object[std::string(key) + "_hex"] = value ? Json(value->text) : Json();
}

Json PackHeaderJson(const PackHeader& h) {
  // Version 0 marks a header that was not found, and the whole object becomes null.
  if (h.version == 0) return Json();
  // The JSON library reads a brace list of pairs that each start with a string as an object, so
  // each entry here must keep that form.
  return Json{
      {"version", h.version},
      {"format", h.format},
      {"format_name", Text(h.fileTypeName)},
      {"method", h.method},
      {"method_name", Text(h.methodName)},
      {"level", h.level},
      {"filter", h.filter},
      {"filter_name", Text(h.filterName)},
      {"original_size", h.originalSize != 0 ? Json(h.originalSize) : Json()},
  };
}

Json PackerReleaseJson(const std::optional<PackerRelease>& release) {
  if (!release) return Json();
  // Stays null for an unknown source, which the last field then writes as a JSON null.
  const char* source = nullptr;
  switch (release->dateSource) {
    case PackerRelease::DateSource::BuiltIn:
      source = "built-in";
      break;
    case PackerRelease::DateSource::Later:
      source = "later";
      break;
    case PackerRelease::DateSource::Unknown:
      break;
  }
  return Json{{"version", release->version},
              {"date", Text(release->date)},
              {"source", source ? Json(source) : Json()}};
}

Json ElfJson(const std::optional<ElfFacts>& elf) {
  if (!elf) return Json();
  // Remains null for an ELF file without a packed layout, while the general header fields below
  // are still written.
  Json packed;
  if (const std::optional<PackedElfLayout>& p = elf->packed) {
    packed = Json{
        {"l_info", p->lInfo},
        {"p_info", p->pInfo},
        {"first_b_info", p->firstBInfo},
        {"end_marker", p->endMarker ? Json(*p->endMarker) : Json()},
        {"pack_header", p->packHeader},
        {"overlay_offset_word", p->overlayWord},
        {"l_lsize", p->loaderSize},
        {"l_version", p->lVersion},
        {"l_format", p->lFormat},
        {"p_filesize", p->fileSize},
        {"p_blocksize", p->blockSize},
    };
  }
  return Json{
      {"class", elf->is64 ? 64 : 32},
      {"endian", elf->bigEndian ? "big" : "little"},
      {"machine", elf->machine},
      {"machine_name", elf->machineName},
      {"entry", elf->entry.value},
      {"entry_hex", elf->entry.text},
      {"packed", packed},
  };
}

Json OriginalElfJson(const OriginalProgram& original) {
  // Starts as an array because a default Json is null: a program without headers must give [] and
  // not null.
  Json headers = Json::array();
  for (const ElfProgramHeader& ph : original.programHeaders) {
    headers.push_back(Json{{"type", ph.type},
                           {"offset", ph.offset},
                           {"address", ph.vaddr},
                           {"file_size", ph.filesz},
                           {"memory_size", ph.memsz},
                           {"flags", ph.flags}});
  }
  return Json{
      {"format", "elf"},
      {"machine", original.machine},
      {"machine_name", ElfMachineName(original.machine)},
      {"class", original.is64 ? 64 : 32},
      {"entry", original.entry.value},
      {"entry_hex", original.entry.text},
      {"program_headers", headers},
  };
}

// Text the file holds, as UTF-8.
Json FileText(const std::optional<std::string>& text) {
  return text ? Json(EscapeToUtf8(*text)) : Json();
}

Json ResourceKeyJson(const ResourceKey& key) {
  // The JSON type tells the two kinds of key apart: a number is an id, a string is a name.
  return key.id ? Json(*key.id) : Json(key.name);
}

Json OriginalPeJson(const OriginalImage& original) {
  Json sections = Json::array();
  for (const OriginalSection& s : original.sections) {
    sections.push_back(Json{{"name", EscapeToUtf8(s.name)},
                            {"virtual_address", s.virtualAddress},
                            {"virtual_size", s.virtualSize},
                            {"raw_size", s.rawSize}});
  }
  Json dlls = Json::array();
  Json imports = Json::array();
  // The two counters split the imported functions between them, so their sum is the number of
  // functions over all DLLs.
  std::uint64_t byName = 0, byOrdinal = 0;
  for (const ImportedDll& dll : original.imports) {
    Json functions = Json::array();
    for (const ImportedFunction& f : dll.functions) {
      functions.push_back(Json{{"name", FileText(f.name)}, {"ordinal", Maybe(f.ordinal)}});
      // A function that has a name counts as imported by name, even if an ordinal is present too.
      ++(f.name ? byName : byOrdinal);
    }
    // The plain list of names runs parallel to imports, in the same order and with repeated DLLs
    // kept.
    dlls.push_back(EscapeToUtf8(dll.name));
    imports.push_back(Json{{"dll", EscapeToUtf8(dll.name)}, {"functions", functions}});
  }
  Json relocations = Json::object();
  for (const auto& [type, count] : original.relocationTypes) {
    // JSON object keys must be strings, so the numeric type is written as text: type 10 becomes
    // "10".
    relocations[std::to_string(type)] = count;
  }
  Json exports = Json::array();
  std::uint64_t forwarders = 0;
  for (const ExportedFunction& e : original.exports) {
    exports.push_back(Json{
        {"ordinal", e.ordinal}, {"name", FileText(e.name)}, {"forwarder", FileText(e.forwarder)}});
    if (e.forwarder) ++forwarders;
  }
  Json resources = Json::array();
  for (const OriginalResource& r : original.resources) {
    resources.push_back(Json{{"type", ResourceKeyJson(r.type)},
                             {"name", ResourceKeyJson(r.name)},
                             {"language", ResourceKeyJson(r.language)},
                             {"kept", r.kept}});
  }
  // Both stay null when there is no callback list, while a list that is present but empty gives
  // two empty arrays. Otherwise the same index in both arrays means the same callback, once as a
  // number and once as text.
  Json callbacks, callbacksHex;
  if (original.tlsCallbacks) {
    callbacks = Json::array();
    callbacksHex = Json::array();
    for (const HexValue& address : *original.tlsCallbacks) {
      callbacks.push_back(address.value);
      callbacksHex.push_back(address.text);
    }
  }
  return Json{
      {"format", "pe"},
      {"kind", original.is64 ? "PE32+" : "PE32"},
      {"machine", original.machine},
      {"is_dll", original.isDll},
      {"subsystem", original.subsystem},
      {"image_base", original.imageBase.value},
      {"image_base_hex", original.imageBase.text},
      {"entry_rva", original.entryRva},
      {"entry", original.entry.value},
      {"entry_hex", original.entry.text},
      {"size_of_image", original.sizeOfImage},
      {"sections", sections},
      {"import_dlls", dlls},
      {"imports", imports},
      {"imports_by_name", byName},
      {"imports_by_ordinal", byOrdinal},
      {"reloc_types", relocations},
      {"exports", exports},
      {"export_forwarders", forwarders},
      {"resources", resources},
      {"tls_callbacks", callbacks},
      {"tls_callbacks_hex", callbacksHex},
      {"overlay_size", original.overlaySize},
  };
}

// An ELF original takes precedence over a PE one; the format field of the result, "elf" or "pe",
// tells a reader which set of fields to expect.
Json OriginalJson(const Findings& f) {
  if (f.original) return OriginalElfJson(*f.original);
  if (f.originalImage) return OriginalPeJson(*f.originalImage);
  return Json();
}

Json PackedDataJson(const std::optional<PackedData>& packed) {
  if (!packed) return Json();
  const char* state = "";
  switch (packed->state) {
    case PackedData::State::Intact:
      state = "intact";
      break;
    case PackedData::State::Damaged:
      state = "damaged";
      break;
    case PackedData::State::Implausible:
      state = "implausible";
      break;
    case PackedData::State::CannotTell:
      state = "cannot tell";
      break;
    case PackedData::State::NotChecked:
      state = "not checked";
      break;
  }
  // Block 0 stands for "no damaged block located". The offset has no meaning then, so block,
  // offset and offset_hex become null together.
  const bool located = packed->damagedBlock != 0;
  Json checksums;
  if (const std::optional<PackedData::Checksums>& c = packed->checksums) {
    // Full equality of both pairs is tested before Match(), so "packer fault" appears only when
    // some stored value differs and Match() still accepts the set. If neither holds, the state is
    // "mismatch".
    const bool match = c->uAdler == c->uAdlerStored && c->cAdler == c->cAdlerStored;
    checksums = Json{
        {"state", match        ? "match"
                  : c->Match() ? "packer fault"
                               : "mismatch"},
        {"u_adler", HexValue::Of(c->uAdler, 8).text},
        {"u_adler_stored", HexValue::Of(c->uAdlerStored, 8).text},
        {"c_adler", HexValue::Of(c->cAdler, 8).text},
        {"c_adler_stored", HexValue::Of(c->cAdlerStored, 8).text},
    };
  }
  return Json{
      {"state", state},
      {"blocks", packed->blocks},
      {"block", located ? Json(packed->damagedBlock) : Json()},
      {"offset", located ? Json(packed->damagedAt) : Json()},
      {"offset_hex", located ? Json(HexValue::Of(packed->damagedAt, 8).text) : Json()},
      {"reason", Text(packed->reason)},
      {"checksums", checksums},
  };
}

// Bytes as the report shows them: two hexadecimal digits each. What is
// expected is "" where nothing belongs, null where it is not known.
Json TamperingJson(const std::vector<Tampering>& tampering) {
  Json list = Json::array();
  for (const Tampering& t : tampering) {
    // An empty list of expected bytes is ambiguous by itself. With truncates set it means that
    // nothing belongs at this place and gives "", otherwise the right bytes are unknown and the
    // field is null.
    const bool known = !t.expected.empty() || t.truncates;
    list.push_back(Json{
        {"kind", t.kind},
        {"offset", t.offset},
        {"offset_hex", HexValue::Of(t.offset, 8).text},
        {"size", t.size},
        {"found", HexBytesText(t.found)},
        {"expected", known ? Json(HexBytesText(t.expected)) : Json()},
    });
  }
  return list;
}

// Splits at "\r\n" only, so a lone "\n" stays inside its line. "a\r\nb" and "a\r\nb\r\n" both give
// two lines, a blank line in the middle is kept as "", and an empty report gives [].
Json ReportLines(const std::string& report) {
  Json lines = Json::array();
  // The break that ends an abandoned run's last line starts no line of its own.
  for (std::size_t start = 0; start < report.size();) {
    const std::size_t end = report.find("\r\n", start);
    // Without a further break, end is npos and the count is far too large; substr cuts it down to
    // the rest of the text.
    lines.push_back(EscapeToUtf8(std::string_view(report).substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    // The usual UTF-8 ranges, with six bits in each byte after the first: 0xE9 takes two bytes, C3
    // A9, and 0x20AC takes three, E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
#else
  // Elsewhere a path is plain bytes in no guaranteed encoding, which is why RecordJson passes the
  // result through EscapeToUtf8.
  return path.native();
#endif
}

// Copies valid sequences unchanged and replaces other bytes one at a time, trying again at the
// very next byte. So E2 82 followed by x becomes the text \xE2\x82x, and the x is not lost. Text
// that is valid already comes back as it was.
std::string EscapeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = Utf8SequenceAt(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i++]));
      out += escaped;
    }
  }
  return out;
}

std::string_view StatusText(const FileResult& result) {
  // Tested first because a skipped file is reported as such whatever its outcome field holds.
  if (result.skipped) return "skipped";
  switch (result.findings.outcome) {
    case RunOutcome::Finished:
      return "finished";
    case RunOutcome::Abandoned:
      return "abandoned";
    case RunOutcome::Refused:
      return "refused";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "finished";
}

// Fields appear in the output in the order of the assignments below, because ordered_json keeps
// insertion order. Moving a line changes the JSON, and with it the key list HtmlReportWriter
// stores as a shape.
nlohmann::ordered_json RecordJson(const FileResult& result) {
  const Findings& f = result.findings;
  Json j;
  j["schema"] = kJsonSchema;
  j["path"] = EscapeToUtf8(PathText(result.path));
  j["name"] = EscapeToUtf8(f.fileName);
  j["size"] = Maybe(f.fileSize);
  j["status"] = StatusText(result);
  // The reason for skipping replaces the error of the findings; without either the field is null.
  j["error"] = result.skipped ? Json(result.skipped->reason) : Text(f.error);
  j["is_pe"] = Maybe(f.isPe);
  j["image_kind"] = Text(f.imageKind);
  // Drops the first character of the verdict. A verdict that is set must not be empty, or substr
  // throws std::out_of_range.
  j["verdict"] = f.verdict ? Json(f.verdict->substr(1)) : Json();
  // Without a verdict the answer is null, which keeps "not determined" apart from a plain false.
  j["loader_found"] = f.verdict ? Json(f.loaderFound()) : Json();
  j["signature"] = Text(f.signatureVersion);
  j["scrambler"] = Text(f.scramblerName);
  j["scrambler_confirms_loader"] = f.scramblerName.empty() ? Json() : Json(f.loaderConfirmed);
  j["pack_header"] = PackHeaderJson(f.packHeader);
  j["loader_version"] = f.loaderVersion ? Json(f.loaderVersion->Text()) : Json();
  j["packer_release"] = PackerReleaseJson(f.packerRelease);
  PutHex(j, "overlay_start", f.overlayStart);
  j["entry_section"] = Maybe(f.entrySection);
  PutHex(j, "image_base", f.imageBase);
  PutHex(j, "size_of_image", f.sizeOfImage);
  PutHex(j, "oep_jump", f.oepJump);
  PutHex(j, "oep", f.oep);
  // Means something only once an entry point was found, so it is null without one.
  j["unpacked"] = f.oep ? Json(f.unpacked) : Json();
  j["report"] = ReportLines(result.report);
  j["elf"] = ElfJson(f.elf);
  j["original"] = OriginalJson(f);
  j["packed_data"] = PackedDataJson(f.packedData);
  j["tampering"] = TamperingJson(f.tampering);
  // Answered only for a run that finished and was not skipped; after an abandoned or refused run
  // the field is null rather than false.
  j["repairable"] =
      f.outcome == RunOutcome::Finished && !result.skipped ? Json(f.repairable) : Json();
  j["repaired_to"] = f.repairedTo ? Json(EscapeToUtf8(PathText(*f.repairedTo))) : Json();
  j["repair_error"] = Text(f.repairError);
  j["unpacked_to"] = f.unpackedTo ? Json(EscapeToUtf8(PathText(*f.unpackedTo))) : Json();
  j["unpack_error"] = Text(f.unpackError);
  return j;
}

}  // namespace kestrune
