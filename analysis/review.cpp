/*
 * Turns analysed sweeps into the picture of traces, spikes and rejected candidates, along two
 * routes that meet in ReviewAddAnalysedSweep. An analysis can hand over its sweeps as it goes, and
 * a searching thread can first shrink a sweep with ReviewReduceAnalysedSweep so that its samples
 * need not be kept. ReviewDataFile instead opens a data file again, repeats the noise measurement
 * and detection for the requested channels and sweeps, and feeds in the results. The first sweep
 * added begins the picture, unless that was done before, and so fixes its settings text, time span
 * and size.
 */
#include "analysis/review.h"

#include "abf/abf.h"
#include "analysis/countspike.h"
#include "analysis/detect.h"
#include "analysis/noise.h"
#include "analysis/events.h"
#include "analysis/progress.h"
#include "platform/text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- analysed sweeps ----------------------------------------------------------------

namespace {

// Candidates drawn per sweep; the totals count every one.
constexpr int SWEEP_CANDIDATES = 1024;

// The detection's reasons, in the picture's words.
int32_t ReasonOf(int reason)
{
    // Reasons without a case of their own are shown as a candidate still open at the end, so a new
    // rejection reason needs a case here.
    switch (reason) {
    case REJECT_TOO_LONG:
        return REVIEW_TOO_LONG;
    case REJECT_OUTSIDE_WINDOW:
        return REVIEW_OUTSIDE_WINDOW;
    case REJECT_NOT_REARMED:
        return REVIEW_NEVER_REARMED;
    default:
        return REVIEW_OPEN_AT_END;
    }
}

// Channels are sampled in turn, so one channel's samples lie a whole round apart: 50 us with 2
// channels gives 0.1 ms.
double SampleMs(const AbfHeader *header)
{
    return AbfSampleIntervalUs(header) * AbfChannelCount(header) / 1000.0;
}

// The time axis: a sweep's length, or the whole of a gap-free recording.
double SpanMs(const AnalysedSweep *s)
{
    const AbfHeader *h = s->header;
    // The total covers the samples of all channels, so it is multiplied by the plain interval and
    // not by the per-channel one of SampleMs.
    if (AbfOperationMode(h) == ABF_MODE_GAPFREE)
        return (double)AbfTotalSampleCount(h) * AbfSampleIntervalUs(h) / 1000.0;
    // Keeps the division below from dividing by zero when the header lists no channels.
    int channels = AbfChannelCount(h) > 0 ? AbfChannelCount(h) : 1;
    double sweepMs = (double)(AbfSamplesPerSweep(h) / channels) * SampleMs(h);
    // The longest sweep's, which the time base is as long as.
    int times = s->timebaseCount > 0 ? s->timebaseCount : s->sampleCount;
    // One sample interval is added because the last sample's time marks its start: 1000 samples at
    // 0.1 ms end at 99.9 and span 100 ms.
    double seen = times > 0 ? s->timebase[times - 1] + SampleMs(h) : 0;
    return sweepMs > seen ? sweepMs : seen;
}

int IsGapFree(const AnalysedSweep *s)
{
    return AbfOperationMode(s->header) == ABF_MODE_GAPFREE;
}

// What a searching thread keeps of one sweep, followed by 2 x columns values:
// the minimum and the maximum of its trace in each column.
struct ReducedSweep {
    int32_t first, last;                // the trace's columns; none when first > last
    int32_t candidates;                 // rejected candidates with their value here
    float values[SWEEP_CANDIDATES];     // in user units, at their peaks
};

// The columns lie directly behind the struct, in a block of the size ReviewReducedBytes gives; a
// ReducedSweep declared as a plain variable has no room for them.
int16_t *ReducedTrace(ReducedSweep *r)
{
    return reinterpret_cast<int16_t *>(r + 1);
}

const int16_t *ReducedTrace(const ReducedSweep *r)
{
    return reinterpret_cast<const int16_t *>(r + 1);
}

// The stimulus epochs of the first sweep, along the top of the panels.
void MarkEpochs(const AnalysedSweep *s, ReviewPicture *picture)
{
    ReviewEpoch epochs[REVIEW_MAX_EPOCHS];
    int n = 0;
    for (int e = 0; e < ABF_EPOCH_COUNT && n < REVIEW_MAX_EPOCHS; ++e) {
        unsigned first = 0, last = 0;
        // Leaves out epochs that are switched off, have no limits here or are empty. The letter
        // follows the epoch's number and not its place in the list, so with epoch 0 off the next
        // one is still 'B'.
        if (AbfEpochType(s->header, s->stimulusDac, e) == 0 ||
            !AbfGetEpochLimitsForDac(s->header, s->channel, s->stimulusDac, (unsigned)s->sweep, e, &first, &last,
                                     nullptr) ||
            last <= first)
            continue;
        epochs[n++] = ReviewEpoch{(float)SampleTime(s->timebase, s->sampleCount, (int)first),
                                  (float)SampleTime(s->timebase, s->sampleCount, (int)last), (char)('A' + e)};
    }
    ReviewSetEpochs(picture, epochs, n);
}

// A channel is added at its first sweep, and the scale, thresholds and noise criterion of that
// sweep then stand for all its later ones.
int ChannelIndex(ReviewPicture *picture, const AnalysedSweep *s)
{
    for (int k = 0; k < picture->channelCount; ++k)
        if (picture->channels[k].channel == s->channel)
            return k;
    const SpikeParams *p = s->params;
    double dtMs = SampleMs(s->header);
    // Converts the noise level from raw steps per sample to user units per ms: 12 steps x 0.05 /
    // 0.1 ms = 6. The scale's sign is dropped because the criterion is a size.
    double criterion = dtMs > 0 ? s->noiseLevel * std::fabs(s->scale) / dtMs : 0;
    return ReviewAddChannel(picture, s->channel, s->channelName, s->channelUnit, s->scale, s->shift,
                            p->detectionMethod, p->thresholdMv, p->hysteresisMv, criterion);
}

} // namespace

