// liblzma's raw LZMA1 decoder, with the output size known.

#include <lzma.h>

#include <cstddef>
#include <cstdint>

#include "kestrune/decode/LzmaDecode.h"

namespace kestrune {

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

DecodeResult DecodeLzmaWithLiblzma(ByteView in, std::span<std::uint8_t> out) {
  LzmaProperties properties;
  if (!ReadLzmaProperties(in, properties)) return {DecodeStatus::Damaged, "bad LZMA properties"};
  lzma_options_lzma options{};
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  options.dict_size =
      out.size() < kMinDictionary ? kMinDictionary : static_cast<std::uint32_t>(out.size());
  // The known output size lets liblzma check that the range coder ends
  // cleanly there, not merely that the output is full, and makes an end
  // marker damage, as the SDK's decoder finds them.
  const std::uint64_t outSize = out.size();
  options.ext_size_low = static_cast<std::uint32_t>(outSize);
  options.ext_size_high = static_cast<std::uint32_t>(outSize >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaStream holder;
  lzma_stream* stream = holder.get();
  if (lzma_raw_decoder(stream, filters) != LZMA_OK) {
    return {DecodeStatus::Damaged, "bad LZMA properties"};
  }
  stream->next_in = in.data() + kLzmaPropertyBytes;
  stream->avail_in = in.size() - kLzmaPropertyBytes;
  stream->next_out = out.data();
  stream->avail_out = out.size();
  // Only the stream's end counts: a full output alone may still want the
  // range coder's last byte, whose absence means the input ran out.
  for (;;) {
    const std::size_t inBefore = stream->avail_in;
    const std::size_t outBefore = stream->avail_out;
    const lzma_ret status = lzma_code(stream, LZMA_FINISH);
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_DATA_ERROR) return {DecodeStatus::Damaged, "damaged LZMA data"};
    if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
      return {DecodeStatus::Damaged, "LZMA decoder failed"};
    }
    if (status == LZMA_BUF_ERROR ||
        (stream->avail_in == inBefore && stream->avail_out == outBefore)) {
      return {DecodeStatus::Damaged, "input runs out"};
    }
  }
  if (stream->avail_out != 0) return {DecodeStatus::Damaged, "output falls short"};
  if (stream->avail_in != 0) return {DecodeStatus::Damaged, "input left over"};
  return {};
}

}  // namespace kestrune
