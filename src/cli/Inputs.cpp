/*
 * Hands out the inputs one at a time, reading folders and the list only when their turn comes.
 * Next tries its sources in a fixed order: a folder that failed to list, the folders being walked,
 * the arguments, then the list. Its helpers return nothing when they only changed that state, and
 * Next then looks again. Folders form a stack, so a subfolder is finished before its parent goes
 * on. The state has no lock, so calls to Next must not overlap.
 */
#include "Inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrune::cli {

std::filesystem::path PathFromUtf8(const std::string& text) {
#ifdef _WIN32
  // A char8_t string is converted as UTF-8; a plain one would be read in the active code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

Inputs::Inputs(std::vector<std::filesystem::path> arguments, Options options)
    : arguments_(std::move(arguments)), options_(std::move(options)) {
  // With a list or a walk the number stays unset, since it is known only once everything has been
  // read.
  if (!options_.filesFrom && !options_.recursive) total_ = arguments_.size();
}

Inputs::~Inputs() {
  if (list_ && list_ != stdin) std::fclose(list_);
}

std::optional<BatchInput> Inputs::Next() {
  for (;;) {
    if (pending_) {
      std::optional<BatchInput> input = std::move(pending_);
      // A moved-from optional still holds a value, so without the reset the same problem would be
      // returned forever.
      pending_.reset();
      return input;
    }
    if (!walk_.empty()) {
      if (std::optional<BatchInput> input = FromWalk()) return input;
      continue;
    }
    if (nextArgument_ < arguments_.size()) {
      if (std::optional<BatchInput> input = Named(arguments_[nextArgument_++])) return input;
      continue;
    }
    if (std::optional<std::filesystem::path> listed = NextListed()) {
      if (std::optional<BatchInput> input = Named(std::move(*listed))) return input;
      continue;
    }
    return std::nullopt;
  }
}

// A path named by the user: a symbolic link is followed, and a folder is
// walked when asked to (else it is reported like any path that is no file).
std::optional<BatchInput> Inputs::Named(std::filesystem::path path) {
  // A path that cannot be examined counts as no folder here and is passed on as an ordinary input.
  std::error_code error;
  if (options_.recursive && std::filesystem::is_directory(path, error)) {
    Enter(path);
    return std::nullopt;
  }
  return BatchInput{std::move(path), std::nullopt};
}

void Inputs::Enter(const std::filesystem::path& folder) {
  Folder listing;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    listing.entries.push_back(*it);
  }
  // A failure midway drops the entries read so far: the folder is reported as one problem, not
  // walked in part.
  if (error) {
    const bool denied = error == std::errc::permission_denied;
    pending_ = BatchInput{
        folder, PathProblem{denied ? PathProblem::Kind::PermissionDenied : PathProblem::Kind::Other,
                            denied ? "Permission denied" : error.message()}};
    return;
  }
  // Sorted by name, byte for byte: the same folder gives the same order on
  // every machine and file system.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const auto& a, const auto& b) { return a.path().native() < b.path().native(); });
  walk_.push_back(std::move(listing));
}

std::optional<BatchInput> Inputs::FromWalk() {
  Folder& folder = walk_.back();
  if (folder.next == folder.entries.size()) {
    walk_.pop_back();
    return std::nullopt;
  }
  // The entry is copied and the position advanced before Enter can grow walk_, which may
  // invalidate the reference `folder`.
  const std::filesystem::directory_entry entry = folder.entries[folder.next++];
  std::error_code error;
  // A link to a folder is not followed, so a walk cannot loop.
  if (entry.is_symlink(error)) {
    if (std::filesystem::is_directory(entry.path(), error)) {
      return BatchInput{entry.path(), PathProblem{PathProblem::Kind::IsDirectory,
                                                  "symbolic link to a folder, not followed"}};
    }
    return BatchInput{entry.path(), std::nullopt};
  }
  if (entry.is_directory(error)) {
    Enter(entry.path());
    return std::nullopt;
  }
  return BatchInput{entry.path(), std::nullopt};
}

std::optional<std::filesystem::path> Inputs::NextListed() {
  if (!options_.filesFrom) return std::nullopt;
  if (!listOpened_) {
    // Set before the attempt, so that a failed open is not repeated on the next call.
    listOpened_ = true;
    if (*options_.filesFrom == "-") {
      list_ = stdin;
    } else {
#ifdef _WIN32
      list_ = _wfopen(PathFromUtf8(*options_.filesFrom).c_str(), L"rb");
#else
      list_ = std::fopen(options_.filesFrom->c_str(), "rb");
#endif
      if (!list_) listError_ = std::strerror(errno);
    }
  }
  if (!list_) return std::nullopt;
  const int separator = options_.nulSeparated ? '\0' : '\n';
  std::string line;
  // The int keeps EOF apart from the byte 0xFF. A last line without a separator still counts:
  // "a\nb" gives a, then b, and the call after that finds the end.
  for (int c = std::getc(list_);; c = std::getc(list_)) {
    if (c == EOF || c == separator) {
#ifdef _WIN32
      if (!options_.nulSeparated && !line.empty() && line.back() == '\r') line.pop_back();
#endif
      if (!line.empty()) return PathFromUtf8(line);
      if (c == EOF) return std::nullopt;
      continue;  // empty lines name nothing
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace kestrune::cli
