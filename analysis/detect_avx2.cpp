// The detection kernel with 256-bit vectors. This file alone is built for
// AVX2 (the rest of the program for the plain x86-64 instruction set), and
// its kernel runs only after the processor has been asked whether it has it;
// that question is asked by detect.cpp, so that no instruction of this file
// runs before.
#include "analysis/detect_kernel.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

// For LatestTop over up to 8 lanes: byte shuffles that reverse lanes 0..n-1
// (n = 1..8) and clear the rest, and the masks that then set the rest to the
// largest unsigned value. A constant: nothing of this file may run before the
// processor has been asked about AVX2.
struct ReversedLanes {
    alignas(16) int8_t order[9][16] = {};
    alignas(16) int16_t rest[9][8] = {};
    constexpr ReversedLanes()
    {
        for (int n = 1; n <= 8; ++n) {
            for (int j = 0; j < 8; ++j) {
                int from = n - 1 - j;
                order[n][2 * j] = (int8_t)(j < n ? 2 * from : 0x80);
                order[n][2 * j + 1] = (int8_t)(j < n ? 2 * from + 1 : 0x80);
                rest[n][j] = (int16_t)(j < n ? 0 : -1);
            }
        }
    }
};
constexpr ReversedLanes REVERSED_LANES;

struct Avx2Ops {
    typedef __m256i Vec;
    static constexpr int LANES = 16;
    static Vec Load(const int16_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
    static Vec Set(int x) { return _mm256_set1_epi16((short)x); }
    static Vec Add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm256_max_epi16(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm256_min_epi16(a, b); }
    static Vec Greater(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
    static Vec Equal(Vec a, Vec b) { return _mm256_cmpeq_epi16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
    static Vec Rise(const int16_t *p) { return _mm256_subs_epi16(Load(p + 2), Load(p)); }
    static Vec Fall(const int16_t *p) { return _mm256_subs_epi16(Load(p), Load(p + 2)); }
    static Vec LanesBelow(int n)
    {
        return _mm256_cmpgt_epi16(Set(n), _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                             11, 12, 13, 14, 15));
    }
    static uint32_t Bits(Vec mask)
    {
        __m128i low = _mm256_castsi256_si128(mask);
        __m128i high = _mm256_extracti128_si256(mask, 1);
        return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(low, high));
    }
    static uint64_t Bits4(const Vec *masks)
    {
        // The packs work in 128-bit halves; the permute puts the lanes back in order.
        __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(masks[0], masks[1]), 0xD8);
        __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(masks[2], masks[3]), 0xD8);
        return (uint32_t)_mm256_movemask_epi8(low) | (uint64_t)(uint32_t)_mm256_movemask_epi8(high) << 32;
    }
    static uint32_t Any(Vec mask) { return (uint32_t)_mm256_movemask_epi8(mask); }
    static bool All(Vec mask) { return (uint32_t)_mm256_movemask_epi8(mask) == 0xFFFFFFFFu; }
    static int Highest(Vec x)
    {
        __m128i h = _mm_max_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
        h = _mm_max_epi16(h, _mm_shufflelo_epi16(h, _MM_SHUFFLE(2, 3, 0, 1)));
        return (int16_t)_mm_extract_epi16(h, 0);
    }
    // Up to 8 lanes: 32767 - x orders the lanes the other way round as
    // unsigned values, and with lanes 0..n-1 reversed the first lowest one,
    // which the minimum-position instruction gives, is the latest highest.
    static int LatestTop(Vec x, int n)
    {
        if (n > 8)
            return LatestTopOfLanes<Avx2Ops>(x, n);
        __m128i order = _mm_load_si128((const __m128i *)REVERSED_LANES.order[n]);
        __m128i rest = _mm_load_si128((const __m128i *)REVERSED_LANES.rest[n]);
        __m128i reversed = _mm_shuffle_epi8(_mm256_castsi256_si128(x), order);
        __m128i keys = _mm_or_si128(_mm_xor_si128(reversed, _mm_set1_epi16(0x7FFF)), rest);
        int at = _mm_extract_epi16(_mm_minpos_epu16(keys), 1) & 7;
        return n - 1 - at;
    }
    static uint32_t LateBits(const double *t, double origin, double limit)
    {
        const __m256d from = _mm256_set1_pd(origin);
        const __m256d most = _mm256_set1_pd(limit);
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            __m256d elapsed = _mm256_sub_pd(_mm256_loadu_pd(t + 4 * k), from);
            bits |= (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(elapsed, most, _CMP_GT_OQ))
                    << (4 * k);
        }
        return bits;
    }
    static uint32_t LateBits4(const double *t, double origin, double limit)
    {
        __m256d elapsed = _mm256_sub_pd(_mm256_loadu_pd(t), _mm256_set1_pd(origin));
        return (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(elapsed, _mm256_set1_pd(limit), _CMP_GT_OQ));
    }
    static uint32_t LateBits8(const double *t, double origin, double limit)
    {
        const __m256d from = _mm256_set1_pd(origin);
        const __m256d most = _mm256_set1_pd(limit);
        __m256d first = _mm256_sub_pd(_mm256_loadu_pd(t), from);
        __m256d second = _mm256_sub_pd(_mm256_loadu_pd(t + 4), from);
        return (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(first, most, _CMP_GT_OQ)) |
               (uint32_t)_mm256_movemask_pd(_mm256_cmp_pd(second, most, _CMP_GT_OQ)) << 4;
    }
};

} // namespace

const int gDetectAvx2Built = 1;

void DetectWithAvx2(SweepScan *w, const TriggerTest *t)
{
    DetectWithKernel<Avx2Ops>(w, t);
}

void ExplainWithAvx2(SweepScan *w, const TriggerTest *t, Explanation *x)
{
    ExplainWithKernel<Avx2Ops>(w, t, x);
}

#else

const int gDetectAvx2Built = 0;

void DetectWithAvx2(SweepScan *, const TriggerTest *) {}

void ExplainWithAvx2(SweepScan *, const TriggerTest *, Explanation *) {}

#endif
