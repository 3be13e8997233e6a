// SPDX-License-Identifier: LGPL-2.1-or-later
// SHA-256's compression of 64-byte blocks: portable C++, and on x86 the
// SHA extensions, which do two rounds an instruction.  Only the SHA
// extensions' functions are compiled for them, so the rest of the build
// runs on any x86; which one runs is decided from the CPU at run time.
#include "digest/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace startcfg {

namespace {

// The round constants; 16-byte aligned for the SHA extensions' loads.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

// A big-endian word; compilers make this one load and a byte swap.
inline uint32_t load_be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One round.  The caller passes the working variables rotated by one at each
// round instead of moving them: `h` becomes the new a and `d` the new e.
inline void round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t kw) {
  h += (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
  d += h;
  h += (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
}

// Word j of the ring of the last sixteen message words; with kNext it is
// first replaced by the word sixteen after it.
template <bool kNext>
inline uint32_t word(uint32_t w[16], int j) {
  if constexpr (kNext) {
    const uint32_t w15 = w[(j + 1) & 15], w2 = w[(j + 14) & 15];
    w[j] += (rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3)) + w[(j + 9) & 15] + (rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10));
  }
  return w[j];
}

// Sixteen rounds with the constants at `k`: the first sixteen on the
// block's own words, the later ones (kNext) each making its word as it
// goes.  Unrolled whole, so that every index into the ring is a constant
// and the ring stays in registers; eight rounds bring the names back to
// where they started.
template <bool kNext>
inline void sixteen_rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                           uint32_t& h, uint32_t w[16], const uint32_t* k) {
#pragma GCC unroll 2
  for (int j = 0; j < 16; j += 8) {
    round(a, b, c, d, e, f, g, h, k[j] + word<kNext>(w, j));
    round(h, a, b, c, d, e, f, g, k[j + 1] + word<kNext>(w, j + 1));
    round(g, h, a, b, c, d, e, f, k[j + 2] + word<kNext>(w, j + 2));
    round(f, g, h, a, b, c, d, e, k[j + 3] + word<kNext>(w, j + 3));
    round(e, f, g, h, a, b, c, d, k[j + 4] + word<kNext>(w, j + 4));
    round(d, e, f, g, h, a, b, c, k[j + 5] + word<kNext>(w, j + 5));
    round(c, d, e, f, g, h, a, b, k[j + 6] + word<kNext>(w, j + 6));
    round(b, c, d, e, f, g, h, a, k[j + 7] + word<kNext>(w, j + 7));
  }
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t* p, std::size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; count > 0; --count, p += 64) {
    // The message words as a ring of the last sixteen.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be(p + 4 * i);
    sixteen_rounds<false>(a, b, c, d, e, f, g, h, w, kRound);
    for (int i = 16; i < 64; i += 16) sixteen_rounds<true>(a, b, c, d, e, f, g, h, w, kRound + i);
    a = state[0] += a, b = state[1] += b, c = state[2] += c, d = state[3] += d;
    e = state[4] += e, f = state[5] += f, g = state[6] += g, h = state[7] += h;
  }
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The SHA extensions keep the state in two registers, a, b, e, f and
// c, d, g, h, highest lane first.  These helpers carry the same target as
// the block function that inlines them.

// Four rounds with the message words `w` and the constants at `k`: the
// instruction does two and names its result a, b, e, f; the state it was
// given is then c, d, g, h.
__attribute__((target("sha,sse4.1"))) inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i w,
                                                              const uint32_t* k) {
  const __m128i kw = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(k)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, kw);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(kw, 0x0e));
}

// The next four message words from the sixteen before them, oldest first.
__attribute__((target("sha,sse4.1"))) inline __m128i next_words(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
  return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4)), w4);
}

// Four message words, each big-endian: `swap` reverses each lane's bytes.
__attribute__((target("sha,sse4.1"))) inline __m128i load_words(const uint8_t* p, __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

__attribute__((target("sha,sse4.1"))) void blocks_shani(uint32_t state[8], const uint8_t* p, std::size_t count) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; count > 0; --count, p += 64) {
    const __m128i abef_was = abef, cdgh_was = cdgh;
    __m128i w0 = load_words(p, swap), w1 = load_words(p + 16, swap);
    __m128i w2 = load_words(p + 32, swap), w3 = load_words(p + 48, swap);
    four_rounds(abef, cdgh, w0, kRound);
    four_rounds(abef, cdgh, w1, kRound + 4);
    four_rounds(abef, cdgh, w2, kRound + 8);
    four_rounds(abef, cdgh, w3, kRound + 12);
    for (int i = 16; i < 64; i += 16) {
      w0 = next_words(w0, w1, w2, w3);
      four_rounds(abef, cdgh, w0, kRound + i);
      w1 = next_words(w1, w2, w3, w0);
      four_rounds(abef, cdgh, w1, kRound + i + 4);
      w2 = next_words(w2, w3, w0, w1);
      four_rounds(abef, cdgh, w2, kRound + i + 8);
      w3 = next_words(w3, w0, w1, w2);
      four_rounds(abef, cdgh, w3, kRound + i + 12);
    }
    abef = _mm_add_epi32(abef, abef_was);
    cdgh = _mm_add_epi32(cdgh, cdgh_was);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_shani() {
#if defined(__clang__)
  // clang 14's __builtin_cpu_supports knows no "sha": ask CPUID itself
  // (leaf 1: SSE4.1, leaf 7: SHA).
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
#else
  __builtin_cpu_init();  // in case a constructor hashes before libgcc's has run
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
}

}  // namespace

Sha256Blocks sha256_blocks_shani() { return cpu_has_shani() ? blocks_shani : nullptr; }

#else

Sha256Blocks sha256_blocks_shani() { return nullptr; }

#endif

Sha256Blocks sha256_blocks_best() {
  static const Sha256Blocks best = [] {
    const Sha256Blocks shani = sha256_blocks_shani();
    return shani != nullptr ? shani : sha256_blocks_portable;
  }();
  return best;
}

}  // namespace startcfg
