#pragma once

// The command line's inputs, in order: the paths named as arguments, then
// those of the --files-from list; folders walked when asked to.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/app/Batch.h"

namespace kestrune::cli {

class Inputs {
 public:
  struct Options {
    bool recursive = false;
    std::optional<std::string> filesFrom;  // a file name, or "-" for standard input
    bool nulSeparated = false;
  };

  Inputs(std::vector<std::filesystem::path> arguments, Options options);
  ~Inputs();
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  // The next input, or none at the end.
  std::optional<BatchInput> Next();

  // How many inputs there are, when that is known before they are all taken:
  // only the arguments, none of them a folder to walk.
  std::optional<std::size_t> total() const { return total_; }

  // A problem with the list itself (it cannot be opened), told once.
  const std::optional<std::string>& listError() const { return listError_; }

 private:
  // One folder being walked: its entries in sorted order.
  struct Folder {
    std::vector<std::filesystem::directory_entry> entries;
    std::size_t next = 0;
  };

  std::optional<BatchInput> Named(std::filesystem::path path);
  std::optional<BatchInput> FromWalk();
  std::optional<std::filesystem::path> NextListed();
  void Enter(const std::filesystem::path& folder);

  std::vector<std::filesystem::path> arguments_;
  std::size_t nextArgument_ = 0;
  Options options_;
  std::FILE* list_ = nullptr;
  bool listOpened_ = false;
  std::optional<std::string> listError_;
  std::vector<Folder> walk_;
  std::optional<BatchInput> pending_;  // a folder that could not be listed
  std::optional<std::size_t> total_;
};

// A path from UTF-8 text (on Windows the path is UTF-16; elsewhere the bytes
// are the name).
std::filesystem::path PathFromUtf8(const std::string& text);

}  // namespace kestrune::cli
