#include "analysis/review.h"

#include "abf/abf.h"
#include "analysis/countspike.h"
#include "analysis/detect.h"
#include "analysis/noise.h"
#include "analysis/progress.h"
#include "platform/text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- rejected candidates ----------------------------------------------------------

namespace {

struct CandidateScan {
    const int16_t *raw;
    const double *times;
    int timeCount;
    int sign;
    ReviewCandidate *out;
    int cap, found;
};

// The candidate's extreme in the spike's direction over raw[first..last], latest on ties.
int PeakOf(const CandidateScan *c, int first, int last)
{
    int peak = last;
    for (int j = last - 1; j >= first; --j)
        if (c->sign * c->raw[j] > c->sign * c->raw[peak])
            peak = j;
    return peak;
}

void Note(CandidateScan *c, int first, int last, int reason, float scale, float shift)
{
    if (c->found < c->cap) {
        int peak = PeakOf(c, first, last);
        c->out[c->found] = ReviewCandidate{
            (float)SampleTime(c->times, c->timeCount, peak), (float)(c->raw[peak] * scale + shift),
            (float)(SampleTime(c->times, c->timeCount, last) - SampleTime(c->times, c->timeCount, first)),
            reason};
    }
    c->found++;
}

} // namespace

int ReviewFindRejected(const int16_t *raw, int count, float scale, float shift, const double *times,
                       int timeCount, const SpikeParams *p, double noise, int epochFirst,
                       int epochLast, ReviewCandidate *out, int cap)
{
    CandidateScan c = {raw, times, timeCount, p->polarity == 'N' ? -1 : 1, out, cap, 0};
    int slopeMethod = p->detectionMethod == 'R';
    double completeBelow = -((double)(p->ascendingSlopeFactor / p->descendingSlopeFactor) * noise);
    int epochChosen = p->stimulusEpoch >= 'A' && p->stimulusEpoch <= 'F';
    int inSpike = 0, start = 0, triggered = 0;
    // Whether the open candidate has stayed past the threshold since its start.
    int continuous = 0;
    // Candidates dropped for their length, from droppedFirst to droppedLast:
    // one long excursion, as long as each drop came while the trace was still
    // past the threshold and the next candidate started on the next sample.
    int dropped = 0, droppedFirst = 0, droppedLast = 0, droppedContinuous = 0;
    for (int i = 0; i <= count - SLOPE_WINDOW; ++i) {
        float v = raw[i] * scale + shift;
        double slope = slopeMethod ? LocalSlope(raw + i, SLOPE_WINDOW) : 0.0;
        triggered = slopeMethod ? c.sign * slope > noise : c.sign * p->thresholdMv < c.sign * v;
        if (triggered && !inSpike) {
            inSpike = 1;
            start = i;
            continuous = 1;
            if (dropped && !(droppedLast + 1 == i && droppedContinuous)) {
                Note(&c, droppedFirst, droppedLast, REVIEW_TOO_LONG, scale, shift);
                dropped = 0;
            }
        }
        if (!inSpike)
            continue;
        continuous = continuous && triggered;
        int complete = slopeMethod ? c.sign * slope < completeBelow : c.sign * v < c.sign * p->hysteresisMv;
        if (SampleTime(times, timeCount, i) - SampleTime(times, timeCount, start) > p->maxSpikeDurationMs) {
            if (!dropped)
                droppedFirst = start;
            dropped = 1;
            droppedLast = i;
            droppedContinuous = continuous;
            inSpike = 0;
            continue;
        }
        if (!complete)
            continue;
        inSpike = 0;
        // The last piece of a long excursion may complete in time: the
        // detection then counts the excursion by that piece.
        int first = start;
        if (dropped && droppedLast + 1 == start && droppedContinuous)
            first = droppedFirst;
        else if (dropped)
            Note(&c, droppedFirst, droppedLast, REVIEW_TOO_LONG, scale, shift);
        dropped = 0;
        int peak = PeakOf(&c, start, i);
        int counted = epochChosen ? peak >= epochFirst && peak <= epochLast
                                  : SampleTime(times, timeCount, peak) - p->countOnsetMs >= 0;
        if (!counted)
            Note(&c, first, i, REVIEW_OUTSIDE_WINDOW, scale, shift);
    }
    int end = count - SLOPE_WINDOW;
    if (dropped && inSpike && droppedLast + 1 == start && droppedContinuous) {
        Note(&c, droppedFirst, end, REVIEW_TOO_LONG, scale, shift);
        return c.found;
    }
    if (dropped)
        Note(&c, droppedFirst, droppedLast, REVIEW_TOO_LONG, scale, shift);
    // Open at the end: still past the threshold, or back inside it but never
    // back past the hysteresis level that re-arms the detection.
    if (inSpike)
        Note(&c, start, end, triggered || slopeMethod ? REVIEW_OPEN_AT_END : REVIEW_NEVER_REARMED, scale, shift);
    return c.found;
}

