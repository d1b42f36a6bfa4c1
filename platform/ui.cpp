#include "platform/ui.h"

#include <cstdio>
#include <deque>
#include <string>
#include <unistd.h>

// ---- console ---------------------------------------------------------------

static int gConsoleQuiet = 0;
static int gConsoleProgressShown = 0;

static int ConsoleMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    fprintf(stderr, "%squeldo: %s: %s\n", gConsoleProgressShown ? "\n" : "", caption ? caption : "",
            text ? text : "");
    gConsoleProgressShown = 0;
    // Nobody can answer in batch mode: take the safe answer.
    int buttons = flags & 0x0F;
    if (buttons == PF_BOX_YES_NO)
        return PF_ANSWER_NO;
    return buttons == PF_BOX_OK_CANCEL ? PF_ANSWER_CANCEL : PF_ANSWER_OK;
}

// Batch mode has nobody to hear a beep, whatever its kind.
static void ConsoleBeep(int) {}

static int ConsoleSetClipboardText(const char *) { return 1; }

static int ConsoleShowsProgress()
{
    return !gConsoleQuiet && isatty(fileno(stderr));
}

static void ConsoleProgressOpen(PfWindow, const char *) {}

static void ConsoleProgressUpdate(int percent, const char *, const char *status)
{
    if (!ConsoleShowsProgress())
        return;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    char bar[31];
    int filled = percent * 30 / 100;
    for (int i = 0; i < 30; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    fprintf(stderr, "\r[%s] %3d %% %-40.40s", bar, percent, status ? status : "");
    fflush(stderr);
    gConsoleProgressShown = 1;
}

static void ConsoleProgressClose()
{
    if (gConsoleProgressShown) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
    gConsoleProgressShown = 0;
}

// Batch mode keeps its pictures in files, never on a clipboard.
static int ConsoleSetClipboardPicture(const PfPicture *) { return 1; }

static const PfUiServices kConsoleUi = {
    ConsoleMessageBox,   ConsoleBeep,           ConsoleSetClipboardText,
    ConsoleProgressOpen, ConsoleProgressUpdate, ConsoleProgressClose,
    ConsoleSetClipboardPicture,
};

void PfConsoleSetQuiet(int quiet) { gConsoleQuiet = quiet; }
const PfUiServices *PfConsoleUi() { return &kConsoleUi; }

// ---- table -----------------------------------------------------------------

static const PfUiServices *gUi = &kConsoleUi;

const PfUiServices *PfUi() { return gUi; }

const PfUiServices *PfSetUi(const PfUiServices *services)
{
    const PfUiServices *previous = gUi;
    gUi = services ? services : &kConsoleUi;
    return previous;
}

int PfMessageBox(PfWindow owner, const char *text, const char *caption, int flags)
{
    return gUi->messageBox(owner, text, caption, flags);
}

void PfBeep(int kind) { gUi->beep(kind); }

int PfSetClipboardText(const char *text) { return gUi->setClipboardText(text); }

int PfSetClipboardPicture(const PfPicture *picture) { return gUi->setClipboardPicture(picture); }

// ---- scripted --------------------------------------------------------------

namespace {
struct Script {
    std::deque<int> answers;
    std::string log;
    std::string clipboard;
    std::string pictureEmf, pictureSvg, picturePng;
    bool pictureHasEmf = false, pictureHasSvg = false, pictureHasPng = false;
};
Script &TheScript()
{
    static Script s;
    return s;
}
void Log(const std::string &line) { TheScript().log += line + "\n"; }
const char *Text(const char *s) { return s ? s : ""; }
} // namespace

static int ScriptedMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    Log(std::string("box|") + Text(caption) + "|" + Text(text) + "|" + std::to_string(flags));
    Script &s = TheScript();
    if (s.answers.empty())
        return PF_ANSWER_OK;
    int answer = s.answers.front();
    s.answers.pop_front();
    return answer;
}

static void ScriptedBeep(int kind) { Log("beep|" + std::to_string(kind)); }

static int ScriptedSetClipboardText(const char *text)
{
    Log(std::string("clip|") + Text(text));
    TheScript().clipboard = Text(text);
    return 1;
}

static void ScriptedProgressOpen(PfWindow, const char *heading)
{
    Log(std::string("progress-open|") + Text(heading));
}

static void ScriptedProgressUpdate(int percent, const char *heading, const char *status)
{
    Log("progress|" + std::to_string(percent) + "|" + Text(heading) + "|" + Text(status));
}

static void ScriptedProgressClose() { Log("progress-close"); }

static void KeepBlock(const unsigned char *bytes, size_t size, std::string *kept, bool *has,
                      const char *name, std::string *line)
{
    *has = bytes != nullptr;
    kept->assign(bytes ? reinterpret_cast<const char *>(bytes) : "", bytes ? size : 0);
    if (bytes)
        *line += std::string("|") + name + " " + std::to_string(size);
}

static int ScriptedSetClipboardPicture(const PfPicture *picture)
{
    Script &s = TheScript();
    std::string line = "clip-picture";
    KeepBlock(picture->emf, picture->emfSize, &s.pictureEmf, &s.pictureHasEmf, "emf", &line);
    KeepBlock(picture->svg, picture->svgSize, &s.pictureSvg, &s.pictureHasSvg, "svg", &line);
    KeepBlock(picture->png, picture->pngSize, &s.picturePng, &s.pictureHasPng, "png", &line);
    Log(line);
    return 1;
}

static const PfUiServices kScriptedUi = {
    ScriptedMessageBox,   ScriptedBeep,           ScriptedSetClipboardText,
    ScriptedProgressOpen, ScriptedProgressUpdate, ScriptedProgressClose,
    ScriptedSetClipboardPicture,
};

const PfUiServices *PfScriptedUi() { return &kScriptedUi; }

void PfScriptedReset()
{
    TheScript() = Script();
}

void PfScriptedQueueAnswer(int answer) { TheScript().answers.push_back(answer); }
const char *PfScriptedLog() { return TheScript().log.c_str(); }
const char *PfScriptedClipboard() { return TheScript().clipboard.c_str(); }

PfPicture PfScriptedClipboardPicture()
{
    const Script &s = TheScript();
    auto block = [](const std::string &kept, bool has) {
        return has ? reinterpret_cast<const unsigned char *>(kept.data()) : nullptr;
    };
    return PfPicture{block(s.pictureEmf, s.pictureHasEmf), s.pictureEmf.size(),
                     block(s.pictureSvg, s.pictureHasSvg), s.pictureSvg.size(),
                     block(s.picturePng, s.pictureHasPng), s.picturePng.size()};
}
