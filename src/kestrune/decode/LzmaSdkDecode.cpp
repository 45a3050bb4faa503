// The LZMA SDK's C decoder (LzmaDec.c), decoding straight into the output.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "kestrune/decode/LzmaDecode.h"

// The SDK's Types.h brings in windows.h on Windows: its core alone, without
// the min and max macros.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#endif
#include <lzma/LzmaDec.h>

namespace kestrune {

namespace {

// The decoder's one allocation, its probabilities: fewer than 2048 fixed ones
// and 0x300 for each literal context, of which checked properties give at
// most 2^(lc + lp) = 2^4. Anything larger is refused.
constexpr unsigned kMaxLcPlusLp = 4;
constexpr std::size_t kLiteralProbabilities = 0x300;
constexpr std::size_t kMaxProbabilityBytes =
    (2048 + (kLiteralProbabilities << kMaxLcPlusLp)) * sizeof(CLzmaProb);

void* AllocateProbabilities(void*, std::size_t size) {
  return size <= kMaxProbabilityBytes ? ::operator new(size, std::nothrow) : nullptr;
}

void FreeProbabilities(void*, void* address) {
  ::operator delete(address);
}

ISzAlloc probabilityAllocator = {AllocateProbabilities, FreeProbabilities};

class Decoder {
 public:
  Decoder() { LzmaDec_Construct(&state_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { LzmaDec_FreeProbs(&state_, &probabilityAllocator); }
  CLzmaDec* get() { return &state_; }

 private:
  CLzmaDec state_;
};

}  // namespace

DecodeResult DecodeLzmaWithSdk(ByteView in, std::span<std::uint8_t> out) {
  LzmaProperties properties;
  if (!ReadLzmaProperties(in, properties)) return {DecodeStatus::Damaged, "bad LZMA properties"};
  // The decoder counts its position in 32 bits.
  if (out.size() > std::numeric_limits<std::uint32_t>::max()) {
    return {DecodeStatus::Damaged, "LZMA output too large"};
  }
  // The SDK's own five property bytes: lc, lp and pb in one, then the
  // dictionary size, here the whole output (the SDK raises it to 4 KiB).
  const auto dictionary = static_cast<std::uint32_t>(out.size());
  const Byte sdkProperties[LZMA_PROPS_SIZE] = {
      static_cast<Byte>((properties.pb * 5 + properties.lp) * 9 + properties.lc),
      static_cast<Byte>(dictionary), static_cast<Byte>(dictionary >> 8),
      static_cast<Byte>(dictionary >> 16), static_cast<Byte>(dictionary >> 24)};
  // The range coder's first byte is always zero. The SDK looks at it once it
  // has all five of the coder's first bytes, liblzma as soon as it comes:
  // checked here first, a short stream with a wrong one is damaged for both.
  if (in.size() > kLzmaPropertyBytes && in.data()[kLzmaPropertyBytes] != 0) {
    return {DecodeStatus::Damaged, "damaged LZMA data"};
  }
  Decoder decoder;
  CLzmaDec* state = decoder.get();
  if (LzmaDec_AllocateProbs(state, sdkProperties, LZMA_PROPS_SIZE, &probabilityAllocator) !=
      SZ_OK) {
    return {DecodeStatus::Damaged, "LZMA decoder failed"};
  }
  // The output is the dictionary: matches copy from what is already decoded
  // (the decoder refuses a distance past that) and never write past its end.
  state->dic = out.data();
  state->dicBufSize = out.size();
  LzmaDec_Init(state);
  const SizeT available = in.size() - kLzmaPropertyBytes;
  SizeT used = available;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  // Finishing "anywhere" stops at the output's end without looking for an end
  // marker; the status then tells whether the range coder ended cleanly there.
  const SRes result = LzmaDec_DecodeToDic(state, out.size(), in.data() + kLzmaPropertyBytes, &used,
                                          LZMA_FINISH_ANY, &status);
  if (result == SZ_ERROR_DATA) return {DecodeStatus::Damaged, "damaged LZMA data"};
  if (result != SZ_OK) return {DecodeStatus::Damaged, "LZMA decoder failed"};
  switch (status) {
    case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:
      if (used != available) return {DecodeStatus::Damaged, "input left over"};
      return {};
    case LZMA_STATUS_NEEDS_MORE_INPUT:
      return {DecodeStatus::Damaged, "input runs out"};
    // The output is full but a match runs past it or the range coder holds
    // more; or an end marker, which the packer never writes.
    case LZMA_STATUS_NOT_FINISHED:
    case LZMA_STATUS_FINISHED_WITH_MARK:
      return {DecodeStatus::Damaged, "damaged LZMA data"};
    default:
      return {DecodeStatus::Damaged, "LZMA decoder failed"};
  }
}

}  // namespace kestrune
