#pragma once

// The packer's branch filters run forward, as the packer applies them before
// compressing, written from the format page independently of the decoder's
// table: the inverse under test must give back what went in. Also a maker of
// x86-like code with the branches the filters look for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace kestrune::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t GetLe32(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

inline std::uint32_t GetBe32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void SetBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Which x86 opcodes an id visits: E8 for 0x11/0x14/0x24, E9 for
// 0x12/0x15/0x25, either for the rest.
inline bool Visits(std::uint8_t id, std::uint8_t c) {
  if (id == 0x11 || id == 0x14 || id == 0x24) return c == 0xE8;
  if (id == 0x12 || id == 0x15 || id == 0x25) return c == 0xE9;
  return c == 0xE8 || c == 0xE9;
}

// 0x11-0x16: every visited operand becomes displacement + position + bias,
// little-endian (0x11-0x13) or big-endian (0x14-0x16).
inline void ForwardCallTrick(std::uint8_t id, Bytes& b, std::uint32_t bias) {
  for (std::size_t p = 0; p + 5 < b.size(); ++p) {
    if (!Visits(id, b[p])) continue;
    const std::size_t q = p + 1;
    const std::uint32_t v = GetLe32(b, q) + static_cast<std::uint32_t>(q) + bias;
    id <= 0x13 ? SetLe32(b, q, v) : SetBe32(b, q, v);
    p += 4;
  }
}

// 0x24-0x26, 0x46, 0x49: operands whose target lies inside the buffer become
// BE32(cto·2^24 + displacement + position + bias); cto is the lowest byte that
// no untouched visited operand starts with. The walk does not depend on cto,
// so a first pass collects those bytes. nullopt when every byte is taken (the
// packer then cannot use the filter).
inline std::optional<std::uint8_t> ForwardMarkedCallTrick(std::uint8_t id, Bytes& b,
                                                          std::uint32_t bias) {
  const std::size_t n = b.size();
  struct Hit {
    std::size_t q;
    bool rewrite;
  };
  std::vector<Hit> hits;
  std::size_t p = 0, last = 0;
  while (p + 5 < n) {
    const std::uint8_t c = b[p];
    const bool jcc = id == 0x49 && p != last && b[p - 1] == 0x0F && (c & 0xF0) == 0x80;
    if (!Visits(id, c) && !jcc) {
      ++p;
      continue;
    }
    const std::size_t q = p + 1;
    const auto displacement = static_cast<std::int32_t>(GetLe32(b, q));
    const std::int64_t at = static_cast<std::int64_t>(q) + displacement;
    // Inside the buffer, and small enough that the marker stays the top byte.
    const bool rewrite = at >= 0 && at < static_cast<std::int64_t>(n) &&
                         static_cast<std::uint64_t>(at) + bias < (1u << 24);
    hits.push_back({q, rewrite});
    if (rewrite) {
      p += 5;
      last = p;
    } else {
      ++p;
    }
  }
  bool taken[256] = {};
  for (const Hit& hit : hits) {
    if (!hit.rewrite) taken[b[hit.q]] = true;
  }
  const auto free = std::find(std::begin(taken), std::end(taken), false);
  if (free == std::end(taken)) return std::nullopt;
  const auto cto = static_cast<std::uint8_t>(free - std::begin(taken));
  for (const Hit& hit : hits) {
    if (!hit.rewrite) continue;
    SetBe32(
        b, hit.q,
        (std::uint32_t{cto} << 24) + GetLe32(b, hit.q) + static_cast<std::uint32_t>(hit.q) + bias);
  }
  return cto;
}

// 0x50, 0x51, 0x52: the branch field of every word followed by at least one
// byte gains position/4 + bias.
inline void ForwardArm(std::uint8_t id, Bytes& b, std::uint32_t bias) {
  for (std::size_t p = 0; p + 4 < b.size(); p += 4) {
    const std::uint32_t k = static_cast<std::uint32_t>(p / 4) + bias;
    if (id == 0x50 && (b[p + 3] & 0x0F) == 0x0B) {
      const std::uint32_t w = GetLe32(b, p);
      SetLe32(b, p, (w & 0xFF000000u) | ((w + k) & 0x00FFFFFFu));
    } else if (id == 0x51 && (b[p] & 0x0F) == 0x0B) {
      const std::uint32_t w = GetBe32(b, p);
      SetBe32(b, p, (w & 0xFF000000u) | ((w + k) & 0x00FFFFFFu));
    } else if (id == 0x52 && (b[p + 3] & 0x7C) == 0x14) {
      const std::uint32_t w = GetLe32(b, p);
      SetLe32(b, p, (w & 0xFC000000u) | ((w + k) & 0x03FFFFFFu));
    }
  }
}

