#pragma once

// The platform's part of reading a file: a whole regular file mapped
// read-only (mmap on POSIX, a file mapping on Windows), or read into a buffer
// that is kept from run to run. Small files are read: for them one read costs
// less than setting up and tearing down a mapping.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kestrune/base/ByteView.h"

namespace kestrune {

// Lets a pass over a large mapped file ask for the bytes it reads next and
// give back those it has passed, so that memory stays bounded whatever the
// file's size. Doing nothing is always correct.
class PassWindow {
 public:
  virtual ~PassWindow() = default;
  virtual void Prefetch(std::uint64_t offset, std::uint64_t size) = 0;
  virtual void Release(std::uint64_t offset, std::uint64_t size) = 0;
  // The first offset at or after `offset` that may hold a byte other than 0
  // (a sparse file's holes read as zeros); the size when there is none.
  virtual std::uint64_t DataFrom(std::uint64_t offset) { return offset; }
};

// A whole regular file mapped read-only. If the file shrinks while it is
// mapped, reading a page past its new end raises a bus error on POSIX; a
// handler installed with the first mapping maps zeros over that page and
// marks the mapping, so the run sees zeros, finishes its linear pass and is
// then abandoned by its caller on Shrank(). Faults outside every mapping of
// ours go to the handler that was there before, or end the process as usual.
class MappedFile final : public PassWindow {
 public:
  // Maps the file; none, with the reason, when it cannot be opened or mapped.
  static std::optional<MappedFile> Open(const std::filesystem::path& path, std::string& reason);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile() override;

  ByteView bytes() const { return {data_, size_}; }
  // Some page could not be read because the file had become shorter.
  bool Shrank() const;

  void Prefetch(std::uint64_t offset, std::uint64_t size) override;
  void Release(std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t DataFrom(std::uint64_t offset) override;

 private:
  MappedFile() = default;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;                    // kept open to ask for the file's holes (POSIX)
  int slot_ = -1;                  // the bus error handler's record of this mapping (POSIX)
  void* mappingHandle_ = nullptr;  // the file mapping object (Windows)
};

// A buffer that keeps its memory from one file to the next.
class ReadBuffer {
 public:
  // Reads the whole regular file; none, with the reason, when it cannot.
  std::optional<ByteView> Read(const std::filesystem::path& path, std::string& reason);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

// The size of a regular file; none, with the reason, for anything else.
std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path,
                                             std::string& reason);

}  // namespace kestrune