int ReviewAddAnalysedSweep(ReviewPicture *picture, const AnalysedSweep *s, int columns, int traceHeight)
{
    if (!s->header || !s->timebase)
        return 0;
    const SpikeParams *p = s->params;
    // Zero columns mark a picture that has not been begun. ReviewDataFile uses this: by beginning
    // the picture itself it keeps its own time span.
    if (picture->columns == 0) {
        char settings[300];
        ReviewSettingsText(p, settings, sizeof settings);
        ReviewBegin(picture, s->dataFile, settings, IsGapFree(s), SpanMs(s), columns, traceHeight);
        MarkEpochs(s, picture);
    }
    int index = ChannelIndex(picture, s);
    if (index < 0)
        return 0;
    // Without its samples, the sweep was reduced where it was searched.
    const ReducedSweep *reduced = s->samples ? nullptr : static_cast<const ReducedSweep *>(s->reduced);
    ReviewCandidate candidates[SWEEP_CANDIDATES];
    int64_t reasons[REVIEW_REASONS] = {};
    int drawn = 0;
    if (s->rejected) {
        // Without samples, only candidates whose values were saved can be drawn; with neither
        // samples nor a reduced sweep none are, though their reasons are still counted below.
        int values = s->samples ? SWEEP_CANDIDATES : reduced ? reduced->candidates : 0;
        for (int i = 0; i < s->rejected->count && drawn < values; ++i) {
            const RejectedCandidate *r = &s->rejected->items[i];
            // The saved values use the same index as the rejected list, so that list must not be
            // reordered or shortened between reducing and adding.
            float value = s->samples ? s->samples[r->peakAt] * s->scale + s->shift : reduced->values[i];
            candidates[drawn++] = ReviewCandidate{(float)SampleTime(s->timebase, s->sampleCount, r->peakAt), value,
                                                  r->durationMs, ReasonOf(r->reason)};
        }
        // Added up instead of assigned, because ReasonOf may map several reasons to one. These
        // totals also include candidates beyond the drawing limit.
        for (int r = 0; r < REJECT_REASON_COUNT; ++r)
            reasons[ReasonOf(r)] += s->rejected->reasons[r];
    }
    int epoch = CountspikeChosenEpoch(p);
    // Counting is shown as ending at the sweep's last sample, or at the end of the chosen epoch if
    // one is set and has limits in this sweep.
    double end = SampleTime(s->timebase, s->sampleCount, s->sampleCount - 1);
    unsigned first = 0, last = 0;
    if (epoch >= 0 && AbfGetEpochLimitsForDac(s->header, s->channel, s->stimulusDac, (unsigned)s->sweep, epoch,
                                              &first, &last, nullptr))
        end = SampleTime(s->timebase, s->sampleCount, (int)last);
    ReviewSweepInput in = {s->sweep, s->startSeconds * 1000.0, s->stimulusLevel, s->samples, s->sampleCount,
                           s->timebase, (float)s->latencyOriginMs, (float)end, s->latencies, s->amplitudes,
                           s->count, s->latencyOriginMs, candidates, drawn, s->rejected ? reasons : nullptr};
    in.unread = !s->read;
    if (reduced) {
        in.reduced = ReducedTrace(reduced);
        in.reducedFirst = reduced->first;
        in.reducedLast = reduced->last;
    }
    return ReviewAddSweep(picture, index, &in);
}

