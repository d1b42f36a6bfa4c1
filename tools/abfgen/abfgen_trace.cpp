// The sample streams: a spiking neuron driven by the injected current, the
// current itself, flat, ramp and hand-given traces, plus seeded noise.
#include "tools/abfgen/abfgen_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Shape of an action potential, in ms around its peak: a quadratic rise, a
// straight fall to below rest (after-hyperpolarisation), a straight recovery.
static const double SPIKE_RISE_MS = 0.3;
static const double SPIKE_FALL_MS = 0.7;
// Fall and recovery together block a new spike for 2.7 ms after each peak.
static const double SPIKE_RECOVERY_MS = 2.0;
static const double SPIKE_UNDERSHOOT_MV = 5.0;
static const double MAX_RATE_HZ = 300.0;

void AbfGenRandomSeed(AbfGenRandom *random, uint64_t seed)
{
    random->state = seed;
}

// A SplitMix64 step: the state advances by a fixed odd constant modulo 2^64 and the output is a
// mix of it, so equal seeds repeat the same sequence and a seed of 0 works.
static uint64_t NextRandom(AbfGenRandom *random)
{
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double AbfGenRandomUniform(AbfGenRandom *random)
{
    // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, giving 0 up
    // to but excluding 1.
    return (double)(NextRandom(random) >> 11) * (1.0 / 9007199254740992.0);
}

double AbfGenRandomNormal(AbfGenRandom *random)
{
    // Four uniforms have variance 4/12; sqrt(3) makes it 1.
    double sum = AbfGenRandomUniform(random) + AbfGenRandomUniform(random) +
                 AbfGenRandomUniform(random) + AbfGenRandomUniform(random);
    // Subtracting 2 centres the sum on 0. The result is only approximately normal and stays within
    // about 3.46 of 0.
    return (sum - 2.0) * 1.7320508075688772;
}

// Rounds the time of one pass over all channels to 0.1 us, then divides it back. Three channels at
// 3.33 us make 9.99, rounded to 10.0, so each interval is 3.3333 us.
double AbfGenRoundedIntervalUs(const AbfGenSpec *gen, float intervalUs)
{
    double cycle = (double)gen->channelCount * intervalUs;
    return std::floor(cycle * 10.0 + 0.5) / (gen->channelCount * 10.0);
}

uint64_t AbfGenHoldingSamplesPerChannel(const AbfGenSpec *gen)
{
    uint64_t channels = (uint64_t)gen->channelCount;
    if (gen->fileKind == ABFGEN_KIND_OLDER_EPISODIC) {
        // Six samples (all channels) for every 512 of the sweep.
        return (uint64_t)gen->samplesPerSweep * channels / 512 * 6 / channels;
    }
    // Integer steps matter here: 1000 samples on 2 channels give 2000 / 64 = 31, cut to 30 to fill
    // whole channel passes, so 15 per channel. At least one sample per channel remains.
    uint64_t all = (uint64_t)gen->samplesPerSweep * channels / 64;
    all -= all % channels;
    if (all < channels) {
        all = channels;
    }
    return all / channels;
}

// Item `item` (1-based) of the comma-separated user list; the last item when
// the list is shorter; "" when it is empty.
static void UserListItem(const AbfGenSpec *gen, unsigned item, char *out, size_t cap)
{
    const char *piece = gen->userList;
    const char *end = std::strchr(piece, ',');
    for (unsigned k = 1; k < item && end; ++k) {
        piece = end + 1;
        end = std::strchr(piece, ',');
    }
    size_t length = end ? (size_t)(end - piece) : std::strlen(piece);
    if (length >= cap) {
        length = cap - 1;
    }
    std::memcpy(out, piece, length);
    out[length] = '\0';
}

// Parameters 21 to 30 select the level of epochs 0 to 9, and a listed value replaces both first
// level and increment. Sweeps count from 1: level 10 with increment 5 gives 20 in sweep 3.
double AbfGenEpochLevel(const AbfGenSpec *gen, unsigned sweep, int epoch)
{
    const AbfGenEpoch &e = gen->epochs[epoch];
    int p = gen->userListParameter;
    if (gen->userListEnabled && p > 20 && p <= 30 && p == epoch + 21) {
        char item[ABFGEN_USER_LIST_SIZE + 1];
        UserListItem(gen, sweep, item, sizeof item);
        return std::strtod(item, nullptr);
    }
    return (double)e.firstLevel + (double)(sweep - 1) * (double)e.levelIncrement;
}

int32_t AbfGenEpochDuration(const AbfGenSpec *gen, unsigned sweep, int epoch)
{
    const AbfGenEpoch &e = gen->epochs[epoch];
    int p = gen->userListParameter;
    int active = gen->activeDac < 0 ? gen->stimulusDac : gen->activeDac;
    // A listed duration only reaches the DAC that the old single-DAC fields describe.
    if (gen->userListEnabled && active == gen->stimulusDac && p > 30 && p == epoch + 31) {
        char item[ABFGEN_USER_LIST_SIZE + 1];
        UserListItem(gen, sweep, item, sizeof item);
        return (int32_t)std::strtol(item, nullptr, 10);
    }
    // The product is signed and 64 bits wide, so negative increments work: 100 with -30 gives -20
    // in sweep 5, which AbfGenInjectedCurrent skips.
    return (int32_t)(e.firstDuration + (int64_t)(sweep - 1) * e.durationIncrement);
}

// Here index is the sample within the sweep for one channel. With 15 holding samples and a first
// epoch of 100, indexes 15 to 114 get that epoch's level; holding current returns after the last
// epoch.
double AbfGenInjectedCurrent(const AbfGenSpec *gen, unsigned sweep, uint64_t index)
{
    if (gen->operationMode != 5 || !gen->waveformEnabled) {
        return gen->baseCurrentPa;
    }
    uint64_t position = AbfGenHoldingSamplesPerChannel(gen);
    if (index < position) {
        return gen->holdingCurrentPa;
    }
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        if (gen->epochs[e].type == 0) {
            continue;
        }
        int32_t duration = AbfGenEpochDuration(gen, sweep, e);
        if (duration <= 0) {
            continue;
        }
        position += (uint64_t)duration;
        if (index < position) {
            return AbfGenEpochLevel(gen, sweep, e);
        }
    }
    return gen->holdingCurrentPa;
}

