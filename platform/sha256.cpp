/*
 * Computes SHA-256 digests of bytes given in pieces or read from a file, and writes them as
 * hexadecimal text. A hash goes through Init, then Update as often as needed, then Final; Update
 * gathers bytes into 64-byte blocks and passes full ones through the function pointer gCompress.
 * That pointer selects portable rounds or ones using the processor's SHA instructions, and all
 * hashes share it. The file functions sit on top: one opens a path, one hashes an open handle, and
 * PfSha256File joins them and closes the handle.
 */
#include "platform/sha256.h"

#include "platform/file.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

static const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
static uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void CompressBlock(uint32_t state[8], const uint8_t *block)
{
    uint32_t w[64];
    // Words are big-endian whatever the host's order: bytes 61 62 63 80 give 0x61626380. The casts
    // come before the shifts so that a high byte is not shifted into the sign of an int.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Sums here and in the rounds wrap modulo 2^32, as the algorithm requires, so the words
        // must stay unsigned 32-bit.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        uint32_t choose = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choose + ROUND_CONSTANTS[i] + w[i];
        uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        // The moves run from h down to a so that each variable is read before it is overwritten; e
        // needs the old d, and b the old a.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state it started from, so blocks must be compressed in
    // stream order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

static void CompressBlocksPlain(uint32_t state[8], const uint8_t *blocks, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        CompressBlock(state, blocks + 64 * i);
}

#if defined(__x86_64__)
// The same rounds with the processor's SHA instructions, several times as
// fast: the state is kept as the two halves those instructions take (ABEF
// and CDGH), the message schedule is made four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) static void
CompressBlocksSha(uint32_t state[8], const uint8_t *blocks, size_t count)
{
    // Reverses the bytes within each 32-bit lane, turning the big-endian message words into native
    // ones.
    const __m128i WORD_BYTE_SWAP = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    // Loading puts a in the lowest lane. The two shuffles reverse the order so that the align and
    // the blend can gather a, b, e, f in one register and c, d, g, h in the other, with a and c in
    // the highest lanes.
    __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
    for (size_t b = 0; b < count; ++b) {
        const uint8_t *block = blocks + 64 * b;
        __m128i w[16];
        for (int j = 0; j < 4; ++j)
            w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * j)),
                                    WORD_BYTE_SWAP);
        // Lane by lane this is the plain schedule: msg1 adds the s0 term to w[i - 16], the align
        // supplies w[i - 7], and msg2 adds the s1 term, including for the two lanes that depend on
        // words made in this same step.
        for (int j = 4; j < 16; ++j)
            w[j] = _mm_sha256msg2_epu32(
                _mm_add_epi32(_mm_sha256msg1_epu32(w[j - 4], w[j - 3]),
                              _mm_alignr_epi8(w[j - 1], w[j - 2], 4)),
                w[j - 1]);
        __m128i abefBefore = abef, cdghBefore = cdgh;
        for (int j = 0; j < 16; ++j) {
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&ROUND_CONSTANTS[4 * j]));
            __m128i message = _mm_add_epi32(w[j], k);
            // Each instruction does two rounds with the low two words of message and returns the
            // new ABEF, while the old ABEF serves as the new CDGH. The variables thus swap roles
            // after the first call and are back in place after the second; the shuffle between
            // brings down the upper two words.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the rearrangement made on entry, so state is again a to h in memory and either
    // compressor can carry on from it.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), hgfe);
}

static int ProcessorHasSha()
{
    unsigned a, b, c, d;
    // The intrinsics also need SSSE3 and SSE4.1, so those are checked before the SHA bit. A CPUID
    // leaf the processor lacks makes the query return 0, which counts as no support.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
        return 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
}
#endif

using CompressBlocks = void (*)(uint32_t state[8], const uint8_t *blocks, size_t count);

static CompressBlocks Compressor(int useInstructions)
{
#if defined(__x86_64__)
    // The processor is queried once, at the first call; later calls reuse the answer.
    static const int hasSha = ProcessorHasSha();
    if (useInstructions && hasSha)
        return CompressBlocksSha;
#endif
    (void)useInstructions;
    return CompressBlocksPlain;
}

static CompressBlocks gCompress = Compressor(1);

int PfSha256UseInstructions(int allowed)
{
    // Switching between two updates of an unfinished hash does not change its digest, because both
    // compressors keep state in the same form.
    gCompress = Compressor(allowed);
    // Reports what was selected rather than what was asked for: allowing the instructions still
    // gives 0 where the processor lacks them.
    return gCompress != CompressBlocksPlain;
}

void PfSha256Init(PfSha256 *hash)
{
    static const uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(hash->state, INITIAL, sizeof INITIAL);
    hash->length = 0;
    hash->used = 0;
}