// 0xD0: branches (top 6 bits 18) in the first 4 MiB whose target lies inside
// the buffer get bits 2-21 = target + bias and bits 22-25 = cto, the lowest of
// 0-15 that no untouched branch there has in bits 22-25. nullopt when all 16
// are taken.
inline std::optional<std::uint8_t> ForwardPowerPc(Bytes& b, std::uint32_t bias) {
  const std::size_t n = b.size();
  if (n < 4) return 0;
  const std::size_t last = std::min<std::size_t>(n - 4, 0x3FFFFC);
  std::vector<std::pair<std::size_t, std::uint32_t>> rewrites;  // position, new field
  bool taken[16] = {};
  for (std::size_t p = 0; p <= last; p += 4) {
    const std::uint32_t w = GetBe32(b, p);
    if ((w >> 26) != 18) continue;
    // The 26-bit field, sign-extended.
    const std::int64_t displacement = static_cast<std::int32_t>((w & 0x03FFFFFCu) << 6) >> 6;
    const std::int64_t target = static_cast<std::int64_t>(p) + displacement;
    if (target >= 0 && target < static_cast<std::int64_t>(n) &&
        static_cast<std::uint64_t>(target) + bias <= 0x3FFFFCu) {
      rewrites.emplace_back(p, static_cast<std::uint32_t>(target) + bias);
    } else {
      taken[(w >> 22) & 0xF] = true;
    }
  }
  const auto free = std::find(std::begin(taken), std::end(taken), false);
  if (free == std::end(taken)) return std::nullopt;
  const auto cto = static_cast<std::uint8_t>(free - std::begin(taken));
  for (const auto& [p, field] : rewrites) {
    const std::uint32_t w = GetBe32(b, p);
    SetBe32(b, p, (w & 0xFC000003u) | (std::uint32_t{cto} << 22) | (field & 0x003FFFFCu));
  }
  return cto;
}

// Any filter id of an ELF or PE packer: the cto it chose (0 where it has
// none), or nullopt when it found no free marker. Lengths are not checked.
inline std::optional<std::uint8_t> ForwardFilter(std::uint8_t id, Bytes& b, std::uint32_t bias) {
  if (id >= 0x11 && id <= 0x16) {
    ForwardCallTrick(id, b, bias);
    return 0;
  }
  if (id >= 0x50 && id <= 0x52) {
    ForwardArm(id, b, bias);
    return 0;
  }
  if (id == 0xD0) return ForwardPowerPc(b, bias);
  return ForwardMarkedCallTrick(id, b, bias);
}

// Code-like bytes for the x86 filters: calls and jumps into the buffer and
// far out of it, 0F 8x conditional jumps, and far operands whose last byte is
// 0x0F followed by an 8x byte, among filler bytes below 0x80. As in real code,
// the first bytes of the far operands leave most marker values free.
inline Bytes MakeX86Code(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b;
  b.reserve(n + 6);
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // A displacement from the operand about to be written: to a target inside
  // the buffer, or 256 MiB and more away.
  const auto displacement = [&] {
    if (random() % 3 == 0)
      return (static_cast<std::uint32_t>(random()) & 0x7FFFFF7Fu) | 0x10000000u;
    const auto target = static_cast<std::int64_t>(random() % std::max<std::size_t>(n, 1));
    return static_cast<std::uint32_t>(target - static_cast<std::int64_t>(b.size() + 4));
  };
  while (b.size() < n) {
    const std::uint32_t r = random() % 100;
    if (r < 10) {
      b.push_back(random() % 4 == 0 ? 0xE9 : 0xE8);
      put32(displacement());
    } else if (r < 14) {
      b.push_back(0x0F);
      b.push_back(static_cast<std::uint8_t>(0x80 | (random() % 16)));
      put32(displacement());
    } else if (r < 16) {
      b.push_back(0xE8);
      put32(0x0F000000u | (static_cast<std::uint32_t>(random()) & 0xFFFF7Fu));
      b.push_back(static_cast<std::uint8_t>(0x80 | (random() % 16)));
    } else {
      b.push_back(static_cast<std::uint8_t>(random() & 0x7F));
    }
  }
  b.resize(n);
  return b;
}

}  // namespace kestrune::test
