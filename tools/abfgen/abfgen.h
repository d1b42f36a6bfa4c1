// abfgen: writes ABF 1.x recordings, and recordings of the two older data
// file kinds of the family, for tests, benchmarks and the demo.
//
// The writer is built from the published header layout alone and shares no
// code with the reading layer in abf/, so that a file it writes is an
// independent check of the reader. It streams: the header is worked out before
// the first sample is made, samples go out through a small buffer, and the
// synch array and tags follow the data, so a recording of any size is made in
// constant memory.
//
// File layout written: header (2048 bytes for versions below 1.6, else 6144),
// sample data from the next 512-byte block on, then the synch array (8 bytes a
// sweep) and the tags (64 bytes each), each starting on a block boundary.
//
// The older kinds instead begin with a block of 80 floats (IEEE or MBF), a
// 77-byte comment and 80 bytes of channel names, zero-padded to block 2, where
// the samples start; the synch array ({int16 count, int16 length in bytes} a
// slot) and the tags (an int32 count, then int32 times) follow on block
// boundaries, and 4 zero bytes per synch entry end the file. The meaning of
// each float is the project's convention, the same as the reader's.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ABFGEN_MAX_CHANNELS = 16;
constexpr int ABFGEN_MAX_EPOCHS = 10;
constexpr int ABFGEN_MAX_PATCHES = 16;
constexpr int ABFGEN_NAME_SIZE = 10;      // channel name width in the header
constexpr int ABFGEN_UNIT_SIZE = 8;       // channel unit width in the header
constexpr int ABFGEN_COMMENT_SIZE = 56;   // tag comment width
constexpr int ABFGEN_USER_LIST_SIZE = 256;
constexpr uint32_t ABFGEN_START_UNAVAILABLE = 0xFFFFFFFFu;

// File kinds (AbfGenSpec.fileKind).
constexpr int ABFGEN_KIND_ABF = 1;
constexpr int ABFGEN_KIND_OLDER_CONTINUOUS = 2;   // gap-free (mode 3), or slots with a synch array (mode 1)
constexpr int ABFGEN_KIND_OLDER_EPISODIC = 3;     // episodic (mode 5), epochs A..D of one DAC
constexpr int ABFGEN_OLDER_MAX_CHANNELS = 8;
constexpr int ABFGEN_OLDER_EPOCHS = 4;
constexpr int ABFGEN_OLDER_HEADER_SIZE = 1024;    // the float block and texts, padded to block 2
constexpr int ABFGEN_COMMENT_SIZE_OLDER = 77;

// What a channel records. Values are in the channel's user units.
enum AbfGenTraceKind : int {
    ABFGEN_TRACE_NEURON = 0,    // membrane potential near -65 with ~1 ms spikes to +30
    ABFGEN_TRACE_STIMULUS = 1,  // the injected current (the stimulus DAC's waveform)
    ABFGEN_TRACE_FLAT = 2,      // flatLevel everywhere
    ABFGEN_TRACE_RAMP = 3,      // rampFrom at a sweep's first sample to rampTo at its last
    ABFGEN_TRACE_CUSTOM = 4,    // gen.customSample (or gen.customValues)
};

// Error numbers of the generator (AbfGenErrorText gives the text).
enum AbfGenError : int {
    ABFGEN_OK = 0,
    ABFGEN_ERROR_BAD_SPEC = 1,     // a field out of range (AbfGenCheckSpec says which)
    ABFGEN_ERROR_TOO_LARGE = 2,    // more samples than a 32-bit sample count can hold
    ABFGEN_ERROR_CREATE = 3,       // the output file could not be created
    ABFGEN_ERROR_WRITE = 4,        // writing failed (disk full ...)
    ABFGEN_ERROR_SPIKE_FILE = 5,   // the spike time file could not be written
    ABFGEN_ERROR_NO_MEMORY = 6,
};

// Per physical channel (index = physical channel number 0..15).
struct AbfGenChannel {
    char name[ABFGEN_NAME_SIZE + 1];
    char unit[ABFGEN_UNIT_SIZE + 1];
    float adcGain;
    float channelScale;       // volts per user unit
    float channelOffset;      // user units
    float conditionerGain;    // used when gen.conditionerPresent
    float conditionerOffset;
    int telegraphEnabled;
    float telegraphGain;
    int trace;                // AbfGenTraceKind
    double noiseSd;           // user units; below 0 = the trace's default (0.2 for a neuron, else 0)
    double flatLevel;
    double rampFrom, rampTo;
};

// One sweep of a hand-given layout.
struct AbfGenSweep {
    uint32_t start;      // synch time units (ABFGEN_START_UNAVAILABLE allowed)
    uint32_t samples;    // samples per channel; 0 = gen.samplesPerSweep
};

