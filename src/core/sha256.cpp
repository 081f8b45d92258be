/*
 * Computes SHA-256 digests piece by piece and gives them as 64 lower-case hexadecimal digits.
 * Update fills a 64-byte block and hands complete blocks to CompressBlocks, which tries the
 * processor's SHA instructions and otherwise runs the portable rounds; both advance the same eight
 * state words in place and have to agree exactly. State, bit count and partly filled block carry
 * over between calls, so input must arrive in message order. Hexadecimal finishes a copy, so the
 * object can take more input afterwards.
 */
#include "core/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace router {
namespace {

// Indexed by round number: the portable code steps through it 16 at a time and the SHA
// instructions load four neighbours at once, so the order matters to both.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters: 61 62 63 80 becomes 0x61626380.
inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline std::uint32_t BigSigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline std::uint32_t BigSigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
// Unlike the big sigmas, the last term is a shift, not a rotation, so its low bits drop out.
inline std::uint32_t SmallSigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t SmallSigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
// Takes the bit of f where e is 1 and of g where e is 0, without needing the complement of e:
// e=1100, f=1010, g=0110 gives 1010.
inline std::uint32_t Choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return g ^ (e & (f ^ g)); }
// Each bit is the value at least two of the inputs hold: 1100, 1010 and 0110 give 1110.
inline std::uint32_t Majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return (a & b) | (c & (a | b)); }

}  // namespace

// One round with the working variables renamed instead of shifted; `i` is
// the round within a group of 16, so every schedule index is a constant.
#define QUORVEL_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                  \
  do {                                                                                   \
    const std::uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + k[i] + w[i];           \
    d += t1;                                                                             \
    h = t1 + BigSigma0(a) + Majority(a, b, c);                                           \
  } while (false)

// The window is a ring: before the update w[i] still holds the word of 16 rounds ago, and offsets
// 14, 9 and 1 reach those of 2, 7 and 15 rounds ago. In round 19, i is 3 and (3 + 14) & 15 is 1,
// the slot round 17 has already renewed, so the updates must run in round order.
#define QUORVEL_SHA256_SCHEDULE(i) \
  (w[i] += SmallSigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + SmallSigma0(w[((i) + 1) & 15]))

// Sixteen rounds; from the second group on, each round first extends the
// 16-word window of the schedule by the word it uses.
#define QUORVEL_SHA256_SIXTEEN_ROUNDS(extend)                                     \
  do {                                                                            \
    if (extend) QUORVEL_SHA256_SCHEDULE(0);                                       \
    QUORVEL_SHA256_ROUND(a, b, c, d, e, f, g, h, 0);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(1);                                       \
    QUORVEL_SHA256_ROUND(h, a, b, c, d, e, f, g, 1);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(2);                                       \
    QUORVEL_SHA256_ROUND(g, h, a, b, c, d, e, f, 2);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(3);                                       \
    QUORVEL_SHA256_ROUND(f, g, h, a, b, c, d, e, 3);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(4);                                       \
    QUORVEL_SHA256_ROUND(e, f, g, h, a, b, c, d, 4);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(5);                                       \
    QUORVEL_SHA256_ROUND(d, e, f, g, h, a, b, c, 5);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(6);                                       \
    QUORVEL_SHA256_ROUND(c, d, e, f, g, h, a, b, 6);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(7);                                       \
    QUORVEL_SHA256_ROUND(b, c, d, e, f, g, h, a, 7);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(8);                                       \
    QUORVEL_SHA256_ROUND(a, b, c, d, e, f, g, h, 8);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(9);                                       \
    QUORVEL_SHA256_ROUND(h, a, b, c, d, e, f, g, 9);                              \
    if (extend) QUORVEL_SHA256_SCHEDULE(10);                                      \
    QUORVEL_SHA256_ROUND(g, h, a, b, c, d, e, f, 10);                             \
    if (extend) QUORVEL_SHA256_SCHEDULE(11);                                      \
    QUORVEL_SHA256_ROUND(f, g, h, a, b, c, d, e, 11);                             \
    if (extend) QUORVEL_SHA256_SCHEDULE(12);                                      \
    QUORVEL_SHA256_ROUND(e, f, g, h, a, b, c, d, 12);                             \
    if (extend) QUORVEL_SHA256_SCHEDULE(13);                                      \
    QUORVEL_SHA256_ROUND(d, e, f, g, h, a, b, c, 13);                             \
    if (extend) QUORVEL_SHA256_SCHEDULE(14);                                      \
    QUORVEL_SHA256_ROUND(c, d, e, f, g, h, a, b, 14);                             \
    if (extend) QUORVEL_SHA256_SCHEDULE(15);                                      \
    QUORVEL_SHA256_ROUND(b, c, d, e, f, g, h, a, 15);                             \
  } while (false)

