#include "kestrune/decode/NrvDecode.h"

#include <cstddef>
#include <cstring>

namespace kestrune {

namespace {

// The offset code that ends a stream.
constexpr std::uint64_t kEndOffset = 0xFFFFFFFF;
// A gamma or offset code at or above this is longer than any output we could
// hold: the stream is damaged, and doubling on would overflow.
constexpr std::uint32_t kCodeLimit = 0x40000000;
// Offsets beyond these lengthen the match by one.
constexpr std::uint32_t kFarOffsetB = 0xD00;
constexpr std::uint32_t kFarOffsetDE = 0x500;
// A match copy goes by whole words when it cannot overlap within one word.
constexpr std::size_t kWord = 8;

enum class Failure { None, InputRunsOut, CodeTooLong };

// The bit buffer and the byte stream share one read position. Running out of
// input answers 1 (so every loop over bits ends) and closes the stream, so
// the next whole-byte read fails too; the caller checks failure() before it
// acts on what it read.
template <unsigned Width>
class BitReader {
 public:
  BitReader(const std::uint8_t* begin, const std::uint8_t* end) : ip_(begin), end_(end) {}

  inline std::uint32_t Bit() {
    if (left_ == 0) {
      if (static_cast<std::size_t>(end_ - ip_) < Width / 8) {
        Fail(Failure::InputRunsOut);
        return 1;
      }
      if constexpr (Width == 8) {
        bits_ = ip_[0];
      } else if constexpr (Width == 16) {
        bits_ = static_cast<std::uint32_t>(ip_[0]) | (static_cast<std::uint32_t>(ip_[1]) << 8);
      } else {
        bits_ = static_cast<std::uint32_t>(ip_[0]) | (static_cast<std::uint32_t>(ip_[1]) << 8) |
                (static_cast<std::uint32_t>(ip_[2]) << 16) |
                (static_cast<std::uint32_t>(ip_[3]) << 24);
      }
      ip_ += Width / 8;
      left_ = Width;
    }
    --left_;
    return (bits_ >> left_) & 1u;
  }

  // False when no byte is left (or the bits ran out before).
  inline bool Byte(std::uint8_t& byte) {
    if (ip_ == end_) {
      Fail(Failure::InputRunsOut);
      return false;
    }
    byte = *ip_++;
    return true;
  }

  // v = 2v + bit() until the stop bit is 1.
  inline std::uint32_t Gamma() {
    std::uint32_t v = 1;
    do {
      v = 2 * v + Bit();
      if (v >= kCodeLimit) {
        Fail(Failure::CodeTooLong);
        return 2;
      }
    } while (!Bit());
    return v;
  }

  void Fail(Failure why) {
    if (failure_ == Failure::None) failure_ = why;
    end_ = ip_;
    left_ = 0;
  }

  Failure failure() const { return failure_; }
  bool AllUsed() const { return ip_ == end_; }