// The column count must be at least the one ReviewReduceAnalysedSweep gets for the same request,
// since two values are written per column. Rounding up to the struct's alignment lets blocks lie
// one after another in a single allocation.
size_t ReviewReducedBytes(int columns)
{
    size_t bytes = sizeof(ReducedSweep) + sizeof(int16_t) * 2 * (size_t)ReviewColumnsOf(0, 1.0, columns).columns;
    return (bytes + alignof(ReducedSweep) - 1) / alignof(ReducedSweep) * alignof(ReducedSweep);
}

// Must run while the samples are still there. It writes into raw memory, so the fields are set
// before the first return: first 0 and last -1 say that there is no trace.
void ReviewReduceAnalysedSweep(const AnalysedSweep *s, int columns, void *into)
{
    ReducedSweep *reduced = (ReducedSweep *)into;
    reduced->first = 0;
    reduced->last = -1;
    reduced->candidates = 0;
    if (!s->header || !s->timebase || !s->samples)
        return;
    // Values are saved even for a sweep that gets no trace, because the picture may still need
    // them when the samples are gone.
    for (int i = 0; s->rejected && i < s->rejected->count && i < SWEEP_CANDIDATES; ++i)
        reduced->values[reduced->candidates++] = s->samples[s->rejected->items[i].peakAt] * s->scale + s->shift;
    // The picture's rows are its sweeps in turn.
    if (!ReviewRowGetsTrace(IsGapFree(s), s->sweep - 1))
        return;
    ReviewColumns axis = ReviewColumnsOf(IsGapFree(s), SpanMs(s), columns);
    // Only the fields the reduction needs are filled; spikes and candidates travel separately in
    // the AnalysedSweep.
    ReviewSweepInput in = {};
    in.startMs = s->startSeconds * 1000.0;
    in.raw = s->samples;
    in.count = s->sampleCount;
    in.times = s->timebase;
    ReviewReduceSamples(&axis, &in, ReducedTrace(reduced), &reduced->first, &reduced->last);
}

// ---- one data file read again ---------------------------------------------------------

