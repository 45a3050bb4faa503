#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// A non-owning view of the file's one buffer. Every read checks its bounds in a
// form that cannot overflow (size first, then offset against size - width);
// running out of bytes is an ordinary result.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit ByteView(std::string_view text)
      : data_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* data() const { return data_; }

  bool Fits(std::uint64_t offset, std::uint64_t width) const {
    return width <= size_ && offset <= size_ - width;
  }

  std::optional<std::uint8_t> Read8(std::uint64_t offset) const {
    if (!Fits(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<std::uint32_t> Read32(std::uint64_t offset) const {
    if (!Fits(offset, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(data_[offset]) |
           (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
  }

  // The bytes from offset on, at most count of them (empty past the end).
  ByteView Subview(std::uint64_t offset, std::uint64_t count) const {
    if (offset >= size_) return {};
    const std::uint64_t left = size_ - offset;
    return {data_ + offset, static_cast<std::size_t>(count < left ? count : left)};
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kestrune
