/*
 * Lays out the analysis parameters as table rows, each tying the address of a SpikeParams field to
 * a dialog label, an input kind and limits, so that an edit through the table lands straight in
 * the parameter record. BuildAnalysisTable drives the work: AddRows appends the rows in display
 * order, BuildPageSizes cuts them into pages, and the description receives pointers to the
 * results. Since only pointers are handed over, both the table and the parameter record must
 * outlive the description. FindAnalysisRow goes the other way, from a name to a row index.
 */
#include "analysis/param_table.h"

#include "platform/text.h"

#include <strings.h>

TabDialogSpec gAnalysisDialog;

// The analysis dialog's table: program-wide, as long as the program runs.
static AnalysisTable gAnalysisTable;

// Indexed by page, so the order must follow the PARAM_PAGE_END marks in AddRows; the table's four
// pages leave the empty names unused.
static const char *const PAGE_NAMES[MAX_PAGES] = {"Main", "Intracellular", "Output",
                                                  "Extracellular", "", ""};

struct RowWriter {
    AnalysisTable *table;
    // Refused rows count too: 60 rows offered to 58 places leave 60 here, so it must be clamped
    // before it serves as a row count.
    int count;
};

static void AddRow(RowWriter *w, void *value, const char *fieldName, const char *letters,
                   uint32_t flags, const char *label, double lower = 0, double upper = 0)
{
    if (w->count >= ANALYSIS_TABLE_CAPACITY) {
        ShowErrorBox("Not enough room for dialog menu items");
        ++w->count;
        return;
    }
    w->table->fieldNames[w->count] = fieldName;
    // ParamItem takes the upper limit before the lower, the reverse of this function's parameters.
    w->table->items[w->count++] = ParamItem{value, letters, flags, label, upper, lower, 0};
}

// A row's storage and the name of its SpikeParams field, from one spelling,
// so that the two cannot drift apart.
#define FIELD(name) &p->name, #name

