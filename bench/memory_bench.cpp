// Peak memory of one analysis at any spike density. The densest case the
// parameters allow: a four-channel gap-free recording of 140 frames of
// 103,224 samples per channel, a noisy flat trace at 0 mV, threshold and
// hysteresis 0 mV, so that a spike starts at almost every other sample. The
// recording (about 110 MiB) is generated once into the temporary folder and
// kept for later runs; the outputs go into a temporary folder and are removed.
//
//   build-release/bench/memory_bench
//
// peak_MiB is the process's peak resident memory while Countspike runs (the
// high-water mark is reset just before it); the target is a peak within
// 64 MiB whatever the density.
#include "bench_support.h"

#include "abf/abf.h"
#include "analysis/analysis.h"
#include "analysis/countspike.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tools/abfgen/abfgen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned FRAME = ABF_MAX_FRAME_SAMPLES;
constexpr unsigned FRAMES = 140;
constexpr int CHANNELS = 4;

const char *RecordingPath()
{
    static char path[300];
    if (path[0] != '\0')
        return path;
    char folder[260];
    PfTempFolder(folder, sizeof folder);
    TextFormat(path, sizeof path, "%s/queldo_bench_dense_4ch.abf", folder);
    if (PfFileExists(path))
        return path;
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = ABF_MODE_GAPFREE;
    gen.synchArray = 0;
    gen.channelCount = CHANNELS;
    for (int i = 0; i < CHANNELS; i++) {
        gen.samplingSequence[i] = i;
        AbfGenSetChannel(&gen, i, "Vm", "mV");
        gen.channels[i].trace = ABFGEN_TRACE_FLAT;
        gen.channels[i].flatLevel = 0.0;
        gen.channels[i].noiseSd = 1.0;
    }
    gen.samplesPerSweep = FRAME;
    gen.sweepCount = FRAMES;
    BenchWriteRecording(&gen, path);
    return path;
}

// The peak resident memory since the last reset, in KiB.
long PeakKb() { return ProcStatusKb("VmHWM"); }

// Starts the peak over from the memory in use now.
void ResetPeak()
{
    FILE *refs = fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr)
        return;
    fputs("5", refs);
    fclose(refs);
}

void DenseGapFreeAnalysis(benchmark::State &state)
{
    const char *path = RecordingPath();
    char folder[260], out[300];
    PfTempFolder(folder, sizeof folder);
    TextFormat(out, sizeof out, "%s/queldo_bench_dense_out", folder);
    PfCreateFolder(out, nullptr);
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    params.thresholdMv = 0;
    params.hysteresisMv = 0;
    params.gapFreeFrameLength = 200000;   // the largest frame the reader cuts
    params.countOnsetMs = 0;
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    PfConsoleSetQuiet(1);
    long peak = 0;
    int result = 0;
    for (auto _ : state) {
        ResetPeak();
        result = Countspike(&params, path, out, &progress);
        peak = PeakKb();
    }
    std::string prefix = std::string(out) + "/queldo_bench_dense_4ch";
    for (const char *suffix : {"V.prn", "XA.prn", "XB.prn", "XC.prn", "XD.prn", "B.prn"})
        PfRemove((prefix + suffix).c_str(), nullptr);
    state.counters["analysed"] = result;
    state.counters["peak_MiB"] = (double)peak / 1024.0;
    state.counters["recording_MiB"] = (double)FRAME * FRAMES * CHANNELS * 2 / (1024.0 * 1024.0);
}

BENCHMARK(DenseGapFreeAnalysis)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