void PfSha256Update(PfSha256 *hash, const void *bytes, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    hash->length += size;
    // A partly filled block is completed first. With 60 bytes held and 200 arriving, 4 complete
    // the block, 192 are compressed straight from the caller's memory as three blocks, and the
    // last 4 are kept.
    if (hash->used > 0) {
        size_t take = sizeof hash->block - hash->used;
        take = take < size ? take : size;
        memcpy(hash->block + hash->used, p, take);
        hash->used += take;
        p += take;
        size -= take;
        if (hash->used < sizeof hash->block)
            return;
        gCompress(hash->state, hash->block, 1);
        hash->used = 0;
    }
    size_t whole = size / sizeof hash->block;
    if (whole > 0)
        gCompress(hash->state, p, whole);
    p += whole * sizeof hash->block;
    size -= whole * sizeof hash->block;
    memcpy(hash->block, p, size);
    // Between calls used is always below 64, which the padding in PfSha256Final relies on.
    hash->used = size;
}

void PfSha256Final(PfSha256 *hash, uint8_t digest[PF_SHA256_SIZE])
{
    uint64_t bits = hash->length * 8;
    // A one bit, zeros up to 8 bytes before a block's end, the length in bits.
    uint8_t padding[72] = {0x80};
    // zeros counts the 0x80 byte too. With 3 bytes held it is 53, and 53 + 8 fills one block; with
    // 60 held it is also 60, and the padding runs to the end of a second block. The longest case,
    // 56 held, takes 64 + 8 bytes, exactly the size of padding.
    size_t zeros = (hash->used < 56 ? 56 : 120) - hash->used;
    for (int i = 0; i < 8; ++i)
        padding[zeros + i] = (uint8_t)(bits >> (56 - 8 * i));
    // The padding goes through PfSha256Update, which would count it as data; the saved length is
    // put back so that PfSha256Read can report the bytes really hashed.
    uint64_t length = hash->length;
    PfSha256Update(hash, padding, zeros + 8);
    hash->length = length;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = (uint8_t)(hash->state[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(hash->state[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(hash->state[i] >> 8);
        digest[4 * i + 3] = (uint8_t)hash->state[i];
    }
}

void PfSha256Hex(const uint8_t digest[PF_SHA256_SIZE], char hex[PF_SHA256_HEX_SIZE])
{
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < PF_SHA256_SIZE; ++i) {
        hex[2 * i] = DIGITS[digest[i] >> 4];
        hex[2 * i + 1] = DIGITS[digest[i] & 0x0F];
    }
    hex[2 * PF_SHA256_SIZE] = '\0';
}

int PfSha256Read(PfHandle handle, char hex[PF_SHA256_HEX_SIZE], uint64_t *size, int *err)
{
    // Cleared up front so that each early return leaves an empty digest and a zero size.
    hex[0] = '\0';
    *size = 0;
    // Large reads: the hash costs little more than reading the file.
    constexpr size_t CHUNK = 1 << 20;
    uint8_t *buffer = static_cast<uint8_t *>(malloc(CHUNK));
    if (!buffer) {
        if (err)
            *err = PF_ERROR_NO_MEMORY;
        return 0;
    }
    PfSha256 hash;
    PfSha256Init(&hash);
    size_t got = 0;
    int ok;
    // A short read does not end the loop; only a successful read of 0 bytes counts as the end of
    // the file. The handle stays open for the caller to close.
    while ((ok = PfRead(handle, buffer, CHUNK, &got, err)) && got > 0)
        PfSha256Update(&hash, buffer, got);
    free(buffer);
    if (!ok)
        return 0;
    uint8_t digest[PF_SHA256_SIZE];
    PfSha256Final(&hash, digest);
    PfSha256Hex(digest, hex);
    *size = hash.length;
    return 1;
}

int PfSha256OpenFile(const char *path, PfHandle *handle, int *err)
{
    // A pipe or a device would be read without end, or its bytes taken from
    // whoever reads it next.
    if (!PfFileExists(path)) {
        // Tells a path that exists but is not accepted from one that cannot be found.
        if (err)
            *err = access(path, F_OK) == 0 ? PF_ERROR_ACCESS : PF_ERROR_NOT_FOUND;
        return 0;
    }
    return PfOpenRead(path, handle, err);
}

int PfSha256File(const char *path, char hex[PF_SHA256_HEX_SIZE], uint64_t *size, int *err)
{
    hex[0] = '\0';
    *size = 0;
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfSha256OpenFile(path, &handle, err))
        return 0;
    int ok = PfSha256Read(handle, hex, size, err);
    // After a failed read, close gets no err, so the read's own error is the one reported.
    int closed = PfClose(handle, ok ? err : nullptr);
    // A failed close also voids the result, so the digest and size already written are cleared
    // again.
    if (!ok || !closed) {
        hex[0] = '\0';
        *size = 0;
        return 0;
    }
    return 1;
}
