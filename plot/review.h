// Review pictures: the sweeps of a data file's analysed channels with what
// the detection made of them, so that a user can check every detection at a
// glance. The analysis hands the picture each sweep as it goes; long traces
// are reduced at once to a minimum and a maximum per pixel column, so a
// picture's memory follows its size in pixels, not the recording's length.
//
// Layout, per channel: one panel with every sweep overlaid, coloured by its
// stimulus level from blue (lowest) to red (highest), the counting window
// shaded, the stimulus epochs marked along the top, the threshold and the
// hysteresis level (or the slope criterion of the RMS method) drawn on the
// data, each counted spike as a yellow dot at its peak and each rejected
// candidate as a cross in the colour of its reason; below it one row per
// sweep (its number, stimulus level and count, and a tick per spike and per
// rejected candidate at its time; where rows are too thin for a text each, a
// text speaks for the sweeps down to the next one). An overlay keeps a family of a few hundred
// current steps readable where a grid of small panels would not; the rows
// keep each sweep's own numbers. A gap-free recording is one trace over the
// whole recording, its frames drawn end to end, each frame's counting window
// shaded from the onset on, and has no rows.
#pragma once

#include "platform/draw.h"

#include <cstdint>

// Why a candidate that crossed the threshold was not counted.
enum ReviewReason : int32_t {
    REVIEW_TOO_LONG,        // longer than the maximum spike duration
    REVIEW_OUTSIDE_WINDOW,  // its peak lay before the onset or outside the epoch
    REVIEW_NEVER_REARMED,   // crossed again while an earlier candidate was still open
    REVIEW_OPEN_AT_END,     // still open when the sweep ended
    REVIEW_REASONS
};

// "longer than the maximum spike duration", ... ; "" for an unknown reason.
const char *ReviewReasonText(int32_t reason);
// The reason's colour in the picture.
PfColor ReviewReasonColor(int32_t reason);

// A candidate that was not counted: where its peak lies in its sweep, in ms
// from the sweep's start and in user units, how long it lasted, and why.
struct ReviewCandidate {
    float timeMs;
    float value;
    float durationMs;
    int32_t reason;
};

// One sweep of one channel as the analysis saw it. Pointers are read during
// ReviewAddSweep only.
struct ReviewSweepInput {
    int32_t sweep;                  // 1-based
    double startMs;                 // gap-free: where the frame starts in the recording
    float stimulusLevel;
    const int16_t *raw;             // count samples; user value = raw * scale + shift
    int32_t count;
    const double *times;            // ms from the sweep's start, count of them
    float windowFirstMs, windowLastMs;  // the counting window in the sweep
    const float *latencies;         // the counted spikes, spikeCount of them
    const float *amplitudes;
    int32_t spikeCount;
    double latencyOriginMs;         // the time in the sweep the latencies count from
    const ReviewCandidate *rejected;  // those drawn
    int32_t rejectedCount;
    const int64_t *rejectedByReason;  // REVIEW_REASONS totals of the sweep; null: the ones drawn
    // Without raw: the samples as ReviewReduceSamples reduced them, columns
    // reducedFirst to reducedLast of them (none when first > last).
    const int16_t *reduced = nullptr;
    int32_t reducedFirst = 0, reducedLast = -1;
    // 1: the sweep could not be read (a recording cut short): it has no
    // counts, and its row says so.
    int32_t unread = 0;
};

// A stimulus epoch of the first sweep, as marked along the top of a panel.
struct ReviewEpoch {
    float firstMs, lastMs;
    char letter;
};

constexpr int REVIEW_MAX_CHANNELS = 16;
constexpr int REVIEW_MAX_EPOCHS = 10;
// Traces a channel keeps: with more sweeps, those of every second, fourth,
// ... sweep, so that they stay spread over the recording. Every sweep keeps
// its row and its marks.
constexpr int REVIEW_MAX_TRACES = 128;
// Spike and candidate marks a channel keeps, halved as the traces are when
// full; the totals count every one.
constexpr int REVIEW_MAX_MARKS = 10000;
// Rows drawn per channel; with more sweeps, rows stand for several sweeps.
constexpr int REVIEW_MAX_ROWS = 200;

// A counted spike (reason -1) or a rejected candidate, in its sweep.
struct ReviewMark {
    float timeMs;     // gap-free: from the start of the recording
    float value;
    int32_t row;      // index of its sweep's row
    int32_t reason;
};

struct ReviewRow {
    int32_t sweep;
    float stimulusLevel;
    int32_t counted;
    int32_t rejected;
    int32_t trace;    // index of its trace, or -1 when none was kept
    float windowFirstMs, windowLastMs;  // its counting window; gap-free: in the recording
    int32_t unread;   // the sweep could not be read: no counts
};

