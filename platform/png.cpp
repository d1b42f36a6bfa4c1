#include "platform/png.h"

#include "platform/worker.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The fastest level that still looks for longer matches: on a review
// picture twice as fast as the default, for an eighth more bytes.
constexpr int COMPRESSION_LEVEL = 3;
// Raw bytes a stripe holds at least: below this, starting a compressor and
// priming it costs more than the stripe's share of the work.
constexpr size_t STRIPE_BYTES = 256 * 1024;
// What a stripe is primed with: the compressor's whole window.
constexpr size_t WINDOW_BYTES = 32 * 1024;
constexpr int MAX_STRIPES = 256;

// Rows firstRow .. endRow - 1, deflated on their own: all stripes but the
// last end on a byte boundary without closing the stream, so that the
// stripes laid end to end are one stream.
struct Stripe {
    int firstRow, endRow;
    unsigned char *out;
    size_t outSize;
    uLong adler;       // of the stripe's raw bytes alone
    int ok;
};

struct Encoding {
    const uint32_t *pixels;
    size_t wordsPerRow;
    int width, height;
    size_t rowBytes;   // the filter byte and three bytes a pixel
    Stripe stripes[MAX_STRIPES];
    int stripeCount;
};

// Rows first .. end - 1 as the image data holds them: each behind its
// filter byte, 0 (none).
void RawRows(const Encoding *e, int first, int end, unsigned char *into)
{
    for (int y = first; y < end; ++y) {
        const uint32_t *row = e->pixels + (size_t)y * e->wordsPerRow;
        *into++ = 0;
        for (int x = 0; x < e->width; ++x) {
            uint32_t p = row[x];
            into[0] = (unsigned char)(p >> 16);
            into[1] = (unsigned char)(p >> 8);
            into[2] = (unsigned char)p;
            into += 3;
        }
    }
}