namespace {

// Holds what one pass over a file needs. The buffers start null and fileNumber at -1, so Release
// can be called however far Open has come.
struct FileReview {
    const SpikeParams *params;
    const char *fileName;
    int fileNumber = -1;
    AbfHeader header;
    unsigned frameLength = 0, sweepCount = 0;
    double *times = nullptr;
    int32_t *timeLimits = nullptr; // where the slope method's candidates time out, or null
    int16_t *samples = nullptr;
    SpikeList spikes = {};
    SpikeRejections rejects = {};
    int channels[ABF_MAX_CHANNELS];
    float scale[ABF_MAX_CHANNELS], shift[ABF_MAX_CHANNELS];
    char name[ABF_MAX_CHANNELS][ABF_CHANNEL_NAME_LEN + 1];
    char unit[ABF_MAX_CHANNELS][ABF_CHANNEL_UNIT_LEN + 1];
    int channelCount = 0;
    int dac = 0, onsetSample = 0, onsetChannel = 0, startChannel = 0;
};

void Release(FileReview *run)
{
    free(run->times);
    free(run->timeLimits);
    free(run->samples);
    SpikeListFree(&run->spikes);
    SpikeRejectionsFree(&run->rejects);
    if (run->fileNumber >= 0) {
        int error = 0;
        AbfClose(run->fileNumber, &error);
    }
}

// Returns 0 without cleaning up; the caller must call Release in either case. A file that opened
// but cannot be used keeps its fileNumber, which lets ReviewDataFile report floating-point samples
// and lets Release close it.
int Open(FileReview *run, const char *fileName, int *error)
{
    AbfInitializeHeader(&run->header);
    int32_t frame = run->params->gapFreeFrameLength;
    run->frameLength = frame > 0 ? (unsigned)frame : 0;
    if (!AbfOpenForRead(fileName, &run->fileNumber, 0, &run->header, &run->frameLength, &run->sweepCount, error)) {
        run->fileNumber = -1;
        return 0;
    }
    // Only integer samples can be handled. A frame longer than the whole recording is refused
    // before its length decides the size of the allocations.
    if (AbfSampleFormat(&run->header) >= 1 || run->frameLength == 0 ||
        (int64_t)run->frameLength > AbfTotalSampleCount(&run->header))
        return 0;
    run->times = (double *)malloc(sizeof(double) * run->frameLength);
    run->samples = (int16_t *)malloc(sizeof(int16_t) * ((size_t)run->frameLength + 1));
    if (!run->times || !run->samples)
        return 0;
    AbfGetTimebase(&run->header, 0.0, run->times, run->frameLength);
    // Depends on the finished time base and is shared by all sweeps, so it is worked out once per
    // file.
    run->timeLimits = DetectNewTimeLimits(run->times, (int)run->frameLength, run->params);
    run->onsetSample = FirstSampleAtOrAfter(run->times, (int)run->frameLength, run->params->countOnsetMs);
    run->dac = CountspikeStimulusDac(&run->header);
    run->onsetChannel = CountspikeSampledChannelOr(&run->header, run->dac);
    run->startChannel = CountspikeSampledChannelOr(&run->header, 0);
    return 1;
}

void ListChannels(FileReview *run)
{
    int listed[ABF_MAX_CHANNELS];
    int count = CountspikeListChannels(run->fileNumber, &run->header, run->params, run->samples, listed);
    run->channelCount = count;
    for (int k = 0; k < count; ++k) {
        int c = listed[k];
        run->channels[k] = c;
        AbfGetChannelScaling(&run->header, c, &run->scale[k], &run->shift[k]);
        AbfChannelName(&run->header, c, run->name[k], sizeof run->name[k]);
        AbfChannelUnit(&run->header, c, run->unit[k], sizeof run->unit[k]);
    }
}

// Gives 0 for the threshold method, which needs no noise, and otherwise the RMS slope times the
// factor that starts a spike. The zeroed progress record has windowOpen 0, so UpdateProgress
// returns at once for it. The call is handed the sample buffer, so it belongs before a sweep is
// read.
double NoiseLevel(FileReview *run, int k)
{
    const SpikeParams *p = run->params;
    if (p->detectionMethod != 'R')
        return 0;
    // Told to nobody: the view shows no boxes, no progress and no "RMS is" line.
    ProgressInfo quiet = {};
    static const AnalysisEvents nobody = {};
    FileEvents events;
    FileEventsInit(&events, &nobody, run->fileName);
    int pretrigger = p->noiseUsePretrigger == 'N' ? 0 : run->onsetSample;
    double rms = MeasureRmsSlope(run->fileNumber, p->firstNoiseSweep, p->lastNoiseSweep, run->channels[k],
                                 pretrigger, run->samples, SLOPE_WINDOW, &run->header, &quiet, &events);
    return rms * p->descendingSlopeFactor;
}

// Without a stimulus epoch the level is 0, which cannot be told from a real level of 0.
float StimulusLevel(const FileReview *run, unsigned sweep)
{
    int epoch = CountspikeStimulusEpoch(&run->header, run->params, run->onsetChannel, run->onsetSample, sweep);
    return epoch < 0 ? 0.0f : (float)AbfGetEpochLevel(&run->header, run->dac, sweep, epoch);
}

// Reads and detects one sweep of listed channel k as the analysis does, and
// adds it to the picture as the analysis would tell it.
int ReviewSweep(FileReview *run, int k, unsigned sweep, double noise, const ReviewRequest *request,
                ReviewPicture *picture, int *error)
{
    const SpikeParams *p = run->params;
    unsigned samples = 0;
    if (!AbfReadChannel(run->fileNumber, &run->header, run->channels[k], sweep, run->samples, &samples, error))
        return 0;
    double startMs = 0;
    // An unknown start time does not stop the sweep from being drawn; it is placed at 0.
    if (!AbfGetSweepStartTime(run->fileNumber, &run->header, run->startChannel, sweep, &startMs, nullptr))
        startMs = 0;
    unsigned first = 0, last = 0;
    double originMs = 0;
    int window = CountspikeCountingWindow(&run->header, p, run->channels[k], run->dac, sweep, run->times,
                                          run->frameLength, &first, &last, &originMs);
    // Spikes and rejections of the previous sweep must go first, or they would be drawn again
    // here. Only the count is reset, so the list keeps its storage for reuse.
    run->spikes.count = 0;
    SpikeRejectionsClear(&run->rejects);
    // Without a counting window nothing is searched, but the sweep is still added with its trace
    // and no spikes.
    if (window)
        DetectSpikesInSweepExplainedWithLimits(run->samples, (int)samples, run->scale[k], run->shift[k],
                                               run->times, (int)run->frameLength, p, noise, (int)first,
                                               (int)last, &run->spikes, nullptr, &run->rejects,
                                               run->timeLimits);
    AnalysedSweep s = {};
    s.dataFile = run->fileName;
    s.params = p;
    s.sweep = (int)sweep;
    s.channel = run->channels[k];
    s.channelName = run->name[k];
    s.channelUnit = run->unit[k];
    s.startSeconds = startMs / 1000.0;
    s.stimulusLevel = StimulusLevel(run, sweep);
    s.read = 1;
    s.latencyOriginMs = originMs;
    // Taken after the detection, since the lists may move in memory while they grow.
    s.latencies = run->spikes.latencies;
    s.amplitudes = run->spikes.amplitudes;
    s.count = run->spikes.count;
    s.samples = run->samples;
    s.sampleCount = (int)samples;
    s.scale = run->scale[k];
    s.shift = run->shift[k];
    s.timebase = run->times;
    // The frame length, not the samples read: a short last sweep then still gives SpanMs the
    // length of a full one.
    s.timebaseCount = (int)run->frameLength;
    s.noiseLevel = noise;
    s.onsetSample = run->onsetSample;
    s.header = &run->header;
    s.stimulusDac = run->dac;
    s.rejected = &run->rejects;
    return ReviewAddAnalysedSweep(picture, &s, request->columns, request->traceHeight);
}

} // namespace

