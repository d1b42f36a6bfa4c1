#include "analysis/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void ProgressInfoSetDefaults(ProgressInfo *info)
{
    memset(info, 0, sizeof *info);
    info->fontHeight = 16;
    info->showHeading = 1;
    info->showStatus = 0;
    info->showCancel = 1;
    info->dialogX = 15;
    info->dialogY = 15;
    info->dialogWidth = 220;
    info->dialogHeight = 70;
    info->barMargin = 0.1f;
    info->barTop = 0.5f;
    info->fontName = "MS Sans Serif";
    info->fillColor = 0x0000FF00;
    info->emptyColor = 0x00FFFFFF;
}

static ProgressInfo StartValues()
{
    ProgressInfo info;
    ProgressInfoSetDefaults(&info);
    return info;
}

ProgressInfo gProgressInfo = StartValues();

static const char *ShownText(int shown, const char *text)
{
    return shown && text ? text : "";
}

void ShowProgressWindow(PfWindow owner, ProgressInfo *info)
{
    if (!info->windowOpen)
        PfUi()->progressOpen(owner, ShownText(info->showHeading, info->headingText));
    info->percent = 1;
    info->windowOpen = 1;
}

void UpdateProgress(ProgressInfo *info)
{
    if (!info->windowOpen)
        return;
    PfUi()->progressUpdate(info->percent, ShownText(info->showHeading, info->headingText),
                           ShownText(info->showStatus, info->statusText));
}

void ReportProgress(ProgressInfo *info, int sweep, int sweepCount, const char *format, ...)
{
    // The window keeps only the pointer: the text must outlive this call.
    static char status[100];
    info->percent = sweepCount > 0 ? (int)((double)sweep * 100 / sweepCount + 0.9) : 100;
    va_list args;
    va_start(args, format);
    if (vsnprintf(status, sizeof status, format, args) < 0)
        status[0] = '\0';
    va_end(args);
    info->statusText = status;
    UpdateProgress(info);
}

void DestroyProgressWindow(ProgressInfo *info)
{
    if (info->windowOpen)
        PfUi()->progressClose();
    info->windowOpen = 0;
    info->window = nullptr;
}
