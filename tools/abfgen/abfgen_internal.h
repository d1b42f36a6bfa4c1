// Shared between the generator's files: the sample streams of the channels.
#pragma once

#include "tools/abfgen/abfgen.h"

#include <cstddef>
#include <cstdint>

// A small, fully specified random generator (splitmix64), so that a seed makes
// the same file on every machine and with every standard library.
struct AbfGenRandom {
    uint64_t state;
};
void AbfGenRandomSeed(AbfGenRandom *random, uint64_t seed);
// Uniform in [0, 1).
double AbfGenRandomUniform(AbfGenRandom *random);
// Roughly normal with mean 0 and standard deviation 1 (sum of four uniforms),
// made of plain arithmetic only, so no math library can change a value.
double AbfGenRandomNormal(AbfGenRandom *random);

// The state of one channel's samples. Values must be asked for in order:
// sweep after sweep, index after index.
struct AbfGenStream {
    const AbfGenSpec *gen;
    int channel;              // physical
    int trace;
    double noiseSd;
    double dtMs;              // one channel's sample interval
    AbfGenRandom noise;
    AbfGenRandom jitter;
    // Neuron.
    double phase;
    double jitterFactor;
    int64_t pendingPeak;      // stream index of the coming peak, -1 = none
    int64_t lastPeak;         // stream index of the last peak, -1 = none
    int64_t riseSamples;
    // Where the stream stands.
    unsigned sweep;
    uint32_t sweepSamples;
    int64_t streamIndex;      // gap-free: across sweeps; else within the sweep
    uint64_t dataIndex;       // within the whole data section of the channel
};

void AbfGenStreamInit(AbfGenStream *stream, const AbfGenSpec *gen, int channel);
// Starts sweep n (1-based) of the given samples per channel.
void AbfGenStreamBeginSweep(AbfGenStream *stream, unsigned sweep, uint32_t samples);
// The user value of sample index (0-based, within the sweep). A spike peak
// made at this sample is reported through *spikeIndex (stream index), else -1.
double AbfGenStreamNext(AbfGenStream *stream, uint64_t index, int64_t *spikeIndex);

// The rounded interval between two multiplexed samples, in microseconds.
double AbfGenRoundedIntervalUs(const AbfGenSpec *gen, float intervalUs);
// Samples per channel before the first epoch.
uint64_t AbfGenHoldingSamplesPerChannel(const AbfGenSpec *gen);

// The older kinds (abfgen_older.cpp).
bool AbfGenIsOlder(const AbfGenSpec *gen);
// Checks what an older kind can hold; 1 when gen fits, else 0 with the reason.
int AbfGenCheckOlder(const AbfGenSpec *gen, char *why, size_t cap, int *error);
// Entries of the older synch array: the hand-given ones or one a slot.
uint32_t AbfGenOlderSynchCount(const AbfGenSpec *gen, uint32_t sweeps);
void AbfGenOlderSynchEntryBytes(const AbfGenSpec *gen, uint32_t index, unsigned char bytes[4]);
// Fills h (ABFGEN_OLDER_HEADER_SIZE bytes) with the float block and texts.
void AbfGenBuildOlderBlock(const AbfGenSpec *gen, const AbfGenLayout &layout, unsigned char *h);

// ABF 2 output (abfgen_abf2.cpp): the header blocks written before the data.
constexpr unsigned ABFGEN_MAX_HEADER_BYTES = 16 * 512;
// Refuses what an ABF 2 file cannot say (a second sample interval, a version not 2.x).
int AbfGenCheckAbf2(const AbfGenSpec *gen, char *why, size_t cap, int *error);
// Bytes of the header blocks (a multiple of 512, at most ABFGEN_MAX_HEADER_BYTES).
unsigned AbfGenAbf2HeaderBytes(const AbfGenSpec *gen);
// Fills h (layout.headerBytes bytes) with the ABF 2 header of gen.
void AbfGenBuildAbf2Header(const AbfGenSpec *gen, const AbfGenLayout &layout, unsigned char *h);
