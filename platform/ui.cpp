#include "platform/ui.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

// ---- console ---------------------------------------------------------------

static int gConsoleQuiet = 0;
// Set while a bar stands on the terminal line without a line break after it. A message box then
// starts a new line, and closing the progress knows there is something to erase.
static int gConsoleProgressShown = 0;

static int ConsoleMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    fprintf(stderr, "%squeldo: %s: %s\n", gConsoleProgressShown ? "\n" : "", caption ? caption : "",
            text ? text : "");
    gConsoleProgressShown = 0;
    // Nobody can answer in batch mode: take the safe answer.
    int buttons = flags & 0x0F;
    // The low four bits hold the button set and the rest the icon: 0x34 (yes/no with the warning
    // icon) leaves 0x04, so the answer is no.
    if (buttons == PF_BOX_YES_NO)
        return PF_ANSWER_NO;
    return buttons == PF_BOX_OK_CANCEL ? PF_ANSWER_CANCEL : PF_ANSWER_OK;
}

// Batch mode has nobody to hear a beep, whatever its kind.
static void ConsoleBeep(int) {}

// Reports success although nothing is kept, so a batch run does not see a failed copy.
static int ConsoleSetClipboardText(const char *) { return 1; }

static int ConsoleShowsProgress()
{
    // Asked at each update. The terminal test keeps carriage returns and bars out of a redirected
    // error stream.
    return !gConsoleQuiet && isatty(fileno(stderr));
}

static void ConsoleProgressOpen(PfWindow, const char *) {}