void ReviewSettingsText(const SpikeParams *p, char *text, size_t cap)
{
    char window[64];
    // Letters outside 'A' to 'F', such as 'N' for none, mean counting from the onset time, so the
    // text names that time instead.
    if (p->stimulusEpoch >= 'A' && p->stimulusEpoch <= 'F')
        TextFormat(window, sizeof window, "counted in epoch %c", p->stimulusEpoch);
    else
        TextFormat(window, sizeof window, "counted from %g ms", p->countOnsetMs);
    if (p->detectionMethod == 'R')
        TextFormat(text, cap, "RMS slope method, %s spikes, start %g x noise, end %g x noise, noise sweeps %d-%d, "
                   "max duration %g ms, %s, channels %d-%d",
                   p->polarity == 'N' ? "negative" : "positive", p->descendingSlopeFactor, p->ascendingSlopeFactor,
                   p->firstNoiseSweep, p->lastNoiseSweep, p->maxSpikeDurationMs, window, p->firstChannel,
                   p->lastChannel);
    else
        TextFormat(text, cap, "Threshold method, %s spikes, threshold %g, hysteresis %g, max duration %g ms, %s, "
                   "channels %d-%d",
                   p->polarity == 'N' ? "negative" : "positive", p->thresholdMv, p->hysteresisMv,
                   p->maxSpikeDurationMs, window, p->firstChannel, p->lastChannel);
}

