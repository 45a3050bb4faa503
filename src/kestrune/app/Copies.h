#pragma once

// The copies a run writes beside others in one folder under the analysed
// file's own name: the repaired file (--repair-to) and the original program
// unpacked (--unpack-to), where an existing file is never replaced; and the
// same copies saved one at a time from a window, under the name the user
// chose. The file analysed is never written.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/app/Engine.h"
#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/Unpack.h"

namespace kestrune {

// Writes `bytes` into `folder` (made when missing) under `name`'s file name:
// under a temporary name first, then linked into place, so that no reader
// ever sees half a file and a file that exists is never replaced. The path
// written, or none with the reason in `error`.
std::optional<std::filesystem::path> WriteNewFile(const std::filesystem::path& folder,
                                                  const std::filesystem::path& name, ByteView bytes,
                                                  std::string& error);

// Writes the repaired copy of the run's file (`bytes`, read from `source`);
// sets findings.repairedTo, or findings.repairError with the reason.
void WriteRepairedCopy(Findings& findings, ByteView bytes, const std::filesystem::path& folder,
                       const std::filesystem::path& source);

// Writes the original program the run unpacked; sets findings.unpackedTo,
// or findings.unpackError with the reason.
void WriteUnpackedCopy(Findings& findings, UnpackResult&& unpacked,
                       const std::filesystem::path& folder, const std::filesystem::path& source);

// The repaired bytes of a file held in memory, analysed on `engine`: the
// bytes unchanged when nothing is to be repaired, none when the repair does
// not hold.
std::optional<std::string> RepairBytes(Engine& engine, std::string bytes);

// A run's packed data read (when `options` ask for decoding or unpacking;
// the ELF blocks placed in the original to be unpacked) and its tampering
// diagnosed, into `findings`: decoding tells the packer's block size
// exactly, so a repaired copy is the packer's file byte for byte.
DecodedData DecodeAndDiagnose(Findings& findings, ByteView bytes, const ImageModel& image,
                              const PackedStructure& structure, const RunOptions& options);

// What the desktop windows offer to save after a run: the copies the
// command line writes with --repair-to and --unpack-to, chosen one file at a
// time and saved where the user says.
enum class SaveKind { RepairedCopy, UnpackedProgram };

struct SaveChoices {
  bool repaired = false;  // the last file has changes a repair undoes
  bool unpacked = false;  // the last file is a packed ELF program with intact packed data
};

// What the last file analysed allows; nothing while a run is in progress,
// after a run that did not finish, or for bytes that came from memory.
SaveChoices WhatCanBeSaved(const Engine& engine);

// Where a save dialog starts: beside the analysed file, under its name
// marked as the repaired or unpacked one, never the file itself.
std::filesystem::path ProposedSavePath(const Engine& engine, SaveKind kind);

// Read the last file analysed again and write to `target` the bytes that
// --repair-to or --unpack-to write for it. The target was chosen in a save
// dialog, which asked before replacing a file, so an existing one is
// replaced, whole or not at all; the file analysed never is. False with the
// reason in `error` when nothing is written.
bool SaveRepairedCopy(Engine& engine, const std::filesystem::path& target, std::string& error);
bool SaveUnpackedProgram(Engine& engine, const std::filesystem::path& target, std::string& error);
bool SaveCopy(Engine& engine, SaveKind kind, const std::filesystem::path& target,
              std::string& error);

}  // namespace kestrune