void DeflateStripe(Encoding *e, int index)
{
    Stripe *s = &e->stripes[index];
    int last = index == e->stripeCount - 1;
    // The rows before the stripe, as far as the window reaches, prime its compressor.
    int primingRows = (int)std::min<size_t>((size_t)s->firstRow, (WINDOW_BYTES + e->rowBytes - 1) / e->rowBytes);
    size_t priming = (size_t)primingRows * e->rowBytes;
    size_t raw = (size_t)(s->endRow - s->firstRow) * e->rowBytes;
    unsigned char *rows = (unsigned char *)malloc(priming + raw);
    z_stream z = {};
    if (!rows || deflateInit2(&z, COMPRESSION_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        free(rows);
        return;
    }
    RawRows(e, s->firstRow - primingRows, s->endRow, rows);
    s->adler = adler32(adler32(0, Z_NULL, 0), rows + priming, (uInt)raw);
    size_t window = std::min(priming, WINDOW_BYTES);
    int primed = window == 0 || deflateSetDictionary(&z, rows + priming - window, (uInt)window) == Z_OK;
    // Room for the stripe however badly it compresses, and its closing bytes.
    size_t cap = deflateBound(&z, raw) + 64;
    s->out = primed ? (unsigned char *)malloc(cap) : nullptr;
    if (s->out) {
        z.next_in = rows + priming;
        z.avail_in = (uInt)raw;
        z.next_out = s->out;
        z.avail_out = (uInt)cap;
        int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        s->ok = (last ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
        s->outSize = cap - z.avail_out;
    }
    deflateEnd(&z);
    free(rows);
}

void DeflateSharedStripe(void *context, int, uint64_t item)
{
    DeflateStripe(static_cast<Encoding *>(context), (int)item - 1);
}

void NoSlots(void *, int) {}

// Deflates every stripe, on the helpers the processors leave room for and here.
void DeflateStripes(Encoding *e)
{
    PfWorker *worker = e->stripeCount > 1 ? PfWorkerStart(2, NoSlots, e, "queldo-png") : nullptr;
    PfWorkerShare(worker, DeflateSharedStripe, (uint64_t)e->stripeCount, 1, PF_SHARE_AHEAD_MAX,
                  PfWorkerShareRoom(worker, std::min(e->stripeCount, PF_SHARE_TAKERS_MAX)));
    for (int i = 0; i < e->stripeCount; ++i)
        if (!PfWorkerTakeShared(worker, (uint64_t)i + 1))
            DeflateStripe(e, i);
    PfWorkerStop(worker);
}

void PutBig32(unsigned char *at, uint32_t value)
{
    at[0] = (unsigned char)(value >> 24);
    at[1] = (unsigned char)(value >> 16);
    at[2] = (unsigned char)(value >> 8);
    at[3] = (unsigned char)value;
}

// A chunk of type (four letters) whose data are the parts laid end to end.
struct Part {
    const unsigned char *bytes;
    size_t size;
};

unsigned char *PutChunk(unsigned char *at, const char *type, const Part *parts, int count)
{
    size_t length = 0;
    for (int i = 0; i < count; ++i)
        length += parts[i].size;
    PutBig32(at, (uint32_t)length);
    memcpy(at + 4, type, 4);
    uLong crc = crc32(0, at + 4, 4);
    at += 8;
    for (int i = 0; i < count; ++i) {
        if (parts[i].size > 0)
            memcpy(at, parts[i].bytes, parts[i].size);
        crc = crc32(crc, parts[i].bytes, (uInt)parts[i].size);
        at += parts[i].size;
    }
    PutBig32(at, (uint32_t)crc);
    return at + 4;
}

void FreeStripes(Encoding *e)
{
    for (int i = 0; i < e->stripeCount; ++i)
        free(e->stripes[i].out);
}

} // namespace

int PfPngEncode(const uint32_t *pixels, int width, int height, size_t bytesPerRow, int dotsAcross, int dotsDown,
                unsigned char **bytes, size_t *size)
{
    *bytes = nullptr;
    *size = 0;
    if (!pixels || width <= 0 || height <= 0 || (size_t)width > (UINT_MAX - 1) / 3)
        return 0;
    Encoding *e = (Encoding *)calloc(1, sizeof(Encoding));
    if (!e)
        return 0;
    e->pixels = pixels;
    e->wordsPerRow = bytesPerRow / sizeof(uint32_t);
    e->width = width;
    e->height = height;
    e->rowBytes = 1 + 3 * (size_t)width;
    // Stripes of whole rows, each at most as large as one deflate call takes.
    size_t rowsPerStripe = std::max<size_t>(1, STRIPE_BYTES / e->rowBytes);
    rowsPerStripe = std::max(rowsPerStripe, ((size_t)height + MAX_STRIPES - 1) / MAX_STRIPES);
    if (rowsPerStripe * e->rowBytes > UINT_MAX / 2) {
        free(e);
        return 0;
    }
    for (int row = 0; row < height; row += (int)rowsPerStripe) {
        Stripe *s = &e->stripes[e->stripeCount++];
        s->firstRow = row;
        s->endRow = (int)std::min<size_t>((size_t)height, (size_t)row + rowsPerStripe);
    }
    DeflateStripes(e);
    uLong adler = adler32(0, Z_NULL, 0);
    size_t data = 0;
    int ok = 1;
    for (int i = 0; i < e->stripeCount; ++i) {
        const Stripe *s = &e->stripes[i];
        ok = ok && s->ok;
        adler = adler32_combine(adler, s->adler, (z_off_t)((size_t)(s->endRow - s->firstRow) * e->rowBytes));
        data += s->outSize;
    }
    // Signature; header; resolution; one data chunk per stripe, the first
    // opening the stream, the last closing it with its check; end.
    size_t total = 8 + (12 + 13) + (12 + 9) + (size_t)e->stripeCount * 12 + 2 + data + 4 + 12;
    unsigned char *png = ok ? (unsigned char *)malloc(total) : nullptr;
    if (!png) {
        FreeStripes(e);
        free(e);
        return 0;
    }
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    memcpy(png, SIGNATURE, sizeof SIGNATURE);
    unsigned char header[13] = {};
    PutBig32(header, (uint32_t)width);
    PutBig32(header + 4, (uint32_t)height);
    header[8] = 8;    // bits per sample
    header[9] = 2;    // RGB
    Part headerPart = {header, sizeof header};
    unsigned char *at = PutChunk(png + 8, "IHDR", &headerPart, 1);
    if (dotsAcross > 0 && dotsDown > 0) {
        unsigned char resolution[9] = {};
        PutBig32(resolution, (uint32_t)dotsAcross);
        PutBig32(resolution + 4, (uint32_t)dotsDown);
        resolution[8] = 1;    // per meter
        Part resolutionPart = {resolution, sizeof resolution};
        at = PutChunk(at, "pHYs", &resolutionPart, 1);
    }
    // The stream's header: deflate with a 32 KB window, a fast level.
    static const unsigned char STREAM_HEADER[2] = {0x78, 0x5E};
    unsigned char check[4];
    PutBig32(check, (uint32_t)adler);
    for (int i = 0; i < e->stripeCount; ++i) {
        const Stripe *s = &e->stripes[i];
        Part parts[3];
        int count = 0;
        if (i == 0)
            parts[count++] = Part{STREAM_HEADER, sizeof STREAM_HEADER};
        parts[count++] = Part{s->out, s->outSize};
        if (i == e->stripeCount - 1)
            parts[count++] = Part{check, sizeof check};
        at = PutChunk(at, "IDAT", parts, count);
    }
    at = PutChunk(at, "IEND", nullptr, 0);
    FreeStripes(e);
    free(e);
    *bytes = png;
    *size = (size_t)(at - png);
    return 1;
}