// Repeats the analysis of a file for display. Any earlier content of picture is discarded, and
// facts is filled even on failure. A sweep that could not be added without an error number is
// passed over, while one with an error number ends the work. A return of 0 with error 0 is
// possible, for example for floating-point samples.
int ReviewDataFile(const SpikeParams *params, const char *fileName, const ReviewRequest *request,
                   ReviewPicture *picture, ReviewFileFacts *facts, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    *error = 0;
    *picture = ReviewPicture{};
    ReviewFileFacts found = {};
    FileReview run;
    run.params = params;
    run.fileName = fileName;
    int ok = Open(&run, fileName, error);
    found.floatSamples = run.fileNumber >= 0 && AbfSampleFormat(&run.header) >= 1;
    if (ok) {
        ListChannels(&run);
        found.sweepCount = (int)run.sweepCount;
        found.channelCount = run.channelCount;
        AbfFirstCutSweep(run.fileNumber, &found.firstCutSweep, nullptr);
        found.gapFree = AbfOperationMode(&run.header) == ABF_MODE_GAPFREE;
    }
    // Sweeps count from 1, and 0 or less means no limit: of 10 sweeps, a request for 3 to 20 gives
    // 3 to 10, and 0 to 0 gives all ten. After a failed opening the count may be 0, and the loops
    // below do not run.
    unsigned first = request->firstSweep > 0 ? (unsigned)request->firstSweep : 1;
    unsigned last = request->lastSweep > 0 && (unsigned)request->lastSweep < run.sweepCount ? (unsigned)request->lastSweep
                                                                                            : run.sweepCount;
    // One frame of a gap-free recording is drawn as a sweep, on a time axis
    // of its own length, not squeezed into the whole recording's.
    if (ok && first == last && AbfOperationMode(&run.header) == ABF_MODE_GAPFREE) {
        char settings[300];
        ReviewSettingsText(params, settings, sizeof settings);
        ReviewBegin(picture, fileName, settings, 0, run.times[run.frameLength - 1] + SampleMs(&run.header),
                    request->columns, request->traceHeight);
    }
    for (int k = 0; k < run.channelCount && ok; ++k) {
        // A negative channelIndex selects all channels; otherwise it is a place in the list made
        // by ListChannels, not a physical channel number.
        if (request->channelIndex >= 0 && k != request->channelIndex)
            continue;
        double noise = NoiseLevel(&run, k);
        // A negative noise level means there is nothing to detect with, so the remaining channels
        // are skipped too.
        ok = noise >= 0;
        // A sweep that cannot be read fails the review with its error number.
        for (unsigned sweep = first; sweep <= last && ok; ++sweep)
            ok = ReviewSweep(&run, k, sweep, noise, request, picture, error) || *error == 0;
    }
    // Reached on success and failure alike, as the only place that closes the file. The facts were
    // copied into found before, so they outlast the run.
    Release(&run);
    if (facts)
        *facts = found;
    return ok;
}
