#include "analysis/run.h"

#include "analysis/countspike.h"
#include "analysis/outputs.h"
#include "analysis/param_table.h"
#include "platform/text.h"

#include <cstring>

DataFileSelection gDataFileSelection;

int RunAnalysisFile(const RunSettings *run, const char *name)
{
    const AnalysisEvents *events = run->events ? run->events : DesktopAnalysisEvents();
    ShowProgressWindow(run->owner, run->progress);
    int analysed = Countspike(run->params, name, run->outputFolder, run->progress, events, run->memory);
    AnalysisResult result = {name, analysed, "", run->owner, run->statusBoxOn};
    if (analysed && run->progress->resultText)
        result.text = run->progress->resultText;
    // A failed file's progress window goes before its box, an analysed file's after.
    if (!analysed)
        DestroyProgressWindow(run->progress);
    if (events->result)
        events->result(events->context, &result);
    if (analysed)
        DestroyProgressWindow(run->progress);
    return analysed;
}

int RunAnalysisList(const RunSettings *run, const char *const *names, int count, int *failedFiles)
{
    int result = 0;
    int failed = 0;
    OutputsMemory memory = {};
    RunSettings each = *run;
    each.memory = &memory;
    for (int i = 0; i < count; ++i) {
        result = RunAnalysisFile(&each, names[i]);
        failed += !result;
    }
    OutputsMemoryFree(&memory);
    run->progress->window = nullptr;
    if (failedFiles)
        *failedFiles = failed;
    return result;
}

int RunAnalysisSelection(const RunSettings *run, const DataFileSelection *selection)
{
    if (selection->buffer[0] == '\0')
        return 0;
    if (selection->singleFile) {
        const char *name = selection->fileTitle;
        return RunAnalysisList(run, &name, 1, nullptr);
    }
    // Folder, NUL, names each ending in NUL, a final NUL; the buffer's last byte
    // bounds the walk even when a damaged list lacks its final NUL.
    const char *end = selection->buffer + DATA_SELECTION_SIZE;
    const char *entry = selection->buffer + strnlen(selection->buffer, DATA_SELECTION_SIZE) + 1;
    int result = 0;
    OutputsMemory memory = {};
    RunSettings each = *run;
    each.memory = &memory;
    while (entry < end && *entry) {
        size_t length = strnlen(entry, (size_t)(end - entry));
        if (entry + length >= end)
            break;
        result = RunAnalysisFile(&each, entry);
        entry += length + 1;
    }
    OutputsMemoryFree(&memory);
    run->progress->window = nullptr;
    return result;
}

int RunAnalysis(PfWindow owner)
{
    RunSettings run = {owner, gAnalysisDialog.statusBoxOn, &gSpikeParams, &gProgressInfo, nullptr};
    return RunAnalysisSelection(&run, &gDataFileSelection);
}
