// Review pictures of a batch run (--review DIR): for each data file
// analysed, its review picture (analysis/review.h) in DIR, and one page,
// DIR/index.html, with a row per data file: its counts, the candidates not
// counted by reason, its warnings and its picture.
#pragma once

#include "analysis/params.h"
#include "batch/buffer.h"
#include "plot/review.h"

#include <cstddef>

// The pictures' names a run has given so far, found at once however many
// there are (a collection of thousands of days holds as many files of one
// name).
struct ReviewNames;
// Null without memory.
ReviewNames *ReviewNamesNew();
void ReviewNamesFree(ReviewNames *names);

// The picture's file name for dataFile: its base name without the extension,
// "-review." and the format's extension ("cell1-review.png"). A name an
// earlier file of the run was given gets "-2", "-3", ... before "-review".
// The name is then taken. Returns 0 when it does not fit in cap.
int ReviewPictureName(ReviewNames *names, const char *dataFile, const char *extension, char *name, size_t cap);

// Writes a data file's picture to path. *summary receives the index row's
// numbers: "<counted>\t<too long>\t<outside>\t<never re-armed>\t<open at end>".
// Returns 0 when the picture could not be written.
int ReviewWritePicture(const ReviewPicture *picture, ReviewImageFormat format, const char *path, char *summary,
                       size_t cap);

// Text made safe to stand in HTML, appended to out.
void ReviewAppendEscaped(ByteBuffer *out, const char *text, size_t length);

// One row of the index page, appended to rows: the data file, its result,
// the summary of ReviewWriteDataFile ("" when there is no picture), its
// warnings (each with its NUL) and the picture's file name.
void ReviewAppendIndexRow(ByteBuffer *rows, const char *dataFile, int analysed, const char *summary,
                          const ByteBuffer *warnings, const char *picture);

constexpr const char REVIEW_INDEX_NAME[] = "index.html";

// Writes DIR/index.html around the rows, replacing the page only once all of
// it is written. Returns 1 on success.
int ReviewWriteIndex(const char *dir, const SpikeParams *params, const ByteBuffer *rows);