// ---- the file -------------------------------------------------------------------

namespace {

constexpr int NO_EPOCH = 13;
constexpr int ONSET_SEARCH_EPOCHS = 8;
constexpr int MAX_CANDIDATES = 4096;

struct ReviewRun {
    const SpikeParams *params;
    int fileNumber = -1;
    AbfHeader header;
    unsigned frameLength = 0, sweepCount = 0;
    double *times = nullptr;
    int16_t *samples = nullptr;
    SpikeList spikes = {};
    ReviewCandidate *candidates = nullptr;
    int channels[ABF_MAX_CHANNELS];
    float scale[ABF_MAX_CHANNELS], shift[ABF_MAX_CHANNELS];
    double noise[ABF_MAX_CHANNELS];
    int channelCount = 0;
    int dac = 0, onsetSample = 0, onsetChannel = 0, startChannel = 0;
};

void Release(ReviewRun *run)
{
    free(run->times);
    free(run->samples);
    free(run->candidates);
    SpikeListFree(&run->spikes);
    if (run->fileNumber >= 0) {
        int error = 0;
        AbfClose(run->fileNumber, &error);
    }
}

int SampledChannelOr(const AbfHeader *header, int channel)
{
    unsigned position = 0;
    return AbfFindChannelPosition(header, channel, &position) ? channel : AbfSamplingSequence(header, 0);
}

int ClampChannel(int32_t channel) { return channel < 0 ? 0 : channel >= ABF_MAX_CHANNELS ? ABF_MAX_CHANNELS - 1 : channel; }

int Open(ReviewRun *run, const char *fileName, int *error)
{
    AbfInitializeHeader(&run->header);
    int32_t frame = run->params->gapFreeFrameLength;
    run->frameLength = frame > 0 ? (unsigned)frame : 0;
    if (!AbfOpenForRead(fileName, &run->fileNumber, 0, &run->header, &run->frameLength, &run->sweepCount, error)) {
        run->fileNumber = -1;
        return 0;
    }
    if (AbfSampleFormat(&run->header) >= 1 || run->frameLength == 0 ||
        (int64_t)run->frameLength > AbfTotalSampleCount(&run->header))
        return 0;
    run->times = (double *)malloc(sizeof(double) * run->frameLength);
    run->samples = (int16_t *)malloc(sizeof(int16_t) * ((size_t)run->frameLength + 1));
    run->candidates = (ReviewCandidate *)malloc(sizeof(ReviewCandidate) * MAX_CANDIDATES);
    if (!run->times || !run->samples || !run->candidates)
        return 0;
    AbfGetTimebase(&run->header, 0.0, run->times, run->frameLength);
    const SpikeParams *p = run->params;
    run->onsetSample = FirstSampleAtOrAfter(run->times, (int)run->frameLength, p->countOnsetMs);
    run->dac = CountspikeStimulusDac(&run->header);
    run->onsetChannel = SampledChannelOr(&run->header, run->dac);
    run->startChannel = SampledChannelOr(&run->header, 0);
    return 1;
}

void ListChannels(ReviewRun *run)
{
    int first = ClampChannel(run->params->firstChannel), last = ClampChannel(run->params->lastChannel);
    if (AbfChannelCount(&run->header) == 1)
        first = last = AbfSamplingSequence(&run->header, 0);
    for (int c = first; c <= last && c >= 0 && c < ABF_MAX_CHANNELS; ++c) {
        unsigned samples = 0;
        if (!AbfReadChannel(run->fileNumber, &run->header, c, 1, run->samples, &samples, nullptr))
            continue;
        int k = run->channelCount++;
        run->channels[k] = c;
        AbfGetChannelScaling(&run->header, c, &run->scale[k], &run->shift[k]);
    }
}

int EstimateNoise(ReviewRun *run, int k)
{
    const SpikeParams *p = run->params;
    ProgressInfo quiet = {};
    int pretrigger = p->noiseUsePretrigger == 'N' ? 0 : run->onsetSample;
    double rms = EstimateRmsSlope(run->fileNumber, p->firstNoiseSweep, p->lastNoiseSweep, run->channels[k],
                                  pretrigger, run->samples, SLOPE_WINDOW, run->scale[k], &run->header, &quiet,
                                  nullptr);
    run->noise[k] = rms * p->descendingSlopeFactor;
    return run->noise[k] >= 0;
}

int ChosenEpoch(const SpikeParams *p) { return p->stimulusEpoch >= 'A' && p->stimulusEpoch <= 'F' ? p->stimulusEpoch - 'A' : -1; }

float StimulusLevel(const ReviewRun *run, unsigned sweep)
{
    int epoch = ChosenEpoch(run->params);
    if (epoch < 0) {
        epoch = NO_EPOCH;
        for (int e = 0; e < ONSET_SEARCH_EPOCHS; ++e) {
            unsigned first = 0, last = 0;
            if (AbfGetEpochLimits(&run->header, run->onsetChannel, sweep, e, &first, &last, nullptr) &&
                (int64_t)first < run->onsetSample && run->onsetSample < (int64_t)last) {
                epoch = e;
                break;
            }
        }
    }
    return epoch == NO_EPOCH ? 0.0f : (float)AbfGetEpochLevel(&run->header, run->dac, sweep, epoch);
}

void MarkEpochs(const ReviewRun *run, ReviewPicture *picture)
{
    ReviewEpoch epochs[REVIEW_MAX_EPOCHS];
    int n = 0;
    int channel = run->channelCount > 0 ? run->channels[0] : 0;
    for (int e = 0; e < ABF_EPOCH_COUNT && n < REVIEW_MAX_EPOCHS; ++e) {
        unsigned first = 0, last = 0;
        if (AbfEpochType(&run->header, run->dac, e) == 0 ||
            !AbfGetEpochLimitsForDac(&run->header, channel, run->dac, 1, e, &first, &last, nullptr) ||
            last <= first)
            continue;
        epochs[n++] = ReviewEpoch{(float)SampleTime(run->times, (int)run->frameLength, (int)first),
                                  (float)SampleTime(run->times, (int)run->frameLength, (int)last), (char)('A' + e)};
    }
    ReviewSetEpochs(picture, epochs, n);
}

int ReviewSweep(ReviewRun *run, int k, unsigned sweep, int index, ReviewPicture *picture, int *error)
{
    const SpikeParams *p = run->params;
    unsigned samples = 0;
    if (!AbfReadChannel(run->fileNumber, &run->header, run->channels[k], sweep, run->samples, &samples, error))
        return 0;
    double startMs = 0;
    if (!AbfGetSweepStartTime(run->fileNumber, &run->header, run->startChannel, sweep, &startMs, nullptr))
        startMs = 0;
    int epoch = ChosenEpoch(p);
    unsigned first = 0, last = 0;
    int window = epoch < 0 || AbfGetEpochLimitsForDac(&run->header, run->channels[k], run->dac, sweep, epoch,
                                                      &first, &last, nullptr);
    double originMs = epoch >= 0 ? SampleTime(run->times, (int)run->frameLength, (int)first) : p->countOnsetMs;
    run->spikes.count = 0;
    int rejected = 0;
    if (window) {
        DetectSpikesInSweep(run->samples, (int)samples, run->scale[k], run->shift[k], run->times,
                            (int)run->frameLength, p, run->noise[k], (int)first, (int)last, &run->spikes, nullptr);
        rejected = ReviewFindRejected(run->samples, (int)samples, run->scale[k], run->shift[k], run->times,
                                      (int)run->frameLength, p, run->noise[k], (int)first, (int)last,
                                      run->candidates, MAX_CANDIDATES);
    }
    double sweepEnd = SampleTime(run->times, (int)run->frameLength, (int)samples - 1);
    ReviewSweepInput in = {(int32_t)sweep, AbfOperationMode(&run->header) == ABF_MODE_GAPFREE ? startMs : 0.0,
                           StimulusLevel(run, sweep), run->samples, (int32_t)samples, run->times,
                           (float)originMs,
                           (float)(epoch >= 0 ? SampleTime(run->times, (int)run->frameLength, (int)last) : sweepEnd),
                           run->spikes.latencies, run->spikes.amplitudes, run->spikes.count, originMs,
                           run->candidates, rejected < MAX_CANDIDATES ? rejected : MAX_CANDIDATES};
    ReviewAddSweep(picture, index, &in);
    return 1;
}

double SpanMs(const ReviewRun *run)
{
    double sweepMs = SampleTime(run->times, (int)run->frameLength, (int)run->frameLength - 1) +
                     AbfSampleIntervalUs(&run->header) * AbfChannelCount(&run->header) / 1000.0;
    if (AbfOperationMode(&run->header) != ABF_MODE_GAPFREE)
        return sweepMs;
    double startMs = 0;
    if (!AbfGetSweepStartTime(run->fileNumber, &run->header, run->startChannel, run->sweepCount, &startMs, nullptr))
        return sweepMs * run->sweepCount;
    return startMs + sweepMs;
}

} // namespace

