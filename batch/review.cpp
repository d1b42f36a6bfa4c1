/*
 * Gives each review picture a file name unique in the run, writes the picture with a line of
 * counts, and builds the HTML page that shows them all. The counts travel as tab-separated text
 * from ReviewWritePicture to ReviewAppendIndexRow, which reads them back by position. Rows gather
 * in a buffer as finished HTML, and ReviewWriteIndex puts the page around them at the end. Lack of
 * memory is kept in the buffers' failed flag and checked once, before the page is written.
 */
#include "batch/review.h"

#include "analysis/review.h"
#include "platform/file.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The set alone decides whether a name is free; the map only saves trying again the numbers known
// to be taken.
struct ReviewNames {
    std::unordered_set<std::string> taken;
    // For each stem and extension, the number to try first: every lower one
    // was taken when that stem was last named, and names are never given back.
    std::unordered_map<std::string, int> firstToTry;
};

ReviewNames *ReviewNamesNew()
{
    return new (std::nothrow) ReviewNames;
}

void ReviewNamesFree(ReviewNames *names)
{
    delete names;
}

int ReviewPictureName(ReviewNames *names, const char *dataFile, const char *extension, char *name, size_t cap)
{
    const char *base = strrchr(dataFile, '/');
    base = base ? base + 1 : dataFile;
    const char *dot = strrchr(base, '.');
    // A dot that starts the name does not begin an extension: ".cell" keeps all five bytes as its
    // stem, "cell1.dat" gives "cell1".
    int stem = (int)(dot && dot > base ? dot - base : (ptrdiff_t)strlen(base));
    // A stem holds no slash, so the slash keeps stem and extension apart in the key. A new entry
    // starts at 0, and the reference stays good because nothing else is added to the map here.
    int &first = names->firstToTry[std::string(base, (size_t)stem) + '/' + extension];
    for (int n = first > 1 ? first : 1; n < 100000; ++n) {
        char number[16] = "";
        if (n > 1)
            TextFormat(number, sizeof number, "-%d", n);
        // A name past the system's 255 bytes could not be written: its stem
        // is cut to fit, at a character's start.
        int kept = std::min(stem, std::max(0, 255 - (int)(strlen(number) + strlen("-review.") + strlen(extension))));
        // base[kept] is the first byte left out. If it continues a UTF-8 character (10xxxxxx), the
        // cut would split that character, so it moves back to the lead byte. With "png" and no
        // number, 255 - 8 - 3 = 244 bytes of stem fit.
        while (kept > 0 && ((unsigned char)base[kept] & 0xC0) == 0x80)
            --kept;
        if (TextFormat(name, cap, "%.*s%s-review.%s", kept, base, number, extension) >= cap)
            return 0;
        // Different stems can still meet in one name, by a cut or by a number: if "cell1-2.dat"
        // came first, the second "cell1.dat" finds "cell1-2-review.png" taken and gets
        // "cell1-3-review.png".
        if (names->taken.insert(name).second) {
            first = n + 1;
            return 1;
        }
    }
    return 0;
}

int ReviewWritePicture(const ReviewPicture *picture, ReviewImageFormat format, const char *path, char *summary,
                       size_t cap)
{
    // Filled before the image is written, so the counts are there even when that fails. The
    // reasons must stand in the order of their enum values, as the index row finds reason r in
    // field r + 1.
    TextFormat(summary, cap, "%lld\t%lld\t%lld\t%lld\t%lld", (long long)ReviewCounted(picture),
               (long long)ReviewRejected(picture, REVIEW_TOO_LONG),
               (long long)ReviewRejected(picture, REVIEW_OUTSIDE_WINDOW),
               (long long)ReviewRejected(picture, REVIEW_NEVER_REARMED),
               (long long)ReviewRejected(picture, REVIEW_OPEN_AT_END));
    return ReviewWriteImage(picture, format, path);
}

void ReviewAppendEscaped(ByteBuffer *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: break;
        }
        if (entity)
            BufferAppend(out, entity, strlen(entity));
        else
            BufferAppend(out, text + i, 1);
    }
}

static void Append(ByteBuffer *out, const char *text) { BufferAppend(out, text, strlen(text)); }
// The page is UTF-8: a recording's texts in the warnings (Windows-1252) are
// converted, file names that are UTF-8 already stay as they are.
static void AppendEscaped(ByteBuffer *out, const char *text)
{
    // The first call only measures; the one added byte is for the NUL. Conversion comes before
    // escaping, so the escaper sees the bytes that go into the page.
    size_t need = TextToUtf8(nullptr, 0, text) + 1;
    char *utf8 = (char *)malloc(need);
    if (!utf8) {
        out->failed = 1;
        return;
    }
    TextToUtf8(utf8, need, text);
    ReviewAppendEscaped(out, utf8, strlen(utf8));
    free(utf8);
}

