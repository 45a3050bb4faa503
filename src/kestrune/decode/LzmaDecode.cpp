#include "kestrune/decode/LzmaDecode.h"

#include <cstddef>

#ifdef KESTRUNE_HAVE_LZMA
#include <lzma.h>
#endif

namespace kestrune {

namespace {

constexpr std::size_t kPropertyBytes = 2;
constexpr unsigned kMaxPb = 4;
constexpr unsigned kMaxLp = 4;
constexpr unsigned kMaxLc = 8;

struct LzmaProperties {
  unsigned lc = 0, lp = 0, pb = 0;
};

// Byte 0: pb + 8 * (lc + lp); byte 1: 16 * lp + lc. The first byte repeats
// lc + lp, so the pair checks itself.
bool ReadProperties(ByteView in, LzmaProperties& properties) {
  if (in.size() < kPropertyBytes) return false;
  const std::uint8_t first = in.data()[0];
  const std::uint8_t second = in.data()[1];
  properties.pb = first & 7u;
  properties.lp = second >> 4;
  properties.lc = second & 15u;
  return properties.pb <= kMaxPb && properties.lp <= kMaxLp && properties.lc <= kMaxLc &&
         (first >> 3) == properties.lc + properties.lp;
}

}  // namespace

#ifdef KESTRUNE_HAVE_LZMA

namespace {

// The whole output may serve as the dictionary; liblzma wants at least 4 KiB.
constexpr std::uint32_t kMinDictionary = 4096;

class LzmaStream {
 public:
  LzmaStream() = default;
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream() { lzma_end(&stream_); }
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

DecodeResult DecodeLzma(ByteView in, std::span<std::uint8_t> out) {
  LzmaProperties properties;
  if (!ReadProperties(in, properties)) return {DecodeStatus::Damaged, "bad LZMA properties"};
  lzma_options_lzma options{};
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  options.dict_size =
      out.size() < kMinDictionary ? kMinDictionary : static_cast<std::uint32_t>(out.size());
  const std::uint64_t outSize = out.size();
#ifdef LZMA_FILTER_LZMA1EXT
  // The known output size lets liblzma check that the range coder ends
  // cleanly there, not merely that the output is full.
  options.ext_size_low = static_cast<std::uint32_t>(outSize);
  options.ext_size_high = static_cast<std::uint32_t>(outSize >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
#else
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
#endif
  LzmaStream holder;
  lzma_stream* stream = holder.get();
  if (lzma_raw_decoder(stream, filters) != LZMA_OK) {
    return {DecodeStatus::Damaged, "bad LZMA properties"};
  }
  stream->next_in = in.data() + kPropertyBytes;
  stream->avail_in = in.size() - kPropertyBytes;
  stream->next_out = out.data();
  stream->avail_out = out.size();
  for (;;) {
    const std::size_t inBefore = stream->avail_in;
    const std::size_t outBefore = stream->avail_out;
    const lzma_ret status = lzma_code(stream, LZMA_FINISH);
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_DATA_ERROR) return {DecodeStatus::Damaged, "damaged LZMA data"};
    if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
      return {DecodeStatus::Damaged, "LZMA decoder failed"};
    }
    if (stream->avail_out == 0) break;
    if (stream->avail_in == 0 || status == LZMA_BUF_ERROR ||
        (stream->avail_in == inBefore && stream->avail_out == outBefore)) {
      return {DecodeStatus::Damaged, "input runs out"};
    }
  }
  if (stream->avail_out != 0) return {DecodeStatus::Damaged, "output falls short"};
  if (stream->avail_in != 0) return {DecodeStatus::Damaged, "input left over"};
  return {};
}

#else

DecodeResult DecodeLzma(ByteView in, std::span<std::uint8_t>) {
  LzmaProperties properties;
  if (!ReadProperties(in, properties)) return {DecodeStatus::Damaged, "bad LZMA properties"};
  return {DecodeStatus::Unsupported, "no LZMA decoder in this build"};
}

#endif

}  // namespace kestrune
