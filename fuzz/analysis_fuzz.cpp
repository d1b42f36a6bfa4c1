// Fuzz target for the whole analysis of one data file: the fuzzer's bytes are
// a data file, analysed by Countspike with every output on into a scratch
// folder, the f/I graph written as a plot file. Only crashes, hangs, leaks and
// sanitizer reports count; refusing a damaged file is the expected answer to
// most inputs. A few bits of the input's size pick the detection method, the
// polarity and the counting window (onset or epoch B), so that one corpus
// reaches the paths of each.
#include "analysis/countspike.h"
#include "analysis/events.h"
#include "analysis/params.h"
#include "analysis/progress.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "plot/graph.h"
#include "plot/output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {

char folder[4096];
char dataPath[4200];
char plotPath[4200];

// Removes every file the analysis left in the scratch folder (it makes no
// folders), and the folder itself when asked.
void EmptyFolder(int removeFolder)
{
    DIR *dir = opendir(folder);
    if (dir != nullptr) {
        char path[8400];
        while (dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            TextFormat(path, sizeof path, "%s/%s", folder, entry->d_name);
            unlink(path);
        }
        closedir(dir);
    }
    if (removeFolder)
        rmdir(folder);
}

void RemoveFolder()
{
    EmptyFolder(1);
}

// One scratch folder per process, holding the input and every output.
int SetUpFolder()
{
    if (folder[0])
        return 1;
    char temp[4000];
    PfTempFolder(temp, sizeof temp);
    TextFormat(folder, sizeof folder, "%s/queldo_analysis_fuzz_%ld", temp, (long)getpid());
    if (!PfCreateFolder(folder, nullptr)) {
        folder[0] = '\0';
        return 0;
    }
    TextFormat(dataPath, sizeof dataPath, "%s/input.abf", folder);
    TextFormat(plotPath, sizeof plotPath, "%s/graph.txt", folder);
    std::atexit(RemoveFolder);
    return 1;
}

int WriteInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(dataPath, "wb");
    if (!f)
        return 0;
    int ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Nobody is told of warnings or progress: a line per input would drown the
// fuzzer's own output. The f/I graph goes to a plot file.
int32_t WritePlotFile(void *, PlotGraph *graph, int32_t)
{
    PlotWriteFileTo(graph, plotPath);
    return 0;
}

// Every candidate not counted is read, so that a report pointing outside
// its sweep shows.
volatile long gTouched;
void ReadRejected(void *, const AnalysedSweep *sweep)
{
    const SpikeRejections *r = sweep->rejected;
    for (int k = 0; r && k < r->count; ++k)
        gTouched = gTouched + sweep->samples[r->items[k].start] + sweep->samples[r->items[k].end] +
                   sweep->samples[r->items[k].peakAt];
}

void ReadFileEnd(void *, const AnalysisFileEnd *end)
{
    for (int i = 0; i < end->noteCount; ++i)
        gTouched = gTouched + (long)strlen(end->notes[i]);
}

// Half the inputs are analysed as batch mode does: with what was not
// counted, the stimulus of each sweep and the file's notes.
const AnalysisEvents *SilentEvents(size_t size)
{
    static AnalysisEvents events{};
    events.showGraph = WritePlotFile;
    events.explainMisses = (size & 8) != 0;
    events.sweep = events.explainMisses ? ReadRejected : nullptr;
    events.sweepSamples = events.explainMisses;
    events.fileEnd = events.explainMisses ? ReadFileEnd : nullptr;
    return &events;
}

void EveryOutput(SpikeParams *p, size_t size)
{
    SpikeParamsSetDefaults(p);
    p->exportAmplitudes = 'Y';
    p->doRasters = 'Y';
    p->doFrequencies = 'Y';
    p->rawDataOutput = 'Y';
    p->stimuliOutput = 'Y';
    p->tagfileOutput = 'Y';
    p->ratemeterOutput = 'Y';
    p->summaryOutput = 'Y';
    p->channelOutputs = 'Y';
    p->lastBurstInSummary = 'Y';
    p->lastSpikeInSummary = 'Y';
    p->episodeTimes = 'Y';
    p->countOnsetMs = 0;
    p->detectionMethod = (size & 1) ? 'R' : 'T';
    p->polarity = (size & 2) ? 'N' : 'P';
    p->stimulusEpoch = (size & 4) ? 'B' : 'N';
    // Frames of a few thousand samples keep a long gap-free input quick
    // while still cutting it into several frames.
    p->gapFreeFrameLength = 4096;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!SetUpFolder() || !WriteInput(data, size))
        return 0;
    SpikeParams params;
    EveryOutput(&params, size);
    // Starting the row writer's thread costs more than analysing most inputs
    // (about four times the processor time under the sanitizers), so one
    // input in sixteen runs with the program's threads, the row writer's
    // included (a recording this small would write its rows itself), and the
    // rest on this one.
    int threaded = (size & 0xF0) == 0xF0;
    PfWorkerLimitThreads(threaded ? -1 : 0);
    CountspikeRowWriterForEveryFile(threaded);
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    Countspike(&params, dataPath, folder, &progress, SilentEvents(size));
    EmptyFolder(0);
    return 0;
}