namespace sha256_detail {

// Reads count * 64 bytes from blocks; a count of zero leaves the state as it was.
void CompressBlocksPortable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(blocks + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

    // The round macro uses k, w and a to h by name, so these locals must keep their names. It
    // indexes k only from 0 to 15, which is why the pointer moves on between groups.
    const std::uint32_t* k = kRoundConstants;
    // The first 16 rounds use the message words unchanged. Sixteen renamings are two full turns of
    // the eight variables, so each name holds its own value again when the next group starts.
    QUORVEL_SHA256_SIXTEEN_ROUNDS(false);
    for (int group = 1; group < 4; ++group) {
      k += 16;
      QUORVEL_SHA256_SIXTEEN_ROUNDS(true);
    }

    // The block's result is added to the state it began with, modulo 2^32; storing it instead
    // would give a different digest.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef QUORVEL_SHA256_SIXTEEN_ROUNDS
#undef QUORVEL_SHA256_SCHEDULE
#undef QUORVEL_SHA256_ROUND

#if defined(__x86_64__)

namespace {

// Checks every extension that ShaExtensionBlocks is compiled for. The leaf 1 bits must be taken
// out before the leaf 7 query, which overwrites the same registers; a processor without either
// leaf counts as lacking support.
bool CpuHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Four rounds: `current` holds the message words of these rounds. From the
// second quartet on, the words of later rounds are prepared alongside: the
// message-schedule instructions finish `next` and start on `previous`.
#define QUORVEL_SHA256_QUARTET(current, previous, next, quartet, finish_next, start_previous) \
  do {                                                                                       \
    __m128i words = _mm_add_epi32(                                                           \
        current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * (quartet)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);                                         \
    if (finish_next) {                                                                       \
      next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));                     \
      next = _mm_sha256msg2_epu32(next, current);                                            \
    }                                                                                        \
    words = _mm_shuffle_epi32(words, 0x0E);                                                  \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, words);                                         \
    if (start_previous) previous = _mm_sha256msg1_epu32(previous, current);                  \
  } while (false)

// The target attribute allows these instructions here while the rest of the file may be built for
// a plainer processor. Running it on one that lacks them is an illegal instruction, so call it
// only once CpuHasShaExtensions has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionBlocks(std::array<std::uint32_t, 8>& state,
                                                                     const std::uint8_t* blocks, std::size_t count) {
  // Big-endian words within each 16-byte lane.
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // The instructions keep the state as the pairs ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  // The names list lanes from highest to lowest: state[0], a, is loaded into the lowest lane and
  // so stands last in dcba.
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  // Swaps neighbours in one half and reverses the other, so that the align and blend below can
  // join the halves: ab with ef, and cd with gh.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    // Kept for the addition after the last round, since the quartets overwrite both registers.
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byte_order);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byte_order);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byte_order);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byte_order);

    // The four registers rotate through the roles of current, previous and next. The first three
    // quartets finish no words, because words 0 to 15 come straight from the block.
    QUORVEL_SHA256_QUARTET(m0, m3, m1, 0, false, false);
    QUORVEL_SHA256_QUARTET(m1, m0, m2, 1, false, true);
    QUORVEL_SHA256_QUARTET(m2, m1, m3, 2, false, true);
    // First quartet to finish new words: m0, started in quartet 1, becomes words 16 to 19, ready
    // for quartet 4.
    QUORVEL_SHA256_QUARTET(m3, m2, m0, 3, true, true);
    QUORVEL_SHA256_QUARTET(m0, m3, m1, 4, true, true);
    QUORVEL_SHA256_QUARTET(m1, m0, m2, 5, true, true);
    QUORVEL_SHA256_QUARTET(m2, m1, m3, 6, true, true);
    QUORVEL_SHA256_QUARTET(m3, m2, m0, 7, true, true);
    QUORVEL_SHA256_QUARTET(m0, m3, m1, 8, true, true);
    QUORVEL_SHA256_QUARTET(m1, m0, m2, 9, true, true);
    QUORVEL_SHA256_QUARTET(m2, m1, m3, 10, true, true);
    QUORVEL_SHA256_QUARTET(m3, m2, m0, 11, true, true);
    QUORVEL_SHA256_QUARTET(m0, m3, m1, 12, true, true);
    // From here nothing new is started, as it would serve rounds past 63; quartets 13 and 14 only
    // finish words 56 to 63.
    QUORVEL_SHA256_QUARTET(m1, m0, m2, 13, true, false);
    QUORVEL_SHA256_QUARTET(m2, m1, m3, 14, true, false);
    QUORVEL_SHA256_QUARTET(m3, m2, m0, 15, false, false);

    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the pairing from the top of the function, so the state leaves in the order a to h that
  // the portable code and Hexadecimal expect.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), hgfe);
}

