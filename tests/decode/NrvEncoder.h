#pragma once

// A small NRV encoder for the tests, written from the same description as the
// decoder: it gives streams of every family and bit buffer width, and lets a
// test place matches by hand (an offset before the start, a length past the
// end) to build damaged streams.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::test {

enum class Nrv { B, D, E };

class NrvWriter {
 public:
  NrvWriter(Nrv family, unsigned width) : family_(family), width_(width), used_(width) {}

  void Literal(std::uint8_t byte) {
    Bit(1);
    out_.push_back(byte);
  }

  // Copies `count` bytes from `offset` back (count >= 2, and >= 3 past the
  // family's far offset).
  void Match(std::uint32_t offset, std::uint32_t count) {
    Bit(0);
    const std::uint32_t far = family_ == Nrv::B ? 0xD00 : 0x500;
    const std::uint32_t length = count - 1 - (offset > far ? 1 : 0);
    const bool reuse = offset == lastOffset_;
    if (family_ == Nrv::B) {
      if (reuse) {
        Gamma(2);
      } else {
        Gamma(((offset - 1) >> 8) + 3);
        out_.push_back(static_cast<std::uint8_t>((offset - 1) & 0xFF));
      }
      if (length <= 3) {
        Bit(length >> 1);
        Bit(length & 1);
      } else {
        Bit(0);
        Bit(0);
        Gamma(length - 2);
      }
    } else {
      // D and E: the first length bit ("low") rides in the offset's low bit.
      std::uint32_t low;
      if (family_ == Nrv::D) {
        low = length <= 3 ? length >> 1 : 0;
      } else {
        low = length <= 2 ? 1 : 0;
      }
      if (reuse) {
        OffsetCode(2);
        Bit(low);
      } else {
        const std::uint32_t full = ((offset - 1) << 1) | (low ^ 1);
        OffsetCode((full >> 8) + 3);
        out_.push_back(static_cast<std::uint8_t>(full & 0xFF));
      }
      if (family_ == Nrv::D) {
        if (length <= 3) {
          Bit(length & 1);
        } else {
          Bit(0);
          Gamma(length - 2);
        }
      } else if (length <= 2) {
        Bit(length - 1);
      } else if (length <= 4) {
        Bit(1);
        Bit(length - 3);
      } else {
        Bit(0);
        Gamma(length - 3);
      }
    }
    lastOffset_ = offset;
  }

  std::string End() {
    Bit(0);
    constexpr std::uint32_t kEndCode = 0x1000002;
    if (family_ == Nrv::B) {
      Gamma(kEndCode);
    } else {
      OffsetCode(kEndCode);
    }
    out_.push_back(0xFF);
    return std::string(out_.begin(), out_.end());
  }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == width_) {
      word_ = out_.size();
      out_.resize(out_.size() + width_ / 8);
      used_ = 0;
    }
    ++used_;
    if (bit) {
      const unsigned shift = width_ - used_;  // most significant first
      out_[word_ + shift / 8] |= static_cast<std::uint8_t>(1u << (shift % 8));
    }
  }

  // v = 2v + bit until the stop bit: the bits below v's leading one.
  void Gamma(std::uint32_t v) {
    int top = 31;
    while (!(v >> top)) --top;
    for (int i = top - 1; i >= 0; --i) {
      Bit((v >> i) & 1);
      Bit(i == 0 ? 1 : 0);
    }
  }

  // D and E: v = 1; repeat { v = 2v + bit; stop?; v = 2(v - 1) + bit }.
  void OffsetCode(std::uint32_t v) {
    std::vector<std::uint32_t> steps;  // data bits, last step first
    for (;;) {
      steps.push_back(v & 1);
      const std::uint32_t before = v >> 1;
      if (before == 1) break;
      steps.push_back(before & 1);
      v = (before >> 1) + 1;
    }
    for (std::size_t i = steps.size(); i-- > 0;) {
      Bit(steps[i]);
      if (i % 2 == 0) Bit(i == 0 ? 1 : 0);  // after each 2v + bit, the stop bit
    }
  }

  Nrv family_;
  unsigned width_;
  std::vector<std::uint8_t> out_;
  std::size_t word_ = 0;
  unsigned used_;  // bits placed in the current word: full at first
  std::uint32_t lastOffset_ = 1;
};

// Greedy compression of `data`: the longest earlier match within a window,
// else a literal.
inline std::string NrvCompress(Nrv family, unsigned width, const std::string& data) {
  NrvWriter writer(family, width);
  constexpr std::size_t kWindow = 0x2000;
  constexpr std::size_t kMaxCount = 300;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t bestCount = 0, bestOffset = 0;
    const std::size_t reach = i < kWindow ? i : kWindow;
    for (std::size_t offset = 1; offset <= reach; ++offset) {
      std::size_t n = 0;
      while (i + n < data.size() && n < kMaxCount && data[i + n] == data[i + n - offset]) ++n;
      const std::size_t least = offset > 0x500 ? 3 : 2;
      if (n >= least && n > bestCount) {
        bestCount = n;
        bestOffset = offset;
      }
    }
    if (bestCount) {
      writer.Match(static_cast<std::uint32_t>(bestOffset), static_cast<std::uint32_t>(bestCount));
      i += bestCount;
    } else {
      writer.Literal(static_cast<std::uint8_t>(data[i++]));
    }
  }
  return writer.End();
}

}  // namespace kestrune::test
