/*
 * Formats and shows the warning box, and keeps the data file's name and the failure text in two
 * static buffers. SetAnalysisFile must come before SetAnalysisFailureDetail, which formats the
 * error with the name stored by then.
 */
#include "analysis/warning.h"

#include "abf/abf.h"
#include "analysis/output_file.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <cstdarg>
#include <cstdio>

static char gAnalysisFile[OUTPUT_PATH_MAX];
static char gFailureDetail[2 * OUTPUT_PATH_MAX];

void ShowAnalysisWarning(const char *format, ...)
{
    char text[3 * OUTPUT_PATH_MAX];   // room for the two names a message may hold
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PfMessageBox(nullptr, text, "Error", PF_BOX_OK | PF_ICON_WARNING);
}

void SetAnalysisFile(const char *fileName)
{
    TextCopy(gAnalysisFile, fileName);
    gFailureDetail[0] = '\0';
}

const char *AnalysisFile() { return gAnalysisFile; }

void SetAnalysisFailureDetail(int error)
{
    // Cleared first, so that error 0 leaves an empty detail and not the previous one.
    gFailureDetail[0] = '\0';
    if (error != 0)
        AbfFormatError(error, gAnalysisFile, gFailureDetail, sizeof gFailureDetail);
}

void SetAnalysisFailureText(const char *text)
{
    TextCopy(gFailureDetail, text);
}

const char *AnalysisFailureDetail() { return gFailureDetail; }
