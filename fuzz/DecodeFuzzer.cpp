// Fuzz target of the decoders: the first byte picks the method, the next four
// the output size (capped), the rest is the compressed stream. Whatever the
// bytes, decoding ends with a result. An NRV stream ends with its stop code,
// so Ok there means the output was filled exactly and decoding the same stream
// into one byte more must fail; an LZMA stream has no end of its own and may
// decode one byte more from the same input. Where the build has both LZMA
// decoders, they give the same result.
// The output goes into one buffer made once: the decoders write before they
// read, so no run pays for clearing it, and the time goes to decoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Invariant.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/LzmaDecode.h"

namespace {

using kestrune::fuzz::Require;

constexpr std::size_t kHeaderBytes = 5;
constexpr std::uint32_t kMaxOutput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const std::uint8_t method = data[0];
  const std::uint32_t wanted = data[1] | (std::uint32_t{data[2]} << 8) |
                               (std::uint32_t{data[3]} << 16) | (std::uint32_t{data[4]} << 24);
  const std::uint32_t outSize = wanted % (kMaxOutput + 1);
  const kestrune::ByteView in(data + kHeaderBytes, size - kHeaderBytes);
  static std::vector<std::uint8_t> buffer(kMaxOutput + 1);
  const std::span<std::uint8_t> out(buffer.data(), outSize);
  const kestrune::DecodeResult result = kestrune::Decompress(method, in, out);
  Require(result.reason.empty() == (result.status == kestrune::DecodeStatus::Ok),
          "a reason exactly when not Ok");
  Require(kestrune::IsKnownMethod(method) || result.status == kestrune::DecodeStatus::Unsupported,
          "an unknown method is unsupported");
#ifdef KESTRUNE_HAVE_LIBLZMA
  if (method == kestrune::kMethodLzma) {
    static std::vector<std::uint8_t> sdkBuffer(kMaxOutput), liblzmaBuffer(kMaxOutput);
    const std::span<std::uint8_t> sdkOut(sdkBuffer.data(), outSize);
    const std::span<std::uint8_t> liblzmaOut(liblzmaBuffer.data(), outSize);
    const kestrune::DecodeResult sdk = kestrune::DecodeLzmaWithSdk(in, sdkOut);
    const kestrune::DecodeResult liblzma = kestrune::DecodeLzmaWithLiblzma(in, liblzmaOut);
    // One known difference: before it judges a stream's last symbol, the
    // SDK's decoder wants the byte that follows it for its range coder,
    // while liblzma judges the symbol first. Where the input ends just after
    // a bad symbol, the one runs out of input and the other finds damage.
    const bool lastSymbol = sdk.reason == "input runs out" && liblzma.reason == "damaged LZMA data";
    Require(sdk.status == liblzma.status && (sdk.reason == liblzma.reason || lastSymbol),
            "both LZMA decoders give the same result");
    Require(sdk.status != kestrune::DecodeStatus::Ok ||
                std::equal(sdkOut.begin(), sdkOut.end(), liblzmaOut.begin()),
            "both LZMA decoders give the same bytes");
  }
#endif
  if (result.status == kestrune::DecodeStatus::Ok && method != kestrune::kMethodLzma) {
    const std::span<std::uint8_t> larger(buffer.data(), outSize + std::size_t{1});
    Require(kestrune::Decompress(method, in, larger).status != kestrune::DecodeStatus::Ok,
            "Ok fills exactly the output size");
  }
  return 0;
}
