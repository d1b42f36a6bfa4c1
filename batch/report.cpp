/*
 * Packs what the analysis of one data file yields into a flat run of bytes and walks it again. An
 * item is a kind byte, a 32-bit length in the machine's own byte order and that many bytes: "1"
 * and a tab take 1 + 4 + 2 = 7. Items hold no positions, so one report can be appended whole to
 * another.
 */
#include "batch/report.h"

#include "platform/sha256.h"

#include <cstdint>
#include <cstring>

int ReportAdd(ByteBuffer *report, ReportKind kind, const void *bytes, size_t size)
{
    if (size > UINT32_MAX) {
        // A larger item is refused whole: a cut length would make ReportNext take the rest of its
        // bytes for new items.
        report->failed = 1;
        return 0;
    }
    uint32_t length = (uint32_t)size;
    char head[1 + sizeof length];
    head[0] = kind;
    memcpy(head + 1, &length, sizeof length);
    return BufferAppend(report, head, sizeof head) && BufferAppend(report, bytes, size);
}

int ReportAddText(ByteBuffer *report, ReportKind kind, const char *text)
{
    return ReportAdd(report, kind, text, strlen(text));
}

int ReportNext(const ByteBuffer *report, size_t *at, char *kind, const char **bytes,
               size_t *size)
{
    uint32_t length;
    if (*at + 1 + sizeof length > report->size)
        return 0;
    *kind = report->data[*at];
    memcpy(&length, report->data + *at + 1, sizeof length);
    size_t start = *at + 1 + sizeof length;
    // Compared with what is left after the header, so no sum can wrap. A refusal leaves *at where
    // it was; on success *bytes points into the report's own buffer.
    if (length > report->size - start)
        return 0;
    *bytes = report->data + start;
    *size = length;
    *at = start + length;
    return 1;
}

static int AddDigestItem(ByteBuffer *report, ReportKind kind, const char *path, int hashed,
                         const char *hex, uint64_t size)
{
    ByteBuffer item = {};
    // The path comes last, so a tab inside it cannot shift the other two fields. Without a hash,
    // hex is not read.
    BufferFormat(&item, "%s\t%llu\t%s", hashed ? hex : "-", (unsigned long long)size, path);
    int ok = !item.failed && ReportAdd(report, kind, item.data, item.size);
    BufferFree(&item);
    return ok;
}

int ReportAddDigest(ByteBuffer *report, ReportKind kind, const char *path)
{
    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    int hashed = PfSha256File(path, hex, &size, nullptr);
    return AddDigestItem(report, kind, path, hashed, hex, size);
}

int ReportAddWrittenDigest(ByteBuffer *report, ReportKind kind, const char *path, const char *hex,
                           uint64_t size)
{
    return AddDigestItem(report, kind, path, 1, hex, size);
}

int ReportAddDigestOfNothing(ByteBuffer *report, const char *path)
{
    return AddDigestItem(report, REPORT_DATA, path, 0, "", 0);
}

int ReportAddDataDigest(ByteBuffer *report, const char *path, PfDigestCache *cache)
{
    ReportDigestNew digest = {};
    uint64_t size = 0;
    int fresh = 0;
    int hashed = PfSha256FileCached(path, cache, digest.hex, &size, &digest.key, &fresh, nullptr);
    int ok = AddDigestItem(report, REPORT_DATA, path, hashed, digest.hex, size);
    if (ok && hashed && fresh)
        ok = ReportAdd(report, REPORT_DIGEST_NEW, &digest, sizeof digest);
    return ok;
}

int ReportAddKnownDataDigest(ByteBuffer *report, const char *path, PfDigestCache *cache)
{
    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    return PfDigestCacheLookupFile(cache, path, hex, &size) &&
           AddDigestItem(report, REPORT_DATA, path, 1, hex, size);
}
