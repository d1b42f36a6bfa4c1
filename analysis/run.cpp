#include "analysis/run.h"

#include "analysis/countspike.h"
#include "analysis/outputs.h"
#include "analysis/param_table.h"
#include "platform/file.h"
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

// A commit of outputs that an earlier program ended in the middle of is
// completed or undone, and the temporary files of writers that are gone are
// removed, before this run writes beside them; left alone, they would be
// settled by a later run over the outputs this one writes.
static void SettleOutputFolders(const RunSettings *run, const char *const *names, int count)
{
    char folder[PF_PATH_CAP], previous[PF_PATH_CAP] = "";
    for (int i = 0; i < count; ++i) {
        if (run->outputFolder && run->outputFolder[0])
            TextCopy(folder, run->outputFolder);
        else if (!PfFolderOf(names[i], folder, sizeof folder))
            continue;
        if (strcmp(folder, previous) == 0)
            continue;
        PfRecoverGroups(folder, nullptr, nullptr);
        PfRemoveStaleTemps(folder);
        TextCopy(previous, folder);
    }
}

int RunAnalysisList(const RunSettings *run, const char *const *names, int count, int *failedFiles)
{
    SettleOutputFolders(run, names, count);
    int result = 0;
    int failed = 0;
    OutputsInputs inputs = {};
    if (run->inputs)
        OutputsProtectInputs(&inputs, run->inputs, run->inputCount);
    else
        OutputsProtectInputs(&inputs, names, count);
    OutputsMemory memory = {};
    memory.inputs = &inputs;
    RunSettings each = *run;
    each.memory = &memory;
    for (int i = 0; i < count; ++i) {
        result = RunAnalysisFile(&each, names[i]);
        failed += !result;
    }
    OutputsMemoryFree(&memory);
    OutputsInputsFree(&inputs);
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
    // bounds the walk even when a damaged list lacks its final NUL. Each name
    // takes at least two bytes.
    const char *names[DATA_SELECTION_SIZE / 2];
    int count = 0;
    const char *end = selection->buffer + DATA_SELECTION_SIZE;
    const char *entry = selection->buffer + strnlen(selection->buffer, DATA_SELECTION_SIZE) + 1;
    while (entry < end && *entry) {
        size_t length = strnlen(entry, (size_t)(end - entry));
        if (entry + length >= end)
            break;
        names[count++] = entry;
        entry += length + 1;
    }
    return RunAnalysisList(run, names, count, nullptr);
}

int RunAnalysis(PfWindow owner) { return RunAnalysisAmong(owner, nullptr, 0); }

int RunAnalysisAmong(PfWindow owner, const char *const *inputs, int count)
{
    RunSettings run = {owner, gAnalysisDialog.statusBoxOn, &gSpikeParams, &gProgressInfo, nullptr};
    run.inputs = inputs;
    run.inputCount = count;
    return RunAnalysisSelection(&run, &gDataFileSelection);
}
