// Fuzz target for the ABF layer: the fuzzer's bytes are a data file. It is
// opened and everything the analysis would read is read: the header, every
// sweep of every channel (and the math channel), sweep start times, the time
// base, tags and the epoch limits of both DACs. Only crashes, hangs, leaks and
// sanitizer reports count; errors are the expected answer to most inputs.
#include "abf/abf.h"
#include "platform/file.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Bounds that keep one input fast; every reachable path is still taken.
const unsigned MAX_SWEEPS_READ = 2000;
const unsigned MAX_TAGS_READ = 4096;
const unsigned TAG_CHUNK = 256;

char scratch[4200];

void RemoveScratch()
{
    unlink(scratch);
}

// The layer opens files by path, so each input goes through one scratch file,
// removed when the fuzzer exits.
const char *ScratchPath()
{
    if (!scratch[0]) {
        char dir[4096];
        PfTempFolder(dir, sizeof dir);
        TextFormat(scratch, sizeof scratch, "%s/queldo_abf_fuzz_%ld.abf", dir, (long)getpid());
        std::atexit(RemoveScratch);
    }
    return scratch;
}

bool WriteInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(ScratchPath(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void ReadTags(int file, const AbfHeader *h)
{
    int32_t count = AbfTagCount(h);
    unsigned wanted = count > 0 ? ((unsigned)count < MAX_TAGS_READ ? (unsigned)count : MAX_TAGS_READ) : 0;
    AbfTag tags[TAG_CHUNK];
    int error = 0;
    for (unsigned first = 0; first < wanted; first += TAG_CHUNK) {
        unsigned n = wanted - first < TAG_CHUNK ? wanted - first : TAG_CHUNK;
        if (!AbfReadTags(file, h, first, tags, n, &error)) {
            return;
        }
    }
    AbfReadTags(file, h, 0, tags, 0, &error);
}

void ReadEpochs(const AbfHeader *h, unsigned sweepCount)
{
    unsigned sweeps = sweepCount < 3 ? sweepCount : 3;
    for (unsigned n = 1; n <= sweeps; ++n) {
        for (int dac = 0; dac < ABF_DAC_COUNT; ++dac) {
            for (int e = ABF_EPOCH_HOLDING; e <= ABF_EPOCH_AFTER_LAST; ++e) {
                unsigned first = 0, last = 0;
                int error = 0;
                AbfGetEpochLimitsForDac(h, AbfSamplingSequence(h, 0), dac, n, e, &first, &last, &error);
                if (e >= 0 && e < ABF_EPOCH_COUNT) {
                    (void)AbfGetEpochLevel(h, dac, n, e);
                    (void)AbfGetEpochDuration(h, dac, n, e);
                }
            }
        }
        unsigned first = 0, last = 0;
        AbfGetEpochLimits(h, -1, n, 0, &first, &last, nullptr);
    }
    (void)AbfGetHoldingSamples(h);
    (void)AbfGetInterSweepTimeUs(h);
}

void ReadSweeps(int file, const AbfHeader *h, unsigned maxSamples, unsigned sweepCount)
{
    int channels = AbfChannelCount(h);
    if (channels < 1 || channels > ABF_MAX_CHANNELS) {
        channels = 1;
    }
    // One channel of one sweep; the layer promises maxSamples per channel.
    std::vector<unsigned char> buffer(((size_t)maxSamples + 1) * 4);
    std::vector<double> times((size_t)maxSamples + 1);
    unsigned sweeps = sweepCount < MAX_SWEEPS_READ ? sweepCount : MAX_SWEEPS_READ;
    for (unsigned n = 1; n <= sweeps + 1; ++n) {   // one past the end must fail cleanly
        unsigned start = 0;
        int error = 0;
        AbfGetSweepStartSample(file, h, n, &start, &error);
        for (int p = -1; p < channels; ++p) {
            int channel = p < 0 ? -1 : AbfSamplingSequence(h, p);
            unsigned got = 0;
            if (AbfReadChannel(file, h, channel, n, buffer.data(), &got, &error) && got > maxSamples) {
                std::abort();   // more samples than the caller was told to allow
            }
            double startMs = 0.0;
            AbfGetSweepStartTime(file, h, channel, n, &startMs, &error);
        }
    }
    AbfGetTimebase(h, 0.0, times.data(), maxSamples);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!WriteInput(data, size)) {
        return 0;
    }
    AbfInitialize(nullptr);
    AbfHeader header;
    AbfInitializeHeader(&header);
    // A few bits of the size pick the open's options, so one corpus covers them.
    unsigned flags = (size & 1) ? ABF_OPEN_KEEP_OVERLAPS : 0;
    if ((size & 6) == 6) {
        flags |= ABF_OPEN_HEADER_ONLY;
    }
    unsigned maxSamples = (size & 8) ? ABF_FRAME_WHOLE : ((size & 16) ? 1000 : 0);
    unsigned sweepCount = 0;
    int file = -1;
    int error = 0;
    char text[600];
    if (!AbfOpenForRead(ScratchPath(), &file, flags, &header, &maxSamples, &sweepCount, &error)) {
        AbfFormatError(error, ScratchPath(), text, sizeof text);
        return 0;
    }
    if (!(flags & ABF_OPEN_HEADER_ONLY)) {
        ReadSweeps(file, &header, maxSamples, sweepCount);
    } else {
        unsigned got = 0;
        int16_t sample[4];
        AbfReadChannel(file, &header, 0, 1, sample, &got, &error);
    }
    ReadTags(file, &header);
    ReadEpochs(&header, sweepCount);
    float scale = 0.0f, shift = 0.0f;
    for (int c = 0; c < ABF_MAX_CHANNELS; ++c) {
        AbfGetChannelScaling(&header, c, &scale, &shift);
    }
    AbfFormatError(error, ScratchPath(), text, sizeof text);
    AbfClose(file, &error);
    return 0;
}