void AbfGenStreamInit(AbfGenStream *stream, const AbfGenSpec *gen, int channel)
{
    std::memset(stream, 0, sizeof *stream);
    const AbfGenChannel &c = gen->channels[channel];
    stream->gen = gen;
    stream->channel = channel;
    stream->trace = c.trace;
    // A negative noiseSd asks for the default, while 0 really means no noise.
    stream->noiseSd = c.noiseSd >= 0 ? c.noiseSd : (c.trace == ABFGEN_TRACE_NEURON ? 0.2 : 0.0);
    stream->dtMs = AbfGenRoundedIntervalUs(gen, gen->sampleIntervalUs) * gen->channelCount / 1000.0;
    uint64_t base = gen->seed * 0x100000001B3ull + (uint64_t)channel * 0x9E3779B97F4A7C15ull;
    // Noise and jitter have separate generators, so the number of noise draws does not shift spike
    // times.
    AbfGenRandomSeed(&stream->noise, base ^ 0x6E6F697365ull);
    AbfGenRandomSeed(&stream->jitter, base ^ 0x6A6974746572ull);
    // The memset left 0 here, which would multiply every rate to nothing and keep the neuron from
    // firing.
    stream->jitterFactor = 1.0;
    stream->pendingPeak = -1;
    stream->lastPeak = -1;
    // At 0.1 ms per sample the rise takes 3 samples. The minimum of 1 puts the peak after the
    // sample that triggers it.
    double rise = std::floor(SPIKE_RISE_MS / stream->dtMs + 0.5);
    stream->riseSamples = rise < 1.0 ? 1 : (int64_t)rise;
}

// Leaves the generators and jitterFactor alone, so sweeps with equal current can still differ in
// spike timing.
static void ResetNeuron(AbfGenStream *stream)
{
    stream->phase = 0.0;
    stream->pendingPeak = -1;
    stream->lastPeak = -1;
}

// Call this before the first AbfGenStreamNext of each sweep. dataIndex is not reset, so listed
// custom values carry on across sweeps.
void AbfGenStreamBeginSweep(AbfGenStream *stream, unsigned sweep, uint32_t samples)
{
    stream->sweep = sweep;
    stream->sweepSamples = samples;
    // A gap-free recording is one continuous cell; a sweep starts afresh.
    if (stream->gen->operationMode != 3) {
        stream->streamIndex = 0;
        ResetNeuron(stream);
    }
}

static double NextRate(AbfGenStream *stream, double current)
{
    const AbfGenSpec *gen = stream->gen;
    double rate = gen->rateHzPerPa * (current - gen->rheobasePa);
    if (rate <= 0.0) {
        return 0.0;
    }
    return (rate > MAX_RATE_HZ ? MAX_RATE_HZ : rate) * stream->jitterFactor;
}