static void ConsoleProgressUpdate(int percent, const char *, const char *status)
{
    if (!ConsoleShowsProgress())
        return;
    if (percent < 0)
        percent = 0;
    // The clamp keeps the printed number within its three columns, so the line keeps its width.
    if (percent > 100)
        percent = 100;
    char bar[31];
    // Integer division rounds down: 50 gives 15 marks and 99 gives 29, so the bar is full only at
    // 100.
    int filled = percent * 30 / 100;
    for (int i = 0; i < 30; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    // The carriage return redraws over the previous bar. The status is padded and cut to 40 bytes,
    // so a shorter one covers all of a longer one before it.
    fprintf(stderr, "\r[%s] %3d %% %-40.40s", bar, percent, status ? status : "");
    fflush(stderr);
    gConsoleProgressShown = 1;
}

static void ConsoleProgressClose()
{
    if (gConsoleProgressShown) {
        // Returns to the start of the line and clears it to its end with a terminal escape
        // sequence. This is sent only after a bar was drawn, hence only to a terminal.
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
    gConsoleProgressShown = 0;
}

// Batch mode keeps its pictures in files, never on a clipboard.
static int ConsoleSetClipboardPicture(const PfPicture *) { return 1; }

// Nobody can choose a file or a menu item in batch mode.
static int ConsoleFileDialog(PfFileDialog *dialog)
{
    if (dialog->file && dialog->fileCap)
        dialog->file[0] = '\0';
    return 0;
}

static int ConsolePopupMenu(PfWindow, PfMenuRecord *, int, int) { return 0; }

static const PfUiServices CONSOLE_UI = {
    ConsoleMessageBox,   ConsoleBeep,           ConsoleSetClipboardText,
    ConsoleProgressOpen, ConsoleProgressUpdate, ConsoleProgressClose,
    ConsoleSetClipboardPicture,
    ConsoleFileDialog, ConsoleFileDialog, ConsolePopupMenu, ConsoleFileDialog,
};

void PfConsoleSetQuiet(int quiet) { gConsoleQuiet = quiet; }
const PfUiServices *PfConsoleUi() { return &CONSOLE_UI; }

// ---- table -----------------------------------------------------------------

static const PfUiServices *gUi = &CONSOLE_UI;

const PfUiServices *PfUi() { return gUi; }

const PfUiServices *PfSetUi(const PfUiServices *services)
{
    const PfUiServices *previous = gUi;
    // The pointer is kept, not the table's contents, so services must outlive its use. Null falls
    // back to the console table, which keeps gUi non-null for the unchecked calls below.
    gUi = services ? services : &CONSOLE_UI;
    return previous;
}

int PfMessageBox(PfWindow owner, const char *text, const char *caption, int flags)
{
    return gUi->messageBox(owner, text, caption, flags);
}

void PfBeep(int kind) { gUi->beep(kind); }

int PfSetClipboardText(const char *text) { return gUi->setClipboardText(text); }
int PfOpenFileDialog(PfFileDialog *dialog) { return gUi->openFileDialog(dialog); }
int PfSaveFileDialog(PfFileDialog *dialog) { return gUi->saveFileDialog(dialog); }
int PfPrintToFileDialog(PfFileDialog *dialog) { return gUi->printToFileDialog(dialog); }

static const char *LastSeparator(const char *path)
{
    const char *last = strrchr(path, '/');
    return last ? last : nullptr;
}

// Puts the outputs in the state of a cancelled dialog. It returns 0 so that callers can return its
// result directly.
static int FailSelection(PfFileDialog *d)
{
    if (d->file && d->fileCap)
        d->file[0] = '\0';
    if (d->fileTitle && d->fileTitleCap)
        d->fileTitle[0] = '\0';
    d->fileOffset = 0;
    d->extensionOffset = 0;
    return 0;
}

static int FillOneFile(PfFileDialog *d, const char *path)
{
    // TextCopy returns the full length, so a result of fileCap or more means a cut path. That
    // could name another file, so the selection is dropped.
    if (TextCopy(d->file, d->fileCap, path) >= d->fileCap)
        return FailSelection(d);
    // Searched in the copy, because the offsets count from the start of d->file. For
    // "/data/run.csv" the name starts at 6 and the extension at 10.
    const char *slash = LastSeparator(d->file);
    const char *name = slash ? slash + 1 : d->file;
    d->fileOffset = (int)(name - d->file);
    // Searching from the name on ignores dots in folder names: "/a.b/run" has no extension and
    // gets offset 8, its length.
    const char *dot = strrchr(name, '.');
    // A name without extension points at its terminator, as the format does.
    d->extensionOffset = dot ? (int)(dot + 1 - d->file) : (int)strlen(d->file);
    if (d->fileTitle && d->fileTitleCap)
        TextCopy(d->fileTitle, d->fileTitleCap, name);
    return 1;
}

int PfFillFileSelection(PfFileDialog *d, const char *const *paths, int count)
{
    if (count <= 0 || d->file == nullptr || d->fileCap == 0)
        return FailSelection(d);
    if (count == 1)
        return FillOneFile(d, paths[0]);
    const char *slash = LastSeparator(paths[0]);
    size_t folderLength = slash ? (size_t)(slash - paths[0]) : 0;
    // The folder is stored without its closing slash, except for the root: for "/x" the length is
    // 0, and one character is kept to give "/".
    std::string list(paths[0], folderLength == 0 && slash ? 1 : folderLength);
    list += '\0';
    for (int i = 0; i < count; ++i) {
        const char *s = LastSeparator(paths[i]);
        size_t length = s ? (size_t)(s - paths[i]) : 0;
        // Both length and text must agree. The prefix alone would accept "/ab/y" as lying in "/a".
        if (length != folderLength || strncmp(paths[i], paths[0], folderLength) != 0)
            return FailSelection(d);
        list += s ? s + 1 : paths[i];
        list += '\0';
    }
    list += '\0';
    // The size counts every NUL: "/a/x" and "/a/y" give "/a", "x" and "y" with one each plus the
    // closing one, 8 bytes in all. The first name is then at offset 3.
    if (list.size() > d->fileCap)
        return FailSelection(d);
    // The list contains NULs, so a text copy would stop after the folder.
    memcpy(d->file, list.data(), list.size());
    d->fileOffset = (int)strlen(d->file) + 1;
    d->extensionOffset = 0;
    if (d->fileTitle && d->fileTitleCap)
        d->fileTitle[0] = '\0';
    return 1;
}

int PfSetClipboardPicture(const PfPicture *picture) { return gUi->setClipboardPicture(picture); }

// ---- scripted --------------------------------------------------------------

namespace {
// The has flags tell a format that was not given from one given with size 0; the kept string is
// empty in both cases.
struct Script {
    std::deque<int> answers;
    std::deque<std::vector<std::string>> files;
    std::deque<int> menus;
    std::string log;
    std::string clipboard;
    std::string pictureEmf, pictureSvg, picturePng;
    bool pictureHasEmf = false, pictureHasSvg = false, pictureHasPng = false;
};
// Kept outside Script, so PfScriptedReset clears the log in memory but leaves the file open and in
// use.
FILE *gLogFile = nullptr;
Script &TheScript()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static Script s;
    return s;
}
void Log(const std::string &line)
{
    TheScript().log += line + "\n";
    if (gLogFile) {
        fprintf(gLogFile, "%s\n", line.c_str());
        // Flushed line by line, so the file holds what was logged even if the program ends
        // abruptly.
        fflush(gLogFile);
    }
}
const char *Text(const char *s) { return s ? s : ""; }
} // namespace

static int ScriptedMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    Log(std::string("box|") + Text(caption) + "|" + Text(text) + "|" + std::to_string(flags));
    Script &s = TheScript();
    if (s.answers.empty())
        return PF_ANSWER_OK;
    // The answer is not checked against the buttons in flags; the script has to name one that the
    // box offers.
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
    // Copied by size rather than as text, since picture data may contain zero bytes. A null block
    // clears what an earlier picture left in that format.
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

static int ScriptedFileDialog(const char *kind, PfFileDialog *dialog)
{
    Log(std::string(kind) + "|" + Text(dialog->initialFolder));
    Script &s = TheScript();
    if (s.files.empty())
        return FailSelection(dialog);
    // Copied out before the queue drops it, because paths points into these strings until the
    // selection is filled. An empty list gives count 0, which acts as a cancelled dialog.
    std::vector<std::string> chosen = s.files.front();
    s.files.pop_front();
    std::vector<const char *> paths;
    for (const std::string &p : chosen)
        paths.push_back(p.c_str());
    return PfFillFileSelection(dialog, paths.data(), (int)paths.size());
}

static int ScriptedOpenFile(PfFileDialog *dialog) { return ScriptedFileDialog("open", dialog); }
static int ScriptedSaveFile(PfFileDialog *dialog) { return ScriptedFileDialog("save", dialog); }
static int ScriptedPrintToFile(PfFileDialog *dialog) { return ScriptedFileDialog("print", dialog); }

static int ScriptedPopupMenu(PfWindow, PfMenuRecord *, int, int)
{
    Script &s = TheScript();
    int command = 0;
    if (!s.menus.empty()) {
        command = s.menus.front();
        s.menus.pop_front();
    }
    Log("popup|" + std::to_string(command));
    return command;
}

static const PfUiServices SCRIPTED_UI = {
    ScriptedMessageBox,   ScriptedBeep,           ScriptedSetClipboardText,
    ScriptedProgressOpen, ScriptedProgressUpdate, ScriptedProgressClose,
    ScriptedSetClipboardPicture,
    ScriptedOpenFile, ScriptedSaveFile, ScriptedPopupMenu, ScriptedPrintToFile,
};

const PfUiServices *PfScriptedUi() { return &SCRIPTED_UI; }

void PfScriptedReset()
{
    // Also drops unused answers and frees the texts behind pointers handed out earlier by the log
    // and clipboard functions.
    TheScript() = Script();
}

void PfScriptedQueueAnswer(int answer) { TheScript().answers.push_back(answer); }

void PfScriptedQueueFiles(const char *const *paths, int count)
{
    std::vector<std::string> chosen;
    for (int i = 0; i < count; ++i)
        chosen.push_back(paths[i]);
    TheScript().files.push_back(chosen);
}

void PfScriptedQueueMenu(int command) { TheScript().menus.push_back(command); }

static int ParseBoxAnswer(const std::string &word, int *answer)
{
    static const struct {
        const char *word;
        int answer;
    } WORDS[] = {{"ok", PF_ANSWER_OK}, {"cancel", PF_ANSWER_CANCEL}, {"yes", PF_ANSWER_YES}, {"no", PF_ANSWER_NO}};
    for (const auto &w : WORDS) {
        if (word == w.word) {
            *answer = w.answer;
            return 1;
        }
    }
    char *end = nullptr;
    long value = strtol(word.c_str(), &end, 10);
    // Accepts whole numbers from 1 to 100, so "6" works like "yes" while "0" and "7x" fail. The
    // empty word needs its own test, as strtol leaves end at its terminator.
    if (word.empty() || *end != '\0' || value <= 0 || value > 100)
        return 0;
    *answer = (int)value;
    return 1;
}

// Empty pieces are skipped: "a||b" gives two paths, and an empty text gives none.
static std::vector<std::string> SplitPaths(const std::string &text)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            bar = text.size();
        if (bar > start)
            paths.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return paths;
}

