#include "analysis/param_table.h"

#include "platform/text.h"

// The analysis dialog's table: program-wide, as long as the program runs.
static AnalysisTable gAnalysisTable;

static const char *const PAGE_NAMES[MAX_PAGES] = {"Main", "Intracellular", "Output",
                                                  "Extracellular", "", ""};

struct RowWriter {
    ParamItem *items;
    int count;
};

static void AddRow(RowWriter *w, void *value, const char *letters, uint32_t flags,
                   const char *label, double lower = 0, double upper = 0)
{
    if (w->count >= ANALYSIS_TABLE_CAPACITY) {
        ShowErrorBox("Not enough room for dialog menu items");
        ++w->count;
        return;
    }
    w->items[w->count++] = ParamItem{value, letters, flags, label, upper, lower, 0};
}

static void AddRows(RowWriter *w, SpikeParams *p)
{
    const uint32_t B = PARAM_BOUNDED, END = PARAM_PAGE_END;
    AddRow(w, &p->detectionMethod, "TR", PARAM_CHOICE, "Detection method:Threshold,RMS noise");
    AddRow(w, &p->polarity, "PN", PARAM_CHOICE, "Spike Polarity:Positive,Negative");
    AddRow(w, &p->firstChannel, nullptr, PARAM_INT | B, "First Channel (0-15)", 0, 15);
    AddRow(w, &p->lastChannel, nullptr, PARAM_INT | B, "Last Channel (0-15)", 0, 15);
    AddRow(w, &p->countOnsetMs, nullptr, PARAM_REAL | B, "Onset of spike counting (ms)", 0,
           100000);
    AddRow(w, &p->maxSpikeDurationMs, nullptr, PARAM_REAL | B, "Max Spike Duration (ms)", 0, 50);
    AddRow(w, &p->gapFreeFrameLength, nullptr, PARAM_INT | B, "Gap Free Frame Length (samples)",
           100, 100000);
    AddRow(w, &p->exportAmplitudes, nullptr, PARAM_YES_NO | END, "Export Amplitudes");

    AddRow(w, &p->stimulusEpoch, "ABCDEFN", PARAM_CHOICE,
           "Stimulus Epoch for counting:A,B,C,D,E,F,None");
    AddRow(w, &p->thresholdMv, nullptr, PARAM_REAL | B, "Spike detection threshold (mV)", -60,
           50);
    AddRow(w, &p->hysteresisMv, nullptr, PARAM_REAL | B, "Detection Hysteresis (mV)", -60, 50);
    AddRow(w, &p->stimuliOutput, nullptr, PARAM_YES_NO, "Stimuli Output (pA)");
    AddRow(w, &p->episodeTimes, nullptr, PARAM_YES_NO, "Episode Times (s)");
    AddRow(w, &p->doFrequencies, nullptr, PARAM_YES_NO, "Do Frequencies");
    AddRow(w, &p->intervalToMeasure, nullptr, PARAM_INT, "Interval to Measure");
    AddRow(w, &p->doRasters, nullptr, PARAM_YES_NO, "Do Rasters");
    AddRow(w, &p->rasterOffset, nullptr, PARAM_REAL | END, "Vertical offset for Rasters");

    AddRow(w, &p->rawDataOutput, nullptr, PARAM_YES_NO, "Raw Data Output (U)");
    AddRow(w, &p->summaryOutput, nullptr, PARAM_YES_NO, "Summary Output (V)");
    AddRow(w, &p->channelOutputs, nullptr, PARAM_YES_NO, "Individual Channel Outputs (X)");
    AddRow(w, &p->tagfileOutput, nullptr, PARAM_YES_NO, "Tagfile Output (M)");
    AddRow(w, &p->ratemeterOutput, nullptr, PARAM_YES_NO, "Parameters for Ratemeter (N)");
    AddRow(w, &p->minutesAfterTag, nullptr, PARAM_REAL, "Minutes After Tag in Group");
    AddRow(w, &p->minutesPerGroup, nullptr, PARAM_REAL, "Minutes per group");
    AddRow(w, &p->newOutputNameFormat, nullptr, PARAM_YES_NO | END, "New Output Name Format");

    AddRow(w, &p->descendingSlopeFactor, nullptr, PARAM_REAL, "Amount descending slope > noise");
    AddRow(w, &p->ascendingSlopeFactor, nullptr, PARAM_REAL, "Amount ascending slope > noise");
    AddRow(w, &p->lastSpikeInSummary, nullptr, PARAM_YES_NO, "Last Spike in summary");
    AddRow(w, &p->lastBurstInSummary, nullptr, PARAM_YES_NO, "Last Burst in summary");
    AddRow(w, &p->spikesPerBurst, nullptr, PARAM_INT, "# spikes/burst");
    AddRow(w, &p->burstWindowMs, nullptr, PARAM_REAL, "Burst Window (ms)");
    AddRow(w, &p->firstNoiseSweep, nullptr, PARAM_INT, "First Noise Sweep");
    AddRow(w, &p->lastNoiseSweep, nullptr, PARAM_INT, "Last Noise Sweep");
    AddRow(w, &p->noiseUsePretrigger, nullptr, PARAM_YES_NO, "Noise: Use Pretrigger Period");
}

void BuildAnalysisTable(AnalysisTable *table, TabDialogSpec *desc, SpikeParams *params)
{
    RowWriter w{table->items, 0};
    AddRows(&w, params);
    uint32_t stored = w.count < ANALYSIS_TABLE_CAPACITY ? (uint32_t)w.count
                                                        : (uint32_t)ANALYSIS_TABLE_CAPACITY;
    int pages = BuildPageSizes(table->items, stored, table->pageSizes);
    for (int i = 0; i < pages; ++i) {
        TextCopy(table->pageNameText[i], PAGE_NAMES[i]);
        table->pageNames[i] = table->pageNameText[i];
    }
    desc->items = table->items;
    desc->pageSizes = table->pageSizes;
    desc->pageNames = table->pageNames;
}

void RegisterAnalysisParameters(TabDialogSpec *desc, SpikeParams *params)
{
    BuildAnalysisTable(&gAnalysisTable, desc, params);
}