// One stimulus epoch (A..J) of the stimulus DAC.
struct AbfGenEpoch {
    int type;                 // 0 = off, 1 = step; any enabled type injects its level
    float firstLevel;         // DAC user units (pA)
    float levelIncrement;     // per sweep
    int32_t firstDuration;    // samples per channel
    int32_t durationIncrement;
};

struct AbfGenTag {
    int32_t time;             // synch time units (samples of all channels when synchTimeUnitUs is 0)
    char comment[ABFGEN_COMMENT_SIZE + 1];
    int16_t kind;
};

// One entry of an older kind's synch array, for slot i of the data.
struct AbfGenOlderSynchEntry {
    int16_t count;            // 0: a segment of lengthBytes at the end of the slot
    int16_t lengthBytes;      // negative: an entry the reader drops
};

// A value poked into the header after it is built (for damaged-file fixtures).
struct AbfGenPatch {
    unsigned offset;          // byte offset inside the header (older kinds: the first 1024 bytes)
    char type;                // 'b' int8, 's' int16, 'i' int32, 'f' float (older kinds: IEEE or MBF as the file)
    double value;
};

// Custom samples: the user value of sample `index` (per channel, 0-based) of
// `sweep` (1-based) of physical `channel`. With customIsRaw the result is the
// stored 16-bit count (or float) itself.
using AbfGenSampleFunction = double (*)(void *context, int channel, unsigned sweep, uint64_t index);

// Told about every spike peak that lies inside the recorded data.
using AbfGenSpikeFunction = void (*)(void *context, unsigned sweep, int channel, uint64_t index);

// The whole description of one recording. Fill it with AbfGenInitSpec first.
struct AbfGenSpec {
    int fileKind;             // ABFGEN_KIND_*; set an older kind with AbfGenSetOlderKind
    int mbfFloats;            // older kinds: the float block in MBF instead of IEEE
    float fileVersion;        // 1.3, 1.5 (2048-byte header), 1.65, 1.83 (6144-byte); older kinds 0..10
    int operationMode;        // 1..5
    int channelCount;         // 1..16
    int samplingSequence[ABFGEN_MAX_CHANNELS];   // physical channels, first channelCount used
    AbfGenChannel channels[ABFGEN_MAX_CHANNELS]; // by physical number
    float adcRangeVolts;
    int32_t adcResolution;
    int conditionerPresent;
    float sampleIntervalUs;   // between two multiplexed samples (the header's value)
    float secondSampleIntervalUs;   // 0 = none
    int32_t secondIntervalStart;    // int32 at 194
    uint32_t samplesPerSweep; // per channel; in gap-free mode the size of each written chunk
    uint32_t sweepCount;      // in gap-free mode the number of chunks
    int sampleFormat;         // 0 = 16-bit, 1 = 32-bit float
    int32_t startDate;        // as stored (yyyymmdd, yymmdd, anything)
    uint32_t startTimeMs;     // after midnight (ABF 1.x: whole seconds at 24, the rest at 366)
    int32_t preTriggerSamples;   // all channels

    // Sweep layout. Without a hand-given list, sweeps are regular: sweep n
    // starts at (n - 1) x interSweepMs (0 = back to back in episodic and
    // gap-free files, 1.5 sweep lengths apart for events); in mode 1 the
    // lengths vary from sweep to sweep (full, 7/8, 6/8, 5/8, again).
    int synchArray;           // write a synch array (default: every mode but 3)
    float synchTimeUnitUs;    // 0 = synch times count samples of all channels
    double interSweepMs;      // start-to-start; 0 = back to back (events: 1.5 x sweep)
    const AbfGenSweep *sweepList;   // hand-given sweeps (not copied); overrides sweepCount
    unsigned sweepListCount;

    // Stimulus.
    int stimulusDac;          // 0 or 1
    int activeDac;            // -1 = stimulusDac
    int waveformEnabled;      // epochs in use
    AbfGenEpoch epochs[ABFGEN_MAX_EPOCHS];
    int userListEnabled;
    int userListParameter;    // 21 + e = level of epoch e, 31 + e = duration of epoch e
    char userList[ABFGEN_USER_LIST_SIZE + 1];
    int mathChannelEnabled;
    int mathChannelSource;

    // Tags (not copied).
    const AbfGenTag *tags;
    unsigned tagCount;

    // The neuron and its input.
    double baseCurrentPa;     // injected current when the file has no stimulus waveform
    double holdingCurrentPa;  // injected current outside the epochs when it has one
    double rheobasePa;        // no spikes at or below this current
    double rateHzPerPa;       // firing rate = rateHzPerPa x (current - rheobase)
    double rateJitter;        // each interval varies by up to this fraction
    double restMv, peakMv;    // -65, +30

    // Custom samples (trace ABFGEN_TRACE_CUSTOM): the function, or else an array
    // of customValueCount values indexed by position in the whole data section of
    // one channel (sweep after sweep), repeated when it runs out.
    AbfGenSampleFunction customSample;
    void *customContext;
    const double *customValues;
    uint64_t customValueCount;
    int customIsRaw;