// Letters and choices pair up by position: in "TR" with "Threshold,RMS noise", 'R' belongs to the
// second choice, so both strings must change together. A page runs up to and including a row
// marked END; the marks on rows 8, 17 and 25 give pages of 8, 9 and 8 rows, and the 9 rows after
// them form the last page without a mark.
static void AddRows(RowWriter *w, SpikeParams *p)
{
    const uint32_t B = PARAM_BOUNDED, END = PARAM_PAGE_END;
    AddRow(w, FIELD(detectionMethod), "TR", PARAM_CHOICE, "Detection method:Threshold,RMS noise");
    AddRow(w, FIELD(polarity), "PN", PARAM_CHOICE, "Spike Polarity:Positive,Negative");
    AddRow(w, FIELD(firstChannel), nullptr, PARAM_INT | B, "First Channel (0-15)", 0, 15);
    AddRow(w, FIELD(lastChannel), nullptr, PARAM_INT | B, "Last Channel (0-15)", 0, 15);
    AddRow(w, FIELD(countOnsetMs), nullptr, PARAM_REAL | B, "Onset of spike counting (ms)", 0,
           100000);
    AddRow(w, FIELD(maxSpikeDurationMs), nullptr, PARAM_REAL | B, "Max Spike Duration (ms)", 0, 50);
    AddRow(w, FIELD(gapFreeFrameLength), nullptr, PARAM_INT | B, "Gap Free Frame Length (samples)",
           100, 100000);
    AddRow(w, FIELD(exportAmplitudes), nullptr, PARAM_YES_NO | END, "Export Amplitudes");

    AddRow(w, FIELD(stimulusEpoch), "ABCDEFN", PARAM_CHOICE,
           "Stimulus Epoch for counting:A,B,C,D,E,F,None");
    AddRow(w, FIELD(thresholdMv), nullptr, PARAM_REAL | B, "Spike detection threshold (mV)", -60,
           50);
    AddRow(w, FIELD(hysteresisMv), nullptr, PARAM_REAL | B, "Detection Hysteresis (mV)", -60, 50);
    AddRow(w, FIELD(stimuliOutput), nullptr, PARAM_YES_NO, "Stimuli Output (pA)");
    AddRow(w, FIELD(episodeTimes), nullptr, PARAM_YES_NO, "Episode Times (s)");
    AddRow(w, FIELD(doFrequencies), nullptr, PARAM_YES_NO, "Do Frequencies");
    AddRow(w, FIELD(intervalToMeasure), nullptr, PARAM_INT, "Interval to Measure");
    AddRow(w, FIELD(doRasters), nullptr, PARAM_YES_NO, "Do Rasters");
    AddRow(w, FIELD(rasterOffset), nullptr, PARAM_REAL | END, "Vertical offset for Rasters");

    AddRow(w, FIELD(rawDataOutput), nullptr, PARAM_YES_NO, "Raw Data Output (U)");
    AddRow(w, FIELD(summaryOutput), nullptr, PARAM_YES_NO, "Summary Output (V)");
    AddRow(w, FIELD(channelOutputs), nullptr, PARAM_YES_NO, "Individual Channel Outputs (X)");
    AddRow(w, FIELD(tagfileOutput), nullptr, PARAM_YES_NO, "Tagfile Output (M)");
    AddRow(w, FIELD(ratemeterOutput), nullptr, PARAM_YES_NO, "Parameters for Ratemeter (N)");
    AddRow(w, FIELD(minutesAfterTag), nullptr, PARAM_REAL, "Minutes After Tag in Group");
    AddRow(w, FIELD(minutesPerGroup), nullptr, PARAM_REAL, "Minutes per group");
    AddRow(w, FIELD(newOutputNameFormat), nullptr, PARAM_YES_NO | END, "New Output Name Format");

    AddRow(w, FIELD(descendingSlopeFactor), nullptr, PARAM_REAL, "Amount descending slope > noise");
    AddRow(w, FIELD(ascendingSlopeFactor), nullptr, PARAM_REAL, "Amount ascending slope > noise");
    AddRow(w, FIELD(lastSpikeInSummary), nullptr, PARAM_YES_NO, "Last Spike in summary");
    AddRow(w, FIELD(lastBurstInSummary), nullptr, PARAM_YES_NO, "Last Burst in summary");
    AddRow(w, FIELD(spikesPerBurst), nullptr, PARAM_INT, "# spikes/burst");
    AddRow(w, FIELD(burstWindowMs), nullptr, PARAM_REAL, "Burst Window (ms)");
    AddRow(w, FIELD(firstNoiseSweep), nullptr, PARAM_INT, "First Noise Sweep");
    AddRow(w, FIELD(lastNoiseSweep), nullptr, PARAM_INT, "Last Noise Sweep");
    AddRow(w, FIELD(noiseUsePretrigger), nullptr, PARAM_YES_NO, "Noise: Use Pretrigger Period");
}

#undef FIELD

void BuildAnalysisTable(AnalysisTable *table, TabDialogSpec *desc, SpikeParams *params)
{
    RowWriter w{table, 0};
    AddRows(&w, params);
    uint32_t stored = w.count < ANALYSIS_TABLE_CAPACITY ? (uint32_t)w.count
                                                        : (uint32_t)ANALYSIS_TABLE_CAPACITY;
    int pages = BuildPageSizes(table->items, stored, table->pageSizes);
    for (int i = 0; i < pages; ++i) {
        // The description wants writable char pointers, so the names are copied instead of
        // pointing at string literals.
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

// Every field name is tried before any label, so a key that matches one row's field and another
// row's label finds the field. Key must not be null, as strcasecmp reads it.
int FindAnalysisRow(const AnalysisTable *table, const TabDialogSpec *desc, const char *key)
{
    int rows = (int)TableRowCount(desc);
    for (int r = 0; r < rows && r < ANALYSIS_TABLE_CAPACITY; ++r)
        if (table->fieldNames[r] && strcasecmp(table->fieldNames[r], key) == 0)
            return r;
    return FindParameterRow(desc, key);
}