int PfScriptedLoad(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    // Answers are collected here first, so a bad line further down leaves the live queues
    // untouched.
    Script parsed;
    char line[4096];
    int ok = 1;
    while (ok && fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        // Only the first space separates, so paths may contain spaces themselves.
        size_t space = text.find(' ');
        std::string word = text.substr(0, space);
        std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
        if (word == "box") {
            int answer = 0;
            ok = ParseBoxAnswer(rest, &answer);
            parsed.answers.push_back(answer);
        } else if (word == "open" || word == "save") {
            // Both words feed one queue, so the order of lines must match the order of dialogs,
            // whichever kind each one is.
            parsed.files.push_back(SplitPaths(rest));
        } else if (word == "menu") {
            char *end = nullptr;
            long id = strtol(rest.c_str(), &end, 10);
            // Ids stop at 65535 because a command travels in the low 16 bits of a message
            // parameter.
            ok = !rest.empty() && *end == '\0' && id >= 0 && id < 65536;
            parsed.menus.push_back((int)id);
        } else {
            ok = 0;
        }
    }
    fclose(f);
    if (!ok)
        return 0;
    Script &s = TheScript();
    // Appended behind answers still waiting, so several scripts can be loaded one after another.
    s.answers.insert(s.answers.end(), parsed.answers.begin(), parsed.answers.end());
    s.files.insert(s.files.end(), parsed.files.begin(), parsed.files.end());
    s.menus.insert(s.menus.end(), parsed.menus.begin(), parsed.menus.end());
    return 1;
}

int PfScriptedSetLogFile(const char *path)
{
    if (gLogFile)
        fclose(gLogFile);
    // Cleared at once, so a failed open below leaves file logging off instead of using a closed
    // file.
    gLogFile = nullptr;
    if (path == nullptr)
        return 1;
    gLogFile = fopen(path, "a");
    return gLogFile != nullptr;
}
const char *PfScriptedLog() { return TheScript().log.c_str(); }
const char *PfScriptedClipboard() { return TheScript().clipboard.c_str(); }

PfPicture PfScriptedClipboardPicture()
{
    // A reference, not a copy: the returned blocks point into the kept strings, which a local copy
    // would free on return.
    const Script &s = TheScript();
    auto block = [](const std::string &kept, bool has) {
        return has ? reinterpret_cast<const unsigned char *>(kept.data()) : nullptr;
    };
    return PfPicture{block(s.pictureEmf, s.pictureHasEmf), s.pictureEmf.size(),
                     block(s.pictureSvg, s.pictureHasSvg), s.pictureSvg.size(),
                     block(s.picturePng, s.pictureHasPng), s.picturePng.size()};
}