// A file name as the address of a link: every byte but the unreserved ones
// percent-encoded, so that no name can leave the attribute or the folder.
static void AppendAddress(ByteBuffer *out, const char *name)
{
    for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
            strchr("-._~", *p)) {
            BufferAppend(out, (const char *)p, 1);
        } else {
            char code[4];
            // Needs the unsigned byte: a negative char would print as eight digits. A space
            // becomes "%20"; the NUL in code is not appended.
            snprintf(code, sizeof code, "%%%02X", *p);
            BufferAppend(out, code, 3);
        }
    }
}

void ReviewAppendIndexRow(ByteBuffer *rows, const char *dataFile, int analysed, const char *summary,
                          const ByteBuffer *warnings, const char *picture)
{
    long long n[5] = {};
    // An empty or incomplete summary leaves both count cells empty instead of showing zeros.
    int numbers = summary && sscanf(summary, "%lld\t%lld\t%lld\t%lld\t%lld", &n[0], &n[1], &n[2], &n[3], &n[4]) == 5;
    Append(rows, "<tr><td class=\"file\">");
    AppendEscaped(rows, dataFile);
    Append(rows, analysed ? "" : "<br><b>not analysed</b>");
    Append(rows, "</td><td class=\"n\">");
    if (numbers) {
        char text[32];
        TextFormat(text, sizeof text, "%lld", n[0]);
        Append(rows, text);
    }
    Append(rows, "</td><td>");
    // n holds the total and four reasons, so REVIEW_REASONS must not exceed 4 unless the summary
    // grows with it.
    for (int r = 0; numbers && r < REVIEW_REASONS; ++r) {
        if (n[r + 1] == 0)
            continue;
        char text[160];
        TextFormat(text, sizeof text, "%lld %s<br>", n[r + 1], ReviewReasonText(r));
        Append(rows, text);
    }
    Append(rows, "</td><td>");
    // Steps from one NUL-ended text to the next: "ab" and "c" fill 5 bytes and are read at 0 and
    // 3. The last text needs its NUL too, or strlen runs past the buffer.
    for (size_t at = 0; warnings && at < warnings->size; at += strlen(warnings->data + at) + 1) {
        AppendEscaped(rows, warnings->data + at);
        Append(rows, "<br>");
    }
    Append(rows, "</td><td>");
    if (picture && picture[0]) {
        // A PDF gets its name as the link's text; other formats are shown as an image inside the
        // link.
        int isPdf = strlen(picture) > 4 && strcmp(picture + strlen(picture) - 4, ".pdf") == 0;
        Append(rows, "<a href=\"");
        AppendAddress(rows, picture);
        Append(rows, "\">");
        if (isPdf) {
            AppendEscaped(rows, picture);
        } else {
            Append(rows, "<img loading=\"lazy\" src=\"");
            AppendAddress(rows, picture);
            Append(rows, "\" alt=\"");
            AppendEscaped(rows, picture);
            Append(rows, "\">");
        }
        Append(rows, "</a>");
    }
    Append(rows, "</td></tr>\n");
}

int ReviewWriteIndex(const char *dir, const SpikeParams *params, const ByteBuffer *rows)
{
    char path[PF_PATH_CAP];
    if (TextFormat(path, sizeof path, "%s/%s", dir, REVIEW_INDEX_NAME) >= sizeof path)
        return 0;
    char settings[300];
    ReviewSettingsText(params, settings, sizeof settings);
    ByteBuffer page = {};
    Append(&page, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Queldo review</title>\n"
                  "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
                  "td,th{border:1px solid #ccc;padding:4px;vertical-align:top;text-align:left}"
                  "td.n{text-align:right}td.file{max-width:16em;word-break:break-all}"
                  "img{max-width:60em}</style></head><body>\n<h1>Review</h1>\n<p>");
    AppendEscaped(&page, settings);
    Append(&page, "</p>\n<table>\n<tr><th>Data file</th><th>Spikes counted</th><th>Candidates not counted</th>"
                  "<th>Warnings</th><th>Picture</th></tr>\n");
    // Added as they are: the rows are HTML already, and escaping them again would show their tags
    // as text.
    BufferAppend(&page, rows->data, rows->size);
    Append(&page, "</table>\n</body></html>\n");
    int err = 0;
    // A page that lost a row for want of memory is not written as if whole.
    int ok = !page.failed && !rows->failed && PfReplaceFile(path, PF_REPLACE_NAME, page.data, page.size, &err);
    BufferFree(&page);
    return ok;
}
