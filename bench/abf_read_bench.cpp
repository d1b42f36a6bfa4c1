// Reading speed of the ABF layer: every sweep of every channel through
// AbfReadChannel, against reading the same file sequentially into memory in
// the same run (hot page cache). Recordings of 1 GB (and small ones of 64 MB,
// to show that memory use does not grow with the recording) are generated
// once into the temporary folder and kept there for later runs.
//
//   build/bench/abf_read_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// Compare the bytes_per_second of each ReadEveryChannel row with the RawRead
// row of the same file. On a busy machine read the Time column of the "min"
// rows (the fastest repetition); rss_kb is the resident memory after the reads.
#include "bench_support.h"

#include "abf/abf.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Recording {
    const char *name;
    int mode;
    int channels;
    uint32_t samplesPerSweep;   // per channel (gap-free: per written chunk)
    uint32_t sweeps;
};

// 1 GiB of 16-bit samples is 536,870,912 samples.
const Recording RECORDINGS[] = {
    {"gapfree_1ch_1g", ABF_MODE_GAPFREE, 1, 1048576, 512},
    {"episodic_4ch_1g", ABF_MODE_EPISODIC, 4, 20000, 6711},
    {"gapfree_1ch_64m", ABF_MODE_GAPFREE, 1, 1048576, 32},
    {"episodic_4ch_64m", ABF_MODE_EPISODIC, 4, 20000, 420},
};

double Ramp(void *, int channel, unsigned sweep, uint64_t index)
{
    return (double)((int64_t)(index * 7 + sweep * 13 + (uint64_t)channel * 1000) % 20000 - 10000);
}

// The path of a recording, generated when it is not there yet.
const char *RecordingPath(const Recording &r)
{
    static char paths[4][300];
    char *path = paths[&r - RECORDINGS];
    if (path[0] != '\0')
        return path;
    char folder[260];
    PfTempFolder(folder, sizeof folder);
    TextFormat(path, 300, "%s/queldo_bench_%s.abf", folder, r.name);
    if (PfFileExists(path))
        return path;
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = r.mode;
    gen.channelCount = r.channels;
    for (int i = 0; i < r.channels; i++) {
        gen.samplingSequence[i] = i;
        gen.channels[i].trace = ABFGEN_TRACE_CUSTOM;
    }
    gen.customSample = Ramp;
    gen.customIsRaw = 1;
    gen.samplesPerSweep = r.samplesPerSweep;
    gen.sweepCount = r.sweeps;
    gen.synchArray = r.mode != ABF_MODE_GAPFREE;
    BenchWriteRecording(&gen, path);
    return path;
}

long ResidentKb() { return ProcStatusKb("VmRSS"); }

int64_t FileSize(const char *path)
{
    PfHandle h;
    int64_t size = 0;
    if (!PfOpenRead(path, &h, nullptr))
        return 0;
    PfSize(h, &size, nullptr);
    PfClose(h, nullptr);
    return size;
}

// Reads the whole file sequentially in blocks of 1 MB; returns the bytes read.
int64_t ReadWhole(const char *path, std::vector<unsigned char> &buffer)
{
    PfHandle h;
    if (!PfOpenRead(path, &h, nullptr))
        return -1;
    int64_t total = 0;
    size_t got = 0;
    do {
        PfRead(h, buffer.data(), buffer.size(), &got, nullptr);
        total += (int64_t)got;
        benchmark::DoNotOptimize(buffer.data());
    } while (got == buffer.size());
    PfClose(h, nullptr);
    return total;
}

void RawRead(benchmark::State &state)
{
    const Recording &r = RECORDINGS[state.range(0)];
    const char *path = RecordingPath(r);
    std::vector<unsigned char> buffer(1 << 20);
    ReadWhole(path, buffer);   // into the page cache
    int64_t total = 0;
    for (auto _ : state) {
        int64_t n = ReadWhole(path, buffer);
        if (n < 0) {
            state.SkipWithError("cannot open");
            return;
        }
        total += n;
    }
    state.SetBytesProcessed(total);
    state.SetLabel(r.name);
}

void ReadEveryChannel(benchmark::State &state)
{
    const Recording &r = RECORDINGS[state.range(0)];
    const char *path = RecordingPath(r);
    int64_t size = FileSize(path);
    AbfInitialize(nullptr);
    uint64_t samples = 0;
    for (auto _ : state) {
        AbfHeader header;
        AbfInitializeHeader(&header);
        int fileNumber = -1, error = 0;
        unsigned maxSamples = 0, sweeps = 0;
        if (!AbfOpenForRead(path, &fileNumber, 0, &header, &maxSamples, &sweeps, &error)) {
            state.SkipWithError("cannot open");
            return;
        }
        std::vector<int16_t> buffer(maxSamples);
        for (unsigned s = 1; s <= sweeps; s++)
            for (int p = 0; p < AbfChannelCount(&header); p++) {
                unsigned got = 0;
                if (!AbfReadChannel(fileNumber, &header, AbfSamplingSequence(&header, p), s, buffer.data(),
                                    &got, &error)) {
                    state.SkipWithError("read failed");
                    AbfClose(fileNumber, nullptr);
                    return;
                }
                samples += got;
                benchmark::DoNotOptimize(buffer.data());
            }
        AbfClose(fileNumber, nullptr);
    }
    state.SetBytesProcessed(size * (int64_t)state.iterations());
    state.counters["rss_kb"] = (double)ResidentKb();
    state.counters["samples"] = (double)samples / (double)state.iterations();
    state.SetLabel(r.name);
}

// The fastest of several repetitions is the figure least disturbed by other
// work on the machine.
double Fastest(const std::vector<double> &v)
{
    double best = v.empty() ? 0.0 : v[0];
    for (double x : v)
        best = x < best ? x : best;
    return best;
}

// Each file: the raw read first (it also warms the page cache), then the layer.
BENCHMARK(RawRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(ReadEveryChannel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

} // namespace

BENCHMARK_MAIN();