void ReviewSettingsText(const SpikeParams *p, char *text, size_t cap)
{
    char window[64];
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

int ReviewDataFile(const SpikeParams *params, const char *fileName, const ReviewRequest *request,
                   ReviewPicture *picture, int *sweepCount, int *channelCount, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    ReviewRun run;
    run.params = params;
    char settings[300];
    ReviewSettingsText(params, settings, sizeof settings);
    if (!Open(&run, fileName, error)) {
        Release(&run);
        ReviewBegin(picture, fileName, settings, 0, 1, request->columns, request->traceHeight);
        return 0;
    }
    ListChannels(&run);
    int gapFree = AbfOperationMode(&run.header) == ABF_MODE_GAPFREE;
    ReviewBegin(picture, fileName, settings, gapFree, SpanMs(&run), request->columns, request->traceHeight);
    MarkEpochs(&run, picture);
    if (sweepCount)
        *sweepCount = (int)run.sweepCount;
    if (channelCount)
        *channelCount = run.channelCount;
    unsigned first = request->firstSweep > 0 ? (unsigned)request->firstSweep : 1;
    unsigned last = request->lastSweep > 0 && (unsigned)request->lastSweep < run.sweepCount ? (unsigned)request->lastSweep
                                                                                            : run.sweepCount;
    int ok = 1;
    for (int k = 0; k < run.channelCount && ok; ++k) {
        if (request->channelIndex >= 0 && k != request->channelIndex)
            continue;
        if (params->detectionMethod == 'R' && !EstimateNoise(&run, k))
            ok = 0;
        char name[ABF_CHANNEL_NAME_LEN + 1], unit[ABF_CHANNEL_UNIT_LEN + 1];
        AbfChannelName(&run.header, run.channels[k], name, sizeof name);
        AbfChannelUnit(&run.header, run.channels[k], unit, sizeof unit);
        double dtMs = AbfSampleIntervalUs(&run.header) * AbfChannelCount(&run.header) / 1000.0;
        int index = ReviewAddChannel(picture, run.channels[k], name, unit, run.scale[k], run.shift[k],
                                     params->detectionMethod, params->thresholdMv, params->hysteresisMv,
                                     dtMs > 0 ? run.noise[k] * fabs(run.scale[k]) / dtMs : 0);
        for (unsigned sweep = first; sweep <= last && ok; ++sweep)
            ReviewSweep(&run, k, sweep, index, picture, error);
    }
    Release(&run);
    return ok;
}