static double NeuronValue(AbfGenStream *stream, uint64_t index, int64_t *spikeIndex)
{
    const AbfGenSpec *gen = stream->gen;
    int64_t g = stream->streamIndex;
    double dt = stream->dtMs;
    // Without an earlier peak the gap is made huge, so the neuron counts as recovered.
    double sinceLast = stream->lastPeak < 0 ? 1e30 : (double)(g - stream->lastPeak) * dt;
    bool recovered = sinceLast >= SPIKE_FALL_MS + SPIKE_RECOVERY_MS;
    if (stream->pendingPeak < 0 && recovered) {
        double current = AbfGenInjectedCurrent(gen, stream->sweep, index);
        // Phase is the fraction of an interval completed: 50 Hz at 0.1 ms adds 0.005 per sample,
        // so a spike is due after about 200 samples.
        stream->phase += NextRate(stream, current) * dt / 1000.0;
        if (stream->phase >= 1.0) {
            stream->phase = 0.0;
            stream->pendingPeak = g + stream->riseSamples;
            // A rateJitter of 0.1 draws a factor from 0.9 to 1.1, which holds until the next spike
            // is triggered.
            stream->jitterFactor = 1.0 + gen->rateJitter * (2.0 * AbfGenRandomUniform(&stream->jitter) - 1.0);
        }
    }
    double rest = gen->restMv;
    double peak = gen->peakMv;
    if (stream->pendingPeak >= 0) {
        if (g == stream->pendingPeak) {
            stream->pendingPeak = -1;
            stream->lastPeak = g;
            *spikeIndex = g;
            return peak;
        }
        double riseMs = (double)stream->riseSamples * dt;
        // x runs from 0 at the triggering sample to 1 at the peak. With 3 rise samples the last
        // one before the peak has x = 2/3 and 4/9 of the height.
        double x = ((double)(g - stream->pendingPeak) * dt + riseMs) / riseMs;
        return rest + (peak - rest) * x * x;
    }
    double low = rest - SPIKE_UNDERSHOOT_MV;
    // With rest -70 and peak 30, low is -75, so 0.35 ms after the peak the value is -22.5.
    if (sinceLast < SPIKE_FALL_MS) {
        return peak - (peak - low) * sinceLast / SPIKE_FALL_MS;
    }
    if (sinceLast < SPIKE_FALL_MS + SPIKE_RECOVERY_MS) {
        return low + SPIKE_UNDERSHOOT_MV * (sinceLast - SPIKE_FALL_MS) / SPIKE_RECOVERY_MS;
    }
    return rest + stream->noiseSd * AbfGenRandomNormal(&stream->noise);
}

static double CustomValue(AbfGenStream *stream, uint64_t index)
{
    const AbfGenSpec *gen = stream->gen;
    if (gen->customSample) {
        return gen->customSample(gen->customContext, stream->channel, stream->sweep, index);
    }
    if (gen->customValues && gen->customValueCount > 0) {
        // The list repeats when it runs out: with 3 values, dataIndex 4 takes the second one.
        return gen->customValues[stream->dataIndex % gen->customValueCount];
    }
    return 0.0;
}

static double PlainValue(AbfGenStream *stream, uint64_t index)
{
    const AbfGenChannel &c = stream->gen->channels[stream->channel];
    double value = 0.0;
    switch (stream->trace) {
    case ABFGEN_TRACE_STIMULUS:
        value = AbfGenInjectedCurrent(stream->gen, stream->sweep, index);
        break;
    case ABFGEN_TRACE_FLAT:
        value = c.flatLevel;
        break;
    case ABFGEN_TRACE_RAMP:
        // Dividing by samples - 1 makes the last sample land on rampTo; a one-sample sweep would
        // divide by zero and takes rampFrom instead.
        value = stream->sweepSamples > 1
                    ? c.rampFrom + (c.rampTo - c.rampFrom) * (double)index / (double)(stream->sweepSamples - 1)
                    : c.rampFrom;
        break;
    default:
        // Returns directly, so custom values get no noise.
        return CustomValue(stream, index);
    }
    if (stream->noiseSd > 0.0) {
        value += stream->noiseSd * AbfGenRandomNormal(&stream->noise);
    }
    return value;
}

// Call once per sample in order, because phase, spike state and noise all advance with it.
// spikeIndex gets the peak's streamIndex on the peak sample and -1 otherwise.
double AbfGenStreamNext(AbfGenStream *stream, uint64_t index, int64_t *spikeIndex)
{
    *spikeIndex = -1;
    double value = stream->trace == ABFGEN_TRACE_NEURON ? NeuronValue(stream, index, spikeIndex)
                                                         : PlainValue(stream, index);
    stream->streamIndex++;
    stream->dataIndex++;
    return value;
}