    AbfGenSpikeFunction onSpike;
    void *spikeContext;

    // Older kinds: the synch array, one entry a slot of samplesPerSweep (not
    // copied). Without it, synchArray writes {1, 0} for every slot.
    const AbfGenOlderSynchEntry *olderSynch;
    unsigned olderSynchCount;
    char comment[ABFGEN_COMMENT_SIZE_OLDER + 1];   // file comment (ABF: its first 56 characters)

    uint64_t seed;
    AbfGenPatch patches[ABFGEN_MAX_PATCHES];
    int patchCount;

    // ABF 2 output (abfgen_abf2.cpp), for fileKind ABF. The samples, synch
    // array and tags are the same; the header is the ABF 2 one, with
    // fileVersion 2.x as the file's version (major.minor) and the whole comment
    // as a string. Patches apply to the header blocks before the data.
    int format;               // 1 = ABF 1.x (default), 2 = ABF 2
    AbfGenEpoch otherDacEpochs[ABFGEN_MAX_EPOCHS];   // the other DAC's epochs (not injected)
};

// Fills gen with a one-channel episodic recording of version 1.83: channel 0
// "IN 0" in mV with a neuron trace, 50 us, 10 sweeps of 10000 samples, synch
// array on, every physical channel scaled so that mV channels span +-204.8 mV
// and pA channels +-2048 pA.
void AbfGenInitSpec(AbfGenSpec *gen);

// Makes gen a recording of an older kind (ABFGEN_KIND_OLDER_*): version 5.3,
// episodic for the older episodic kind, else gap-free, no synch array.
void AbfGenSetOlderKind(AbfGenSpec *gen, int kind);

// Sets physical channel c's name, unit and the default scaling for that unit
// (mV: channelScale 0.05, pA and anything else: 0.005).
void AbfGenSetChannel(AbfGenSpec *gen, int channel, const char *name, const char *unit);

// Checks gen. Returns 1 when it can be written; else 0, *error = an
// AbfGenError and, when why is not null, a short reason in why (capacity cap).
int AbfGenCheckSpec(const AbfGenSpec *gen, char *why, size_t cap, int *error);

// Writes the recording to path. When spikePath is not null, also writes the
// true spike peak times there as tab-separated text with CR LF line ends: a
// heading line "sweep\tchannel\tsample\tms", then one line per spike with the
// sweep (1-based; always 1 in gap-free mode), the physical channel, the sample
// index of that channel within the sweep (gap-free: within the whole data) and
// that index in ms. Returns 1 on success; else 0 and *error (may be null).
// A failed write may leave a partial file behind.
int AbfGenWrite(const AbfGenSpec *gen, const char *path, const char *spikePath, int *error);

// The intended user values of one sweep (1-based) of one physical channel,
// before they are rounded to 16-bit counts: what a correct reader gives back
// within half a count. values must hold the sweep's samples per channel;
// *count := that number. Runs the generator from the first sweep on, so it
// costs as much as making the file up to that sweep. Returns 1 or 0 (*error).
int AbfGenSweepValues(const AbfGenSpec *gen, unsigned sweep, int channel, double *values,
                      uint64_t capacity, uint64_t *count, int *error);

// Facts about the file a description makes, as written into its header.
struct AbfGenLayout {
    unsigned headerBytes;     // 2048 or 6144 (older kinds: 1024; ABF 2: the header blocks before the data)
    int32_t dataBlock, synchBlock, tagBlock;
    int64_t totalSamples;     // all channels
    uint32_t sweepCount;      // sweeps (gap-free: chunks) written
    uint32_t maxSweepSamples; // longest sweep, per channel
    int64_t fileBytes;
};
int AbfGenGetLayout(const AbfGenSpec *gen, AbfGenLayout *layout, int *error);

// Sweep n (1-based) as written: start in synch time units and samples per channel.
int AbfGenGetSweep(const AbfGenSpec *gen, unsigned sweep, uint32_t *start, uint32_t *samples);

// The scale and shift a reader derives from the header for physical channel c
// (user = raw x scale + shift), computed in single precision.
void AbfGenChannelScaling(const AbfGenSpec *gen, int channel, float *scale, float *shift);

// The injected current (DAC user units) at sample index (per channel) of sweep.
double AbfGenInjectedCurrent(const AbfGenSpec *gen, unsigned sweep, uint64_t index);

// Level and duration of epoch e of the stimulus DAC in sweep n, user lists applied.
double AbfGenEpochLevel(const AbfGenSpec *gen, unsigned sweep, int epoch);
int32_t AbfGenEpochDuration(const AbfGenSpec *gen, unsigned sweep, int epoch);

// Text of an AbfGenError.
const char *AbfGenErrorText(int error);