struct ReviewChannel {
    int32_t channel;              // physical channel
    char name[16];
    char unit[16];
    float scale, shift;
    char method;                  // 'R' slope against the noise level, else threshold
    float thresholdLevel, hysteresisLevel;  // user units
    double slopeCriterion;        // RMS method: the slope that starts a candidate, units per ms
    float windowFirstMs, windowLastMs;      // of the first sweep
    ReviewRow *rows;
    int32_t rowCount, rowCapacity;
    int16_t *traces;              // traceCount x columns x (minimum, maximum), raw
    int32_t traceCount, traceCapacity;
    int32_t traceStride;          // the sweeps that keep a trace: rows 0, stride, 2 x stride, ...
    ReviewMark *marks;
    int32_t markCount, markCapacity;
    int32_t markStride;           // the sweeps that keep their marks: rows 0, stride, 2 x stride, ...
    int64_t counted;
    int64_t rejected[REVIEW_REASONS];
    int64_t marksLeftOut;         // marks beyond REVIEW_MAX_MARKS
};

struct ReviewPicture {
    char dataFile[260];
    char settings[300];           // the parameters that matter, one line
    int32_t gapFree;
    int32_t columns;              // pixel columns the traces are reduced to
    int32_t traceHeight;          // height of a channel's trace panel
    double spanMs;                // the time axis: the longest sweep, or the whole recording
    ReviewEpoch epochs[REVIEW_MAX_EPOCHS];
    int32_t epochCount;
    int32_t channelCount;
    ReviewChannel channels[REVIEW_MAX_CHANNELS];
    int32_t outOfMemory;          // something could not be kept; the picture says so
};

// How a picture's time axis falls into its pixel columns.
struct ReviewColumns {
    int32_t columns;
    double spanMs;
    int32_t gapFree;
};

// The columns of a picture begun with these arguments (ReviewBegin).
ReviewColumns ReviewColumnsOf(int gapFree, double spanMs, int columns);
// Reduces a sweep's samples (raw and times of sweep, whose other fields are
// not read) to the minimum and the maximum of each column, as ReviewAddSweep
// would: minmax holds 2 x columns values, of which *first to *last are
// written (none when *first > *last). Reads nothing else, so any thread may
// reduce its own sweeps.
void ReviewReduceSamples(const ReviewColumns *columns, const ReviewSweepInput *sweep, int16_t *minmax,
                         int32_t *first, int32_t *last);
// 1 when the row (0 for a data file's first sweep) gets a trace as it is
// added, as far as memory allows: every row of a gap-free recording, else
// rows spread so that REVIEW_MAX_TRACES keep theirs however many there are.
int ReviewRowGetsTrace(int gapFree, int32_t row);

// Default width of a review picture's trace panel in pixels.
constexpr int REVIEW_DEFAULT_COLUMNS = 1000;
constexpr int REVIEW_DEFAULT_TRACE_HEIGHT = 300;

// Starts an empty picture of dataFile whose time axis runs over spanMs.
void ReviewBegin(ReviewPicture *picture, const char *dataFile, const char *settings, int gapFree,
                 double spanMs, int columns, int traceHeight);
// Adds a channel; returns its index, or -1 when REVIEW_MAX_CHANNELS are there.
// For the threshold method the levels are drawn, for the RMS method ('R') the
// slope criterion.
int ReviewAddChannel(ReviewPicture *picture, int32_t channel, const char *name, const char *unit,
                     float scale, float shift, char method, float thresholdLevel,
                     float hysteresisLevel, double slopeCriterion);
// Adds one sweep of channel index (from ReviewAddChannel), in sweep order.
// Returns 0 when it could not be kept (memory); the picture then says so.
int ReviewAddSweep(ReviewPicture *picture, int index, const ReviewSweepInput *sweep);
void ReviewSetEpochs(ReviewPicture *picture, const ReviewEpoch *epochs, int count);
// Releases what the picture holds and leaves it empty.
void ReviewFree(ReviewPicture *picture);

// Totals over every channel.
int64_t ReviewCounted(const ReviewPicture *picture);
int64_t ReviewRejected(const ReviewPicture *picture, int32_t reason);

// The surface a picture is drawn on.
void ReviewPictureSize(const ReviewPicture *picture, int *width, int *height);
// Draws the picture onto canvas, whose drawing area is at least the picture's size.
void ReviewDraw(const ReviewPicture *picture, PfCanvas canvas);

enum ReviewImageFormat : int { REVIEW_IMAGE_PNG, REVIEW_IMAGE_SVG, REVIEW_IMAGE_PDF };
// Writes the picture to path (replacing it only once the whole picture is
// written). Returns 1 on success.
int ReviewWriteImage(const ReviewPicture *picture, ReviewImageFormat format, const char *path);
