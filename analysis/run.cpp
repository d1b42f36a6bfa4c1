#include "analysis/run.h"

#include "analysis/countspike.h"
#include "analysis/outputs.h"
#include "platform/text.h"

#include <cstring>

DataFileSelection gDataFileSelection;
static const int *gStatusBoxOn = nullptr;

void RunAnalysisUseStatusPreference(const int *statusBoxOn) { gStatusBoxOn = statusBoxOn; }

// The clipboard takes a copy of at most 4095 characters of the result text;
// a clipboard that refuses it is not an error of the analysis.
static void PutResultOnClipboard(const char *resultText)
{
    char block[RESULT_CLIPBOARD_SIZE];
    TextCopy(block, sizeof block, resultText);
    PfSetClipboardText(block);
}

int RunAnalysisFile(const RunSettings *run, const char *name)
{
    ShowProgressWindow(run->owner, run->progress);
    int result = Countspike(run->params, name, run->outputFolder, run->progress);
    if (!result) {
        DestroyProgressWindow(run->progress);
        PfMessageBox(run->owner, "Error in Countspike", "Error", PF_BOX_OK);
        return 0;
    }
    const char *resultText = run->progress->resultText ? run->progress->resultText : "";
    PutResultOnClipboard(resultText);
    if (run->statusBoxOn)
        PfMessageBox(run->owner, resultText, "Spike Detector", PF_BOX_OK);
    DestroyProgressWindow(run->progress);
    return 1;
}

int RunAnalysisList(const RunSettings *run, const char *const *names, int count, int *failedFiles)
{
    int result = 0;
    int failed = 0;
    OutputsBeginRun();
    for (int i = 0; i < count; ++i) {
        result = RunAnalysisFile(run, names[i]);
        failed += !result;
    }
    OutputsEndRun();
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
    OutputsBeginRun();
    while (entry < end && *entry) {
        size_t length = strnlen(entry, (size_t)(end - entry));
        if (entry + length >= end)
            break;
        result = RunAnalysisFile(run, entry);
        entry += length + 1;
    }
    OutputsEndRun();
    run->progress->window = nullptr;
    return result;
}

int RunAnalysis(PfWindow owner)
{
    RunSettings run = {owner, gStatusBoxOn ? *gStatusBoxOn : 1, &gSpikeParams, &gProgressInfo, nullptr};
    return RunAnalysisSelection(&run, &gDataFileSelection);
}
