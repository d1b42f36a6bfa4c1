// Saving the analysis parameters: 34 keys into a settings file, as one batch
// (what WriteParameters does) against 34 separate replacements of the file.
#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/file.h"
#include "platform/profile.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

static std::string BenchFile()
{
    char tmp[4096];
    PfTempFolder(tmp, sizeof tmp);
    // The process id in the name keeps two runs at the same time from writing each other's file;
    // nothing is created here, only the path is built.
    return std::string(tmp) + "/queldo_profile_bench_" + std::to_string(getpid()) + ".ini";
}

// The analysis parameter table at its defaults; desc points into params, so
// the record stays where it was prepared.
struct AnalysisDialog {
    SpikeParams params;
    TabDialogSpec desc;
};

static void PrepareAnalysisDialog(AnalysisDialog *dialog)
{
    SpikeParamsSetDefaults(&dialog->params);
    TabDialogSetDefaults(&dialog->desc);
    // Registered last, since setting the defaults of desc afterwards could overwrite what the
    // registration put there.
    RegisterAnalysisParameters(&dialog->desc, &dialog->params);
}

static void BM_WriteParameters34Keys(benchmark::State &state)
{
    AnalysisDialog dialog;
    PrepareAnalysisDialog(&dialog);
    TabDialogSpec &desc = dialog.desc;
    std::string file = BenchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteParameters("Parameters", &desc, file.c_str()));
    // Google Benchmark may call this function several times while it settles the iteration count,
    // so each call removes its file and the next starts without one.
    PfRemove(file.c_str(), nullptr);
}
BENCHMARK(BM_WriteParameters34Keys)->Unit(benchmark::kMillisecond);

static void BM_Write34KeysOneByOne(benchmark::State &state)
{
    AnalysisDialog dialog;
    PrepareAnalysisDialog(&dialog);
    TabDialogSpec &desc = dialog.desc;
    std::string file = BenchFile();
    char text[PARAM_TEXT_CAP];
    // One iteration covers the whole table, so its time compares directly with one batch write;
    // formatting each value is part of the measured time.
    for (auto _ : state)
        for (int r = 0; r < ANALYSIS_ROW_COUNT; ++r) {
            FormatValue(&desc, text, sizeof text, r);
            PfWriteProfileString("Parameters", desc.items[r].label, text, file.c_str(), nullptr);
        }
    PfRemove(file.c_str(), nullptr);
}
BENCHMARK(BM_Write34KeysOneByOne)->Unit(benchmark::kMillisecond);

static void BM_ReadParameters34Keys(benchmark::State &state)
{
    AnalysisDialog dialog;
    PrepareAnalysisDialog(&dialog);
    TabDialogSpec &desc = dialog.desc;
    std::string file = BenchFile();
    // Written once before the timed loop, so the file holds the keys and only reading is measured.
    // Each read stores into dialog.params through desc.
    WriteParameters("Parameters", &desc, file.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadParameters("Parameters", &desc, file.c_str()));
    PfRemove(file.c_str(), nullptr);
}
// Reported in microseconds, unlike the two write benchmarks: 0.5 ms there would show as 500 us
// here.
BENCHMARK(BM_ReadParameters34Keys)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