 private:
  const std::uint8_t* ip_;
  const std::uint8_t* end_;
  std::uint32_t bits_ = 0;
  unsigned left_ = 0;
  Failure failure_ = Failure::None;
};

DecodeResult Damaged(const char* reason) {
  return {DecodeStatus::Damaged, reason};
}

DecodeResult FailureResult(Failure why) {
  return Damaged(why == Failure::CodeTooLong ? "code too long" : "input runs out");
}

template <NrvFamily Family, unsigned Width>
DecodeResult Decode(ByteView in, std::span<std::uint8_t> out) {
  BitReader<Width> bits(in.data(), in.data() + in.size());
  std::uint8_t* const begin = out.data();
  std::uint8_t* const end = begin + out.size();
  std::uint8_t* op = begin;
  std::uint32_t lastOffset = 1;
  for (;;) {
    while (bits.Bit()) {
      std::uint8_t literal;
      if (!bits.Byte(literal)) return FailureResult(bits.failure());
      if (op == end) return Damaged("output overflows");
      *op++ = literal;
    }

    std::uint32_t offset;
    std::uint32_t low = 0;
    if constexpr (Family == NrvFamily::B) {
      const std::uint32_t code = bits.Gamma();
      if (bits.failure() != Failure::None) return FailureResult(bits.failure());
      if (code == 2) {
        offset = lastOffset;
      } else {
        std::uint8_t byte = 0;
        if (!bits.Byte(byte)) return FailureResult(bits.failure());
        const std::uint64_t full = (std::uint64_t{code} - 3) * 256 + byte;
        if (full == kEndOffset) break;
        if (full > kEndOffset) return Damaged("offset before the start");
        offset = static_cast<std::uint32_t>(full) + 1;
        lastOffset = offset;
      }
    } else {
      std::uint32_t code = 1;
      for (;;) {
        code = 2 * code + bits.Bit();
        if (bits.Bit()) break;
        code = 2 * (code - 1) + bits.Bit();
        if (code >= kCodeLimit) {
          bits.Fail(Failure::CodeTooLong);
          break;
        }
      }
      if (bits.failure() != Failure::None) return FailureResult(bits.failure());
      if (code == 2) {
        offset = lastOffset;
        low = bits.Bit();
      } else {
        std::uint8_t byte = 0;
        if (!bits.Byte(byte)) return FailureResult(bits.failure());
        const std::uint64_t full = (std::uint64_t{code} - 3) * 256 + byte;
        if (full == kEndOffset) break;
        if (full > kEndOffset) return Damaged("offset before the start");
        low = (static_cast<std::uint32_t>(full) & 1u) ^ 1u;
        offset = static_cast<std::uint32_t>(full >> 1) + 1;
        lastOffset = offset;
      }
    }

    std::uint32_t length;
    if constexpr (Family == NrvFamily::B) {
      length = 2 * bits.Bit();
      length += bits.Bit();
      if (length == 0) length = bits.Gamma() + 2;
      if (offset > kFarOffsetB) ++length;
    } else if constexpr (Family == NrvFamily::D) {
      length = 2 * low + bits.Bit();
      if (length == 0) length = bits.Gamma() + 2;
      if (offset > kFarOffsetDE) ++length;
    } else {
      if (low) {
        length = 1 + bits.Bit();
      } else if (bits.Bit()) {
        length = 3 + bits.Bit();
      } else {
        length = bits.Gamma() + 3;
      }
      if (offset > kFarOffsetDE) ++length;
    }
    if (bits.failure() != Failure::None) return FailureResult(bits.failure());

    if (offset > static_cast<std::size_t>(op - begin)) return Damaged("offset before the start");
    std::size_t count = std::size_t{length} + 1;
    if (count > static_cast<std::size_t>(end - op)) return Damaged("output overflows");
    const std::uint8_t* from = op - offset;
    if (offset < kWord && count >= 2 * kWord) {
      // A short period repeated (a run of zeros, say): one period, then the
      // written part doubled, each copy starting at a whole period.
      std::memcpy(op, from, offset);
      std::size_t written = offset;
      while (written < count) {
        const std::size_t n = written < count - written ? written : count - written;
        std::memcpy(op + written, op, n);
        written += n;
      }
      op += count;
      continue;
    }
    if (offset >= kWord) {
      for (; count >= kWord; count -= kWord) {
        std::memcpy(op, from, kWord);
        op += kWord;
        from += kWord;
      }
    }
    for (; count != 0; --count) *op++ = *from++;
  }
  if (bits.failure() != Failure::None) return FailureResult(bits.failure());
  if (op != end) return Damaged("output falls short");
  if (!bits.AllUsed()) return Damaged("input left over");
  return {};
}

template <NrvFamily Family>
DecodeResult DecodeWidth(unsigned width, ByteView in, std::span<std::uint8_t> out) {
  switch (width) {
    case 8:
      return Decode<Family, 8>(in, out);
    case 16:
      return Decode<Family, 16>(in, out);
    case 32:
      return Decode<Family, 32>(in, out);
    default:
      return {DecodeStatus::Unsupported, "unknown bit buffer width"};
  }
}

}  // namespace

DecodeResult DecodeNrv(NrvFamily family, unsigned width, ByteView in, std::span<std::uint8_t> out) {
  switch (family) {
    case NrvFamily::B:
      return DecodeWidth<NrvFamily::B>(width, in, out);
    case NrvFamily::D:
      return DecodeWidth<NrvFamily::D>(width, in, out);
    case NrvFamily::E:
      return DecodeWidth<NrvFamily::E>(width, in, out);
  }
  return {DecodeStatus::Unsupported, "unknown method family"};
}

}  // namespace kestrune