#undef QUORVEL_SHA256_QUARTET

}  // namespace

// False means the state is untouched and the caller has to compress the same blocks another way.
bool CompressBlocksWithShaExtensions(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks,
                                     std::size_t count) {
  // Queried once, on the first call, with thread-safe initialisation; later calls only test the
  // stored answer.
  static const bool available = CpuHasShaExtensions();
  if (!available) return false;
  ShaExtensionBlocks(state, blocks, count);
  return true;
}

#else

// Other architectures report no support, which sends CompressBlocks to the portable rounds.
bool CompressBlocksWithShaExtensions(std::array<std::uint32_t, 8>&, const std::uint8_t*, std::size_t) {
  return false;
}

#endif

}  // namespace sha256_detail

namespace {

// Falling back is correct only because a false return has changed nothing; otherwise blocks would
// be counted twice.
void CompressBlocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count) {
  if (!sha256_detail::CompressBlocksWithShaExtensions(state, blocks, count)) {
    sha256_detail::CompressBlocksPortable(state, blocks, count);
  }
}

}  // namespace

void Sha256::Compress(const std::uint8_t* block_bytes) { CompressBlocks(state, block_bytes, 1); }

Sha256::Sha256() : state(kInitialState), block{} {}

// Between calls fewer than 64 bytes are buffered. With 60 waiting and 200 arriving, 4 complete the
// block, 192 are compressed as three whole blocks and the last 4 are buffered.
void Sha256::Update(const void* bytes, std::uint64_t count) {
  // Also keeps a null pointer, as an empty string_view may hold, away from memcpy.
  if (count == 0) return;
  const auto* input = static_cast<const std::uint8_t*>(bytes);
  // Counted in bits, because the padding ends with the message length in bits.
  bit_length += count * 8;
  if (buffered > 0) {
    const std::uint64_t taken = std::min<std::uint64_t>(count, 64 - buffered);
    std::memcpy(block.data() + buffered, input, taken);
    buffered += taken;
    input += taken;
    count -= taken;
    // Input ran out before the block was full; going on would compress a partial block.
    if (buffered < 64) return;
    Compress(block.data());
    buffered = 0;
  }
  // Whole blocks are compressed straight from the caller's bytes.
  if (count >= 64) {
    const std::uint64_t whole = count / 64;
    CompressBlocks(state, input, static_cast<std::size_t>(whole));
    input += whole * 64;
    count -= whole * 64;
  }
  // The buffer is empty at this point, so the remainder, at most 63 bytes, goes to its front.
  if (count > 0) {
    std::memcpy(block.data(), input, count);
    buffered = count;
  }
}

void Sha256::Update(std::string_view text) { Update(text.data(), text.size()); }

// Padding and the final compressions change only the copy, so repeated calls give the same digest.
std::string Sha256::Hexadecimal() const {
  Sha256 last = *this;
  const std::uint64_t length = last.bit_length;
  // There is always room for this byte, since Update never leaves a full block behind.
  last.block[last.buffered++] = 0x80;
  // The last 8 bytes are reserved for the length. A 55-byte message has 56 bytes with the marker
  // and still fits; a 56-byte one has 57, so this block is zero-filled and compressed and the
  // length goes into another.
  if (last.buffered > 56) {
    std::memset(last.block.data() + last.buffered, 0, 64 - last.buffered);
    last.Compress(last.block.data());
    last.buffered = 0;
  }
  // The zeros also overwrite bytes left in the buffer from earlier blocks.
  std::memset(last.block.data() + last.buffered, 0, 56 - last.buffered);
  // Most significant byte first: a 3-byte message is 24 bits, so block[63] becomes 0x18 and the
  // seven before it 0.
  for (int i = 0; i < 8; ++i) last.block[56 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
  last.Compress(last.block.data());

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (int word = 0; word < 8; ++word) {
    for (int digit = 0; digit < 8; ++digit) {
      // The highest four bits come first: digit 0 shifts by 28 and digit 7 by 0, so leading zeros
      // of a word are kept.
      hex[8 * word + digit] = kDigits[(last.state[word] >> (28 - 4 * digit)) & 0xF];
    }
  }
  return hex;
}

std::string Sha256Hexadecimal(std::string_view text) {
  Sha256 sha;
  sha.Update(text);
  return sha.Hexadecimal();
}

// Upper-case digits are refused, matching what Hexadecimal writes. The length is compared first;
// empty text passes only when digits is 0.
bool IsLowerHexadecimal(std::string_view text, std::size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace router
