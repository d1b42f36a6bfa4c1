// The review pictures of a batch run (--review) and their index page.
#include "batch/run.h"

#include "analysis/review.h"
#include "batch/current_file.h"
#include "batch/report.h"
#include "batch/review.h"
#include "platform/file.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *ReviewExtension(const BatchOptions *options)
{
    return options->plotFormat[0] ? options->plotFormat : "png";
}

// Every picture's name, decided over the whole list of data files before any
// is analysed (and before a chunk of the list takes its slice), so that the
// names depend neither on which process analyses which file nor on the
// slices: the chunks of a collection name their pictures as one run would.
int NameReviewPictures(const BatchOptions *options, const char *const *files, int count, int first, int end,
                       ByteBuffer *names)
{
    ReviewNames *taken = ReviewNamesNew();
    for (int i = 0; taken && i < count; ++i) {
        char name[512];
        if (!ReviewPictureName(taken, files[i], ReviewExtension(options), name, sizeof name))
            name[0] = '\0';
        if (i >= first && i < end)
            BufferAppend(names, name, strlen(name) + 1);
    }
    int named = taken && !names->failed;
    ReviewNamesFree(taken);
    return named;
}

int TakeReviewPictureNames(BatchRunState *b, ByteBuffer *names)
{
    b->reviewNames = *names;
    *names = ByteBuffer{};
    int count = b->options->fileCount;
    b->reviewNameAt = static_cast<size_t *>(calloc((size_t)count + 1, sizeof(size_t)));
    if (!b->reviewNameAt)
        return 0;
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        b->reviewNameAt[i] = at;   // past the end: no name
        if (at < b->reviewNames.size)
            at += strlen(b->reviewNames.data + at) + 1;
    }
    return 1;
}

void FreeReviewPictureNames(BatchRunState *b)
{
    BufferFree(&b->reviewNames);
    free(b->reviewNameAt);
    b->reviewNameAt = nullptr;
}

static const char *ReviewNameOf(const BatchRunState *b, int index)
{
    size_t at = b->reviewNameAt[index];
    return at < b->reviewNames.size ? b->reviewNames.data + at : "";
}

void WriteReviewPicture(const BatchRunState *b, int index, ByteBuffer *report)
{
    const BatchOptions *options = b->options;
    const char *name = ReviewNameOf(b, index);
    const char *format = ReviewExtension(options);
    ReviewImageFormat kind = strcmp(format, "svg") == 0   ? REVIEW_IMAGE_SVG
                             : strcmp(format, "pdf") == 0 ? REVIEW_IMAGE_PDF
                                                          : REVIEW_IMAGE_PNG;
    char path[PF_PATH_CAP], summary[128];
    int named = name[0] && TextFormat(path, sizeof path, "%s/%s", options->reviewDir, name) < sizeof path;
    // A recording that this run reads may stand at the picture's name.
    const char *why = named && OutputsNamesInput(&b->inputs, path) ? ": it is a file this run reads" : "";
    if (!named || why[0] || !ReviewWritePicture(b->review, kind, path, summary, sizeof summary)) {
        fprintf(stderr, "queldo: cannot write the review picture %s/%s%s\n", options->reviewDir, name, why);
        char warning[PF_PATH_CAP + 96];
        TextFormat(warning, sizeof warning, "cannot write the review picture %s/%s%s", options->reviewDir, name,
                   why);
        ReportAddText(report, REPORT_WARNING, warning);
        ReportAdd(report, REPORT_IMAGE_FAILED, "", 0);
        return;
    }
    ReportOutputWritten(path);
    char item[700];
    TextFormat(item, sizeof item, "%s\t%s", name, summary);
    ReportAddText(report, REPORT_REVIEW, item);
}

int PrepareReviewFolder(const char *reviewDir)
{
    int err = 0;
    if (!reviewDir || PfCreateFolder(reviewDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the review folder %s: %s\n", reviewDir, PfErrorText(err, reviewDir));
    return 0;
}

int WriteReviewIndex(const BatchRunState *b)
{
    if (ReviewWriteIndex(b->options->reviewDir, b->run.params, &b->reviewRows))
        return 1;
    fprintf(stderr, "queldo: cannot write the review page %s/index.html\n", b->options->reviewDir);
    return 0;
}

// The data file's row of the index page, from what its report says.
void AddReviewRow(BatchRunState *b, int index, const ByteBuffer *report)
{
    ByteBuffer warnings = {};
    char picture[512] = "", summary[128] = "";
    int analysed = 0;
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size)) {
        if (kind == REPORT_WARNING) {
            BufferAppend(&warnings, bytes, size);
            BufferAppend(&warnings, "", 1);
        } else if (kind == REPORT_RESULT) {
            analysed = size > 0 && bytes[0] == '1';
        } else if (kind == REPORT_REVIEW) {
            const char *tab = (const char *)memchr(bytes, '\t', size);
            if (!tab)
                continue;
            TextFormat(picture, sizeof picture, "%.*s", (int)(tab - bytes), bytes);
            TextFormat(summary, sizeof summary, "%.*s", (int)(size - (size_t)(tab - bytes) - 1), tab + 1);
        }
    }
    ReviewAppendIndexRow(&b->reviewRows, b->options->files[index], analysed, summary, &warnings, picture);
    BufferFree(&warnings);
}
