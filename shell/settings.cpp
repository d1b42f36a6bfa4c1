/*
 * Keeps the shell's settings and the last parameters in one profile file and describes the dialog
 * that edits the settings. At start SetAnalysisDialogStartValues supplies defaults, then
 * LoadSettings reads the file over them, fills in a missing font and writes the result back. That
 * order is needed because the first call provides the path and the font buffer used by the second.
 * Afterwards the values live in the TabDialogSpec and the data-directory buffer, from which the
 * write functions save them in one batch. The preferences dialog edits the same fields in place.
 */
#include "shell/settings.h"

#include "analysis/param_table.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

ShellSettings gShellSettings;

// Reading and writing share these section names; changing one makes the values in existing
// settings files unreachable.
static const char GENERAL[] = "General";
static const char PARAMETERS[] = "Parameters";
static const char DEFAULT_FONT[] = "comic sans ms";
static constexpr int DEFAULT_FONT_SIZE = 13;

// ---- locations --------------------------------------------------------------

void DefaultDataDirectory(char *dst, size_t cap)
{
    TextFormat(dst, cap, "%s/lab", PfHomeFolder());
}

void DefaultParameterDirectory(char *dst, size_t cap)
{
    TextFormat(dst, cap, "%s/labparms", PfHomeFolder());
}

void SetAnalysisDialogStartValues(TabDialogSpec *dialog, ShellSettings *settings)
{
    // TabDialogSetDefaults resets the whole description, so the table, callbacks and instance set
    // by the caller are saved here and put back after it.
    TabDialogSpec kept = *dialog;
    TabDialogSetDefaults(dialog);
    dialog->items = kept.items;
    dialog->pageSizes = kept.pageSizes;
    dialog->pageNames = kept.pageNames;
    dialog->goCallback = kept.goCallback;
    dialog->openCallback = kept.openCallback;
    dialog->instance = kept.instance;

    TextCopy(settings->fontName, DEFAULT_FONT);
    DefaultDataDirectory(settings->dataDirectory, sizeof settings->dataDirectory);
    DefaultParameterDirectory(settings->parameterDirectory, sizeof settings->parameterDirectory);
    PfSettingsFilePath(settings->settingsPath, sizeof settings->settingsPath);

    dialog->currentPage = 0;
    // The dialog holds pointers into settings for its font and parameter folder, so settings must
    // outlive it, and a change through either one is seen by both.
    dialog->fontName = settings->fontName;
    dialog->title = "Spike Detector";
    dialog->fontSize = DEFAULT_FONT_SIZE;
    dialog->dialogX = 70;
    dialog->dialogY = 10;
    dialog->goButton = 1;
    dialog->openButton = 1;
    dialog->mainWindowMode = 'N';
    TextCopy(dialog->fileExtension, "qld");
    TextCopy(dialog->fileTypeName, "QUELDO");
    dialog->parameterDirectory = settings->parameterDirectory;
}

// ---- profile helpers --------------------------------------------------------

int WriteProfileFlag(const char *section, const char *key, int value, const char *file)
{
    // Any nonzero value is stored as "1", so a flag of 5 reads back as 1.
    return PfWriteProfileString(section, key, value ? "1" : "0", file, nullptr);
}

int ReadProfileInt(const char *section, const char *key, int def, const char *file)
{
    char text[64];
    // The empty default makes a missing key and an empty value look alike: both give length 0 and
    // so def. A value such as "14pt" goes on to LeadingInteger and gives 14.
    if (PfReadProfileString(section, key, "", text, sizeof text, file) == 0)
        return def;
    return LeadingInteger(text);
}

int WriteProfileInt(const char *section, const char *key, int value, const char *file)
{
    // The longest int, "-2147483648", takes 11 characters and the terminator, so 16 are enough.
    char text[16];
    TextFormat(text, sizeof text, "%d", value);
    return PfWriteProfileString(section, key, text, file, nullptr);
}

char ReadProfileLetter(const char *section, const char *key, char def, const char *file)
{
    char fallback[2] = {def, '\0'};
    // Room for one character and the terminator, so a longer value such as "Hide" is cut to 'H'.
    char text[2];
    PfReadProfileString(section, key, fallback, text, sizeof text, file);
    return text[0];
}

int WriteProfileLetter(const char *section, const char *key, char letter, const char *file)
{
    // A letter of '\0' writes an empty value, which ReadProfileLetter turns back into '\0'.
    char text[2] = {letter, '\0'};
    return PfWriteProfileString(section, key, text, file, nullptr);
}

// Reads a text key into buffer (capacity cap) with its current text as the
// default; the default is copied first because it is the destination too.
static void ReadTextInPlace(const char *key, char *buffer, size_t cap, const char *file)
{
    // As large as the longer of the two kinds of text, so that either fits. A missing key then
    // leaves the buffer with the text it had.
    char current[SHELL_PATH_CAP > PARAM_TEXT_CAP ? SHELL_PATH_CAP : PARAM_TEXT_CAP];
    TextCopy(current, buffer);
    PfReadProfileString(GENERAL, key, current, buffer, cap, file);
}

// ---- loading and writing ----------------------------------------------------

static int FileCanBeRead(const char *path)
{
    // The file is opened just as a test and closed again; the later reads go by its path.
    PfHandle h = PF_INVALID_HANDLE;
    if (!PfOpenRead(path, &h, nullptr))
        return 0;
    PfClose(h, nullptr);
    return 1;
}

static void CreateFolderOf(const char *path)
{
    char folder[SHELL_PATH_CAP];
    TextCopy(folder, path);
    char *slash = strrchr(folder, '/');
    // A bare file name has no folder to make, and a file directly in the root needs none. For
    // "/home/u/.config/QUELDO.ini" the folder is "/home/u/.config".
    if (slash == nullptr || slash == folder)
        return;
    *slash = '\0';
    PfCreateFolder(folder, nullptr);
}

// Converting a double outside the range of int is undefined in C++, so such values are held at the
// limits. The negated test also catches NaN, which fails every comparison, and gives INT_MIN.
static int ClampToInt(double v)
{
    if (!(v > INT_MIN))
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return (int)v;
}

// A font size of 20 gives a scale of about 1.527, hence a height of 396 and a width of 335 after
// truncation. The size is worked out from the font and is not stored in the file.
void SizeDialogFromFont(TabDialogSpec *dialog)
{
    double scale = dialog->fontSize / 13.1;
    dialog->dialogHeight = ClampToInt(scale * 260);
    dialog->dialogWidth = ClampToInt(scale * 220);
}

int LoadSettings(TabDialogSpec *dialog, char *dataDirectory, size_t dataDirectoryCap,
                 const char *settingsPath)
{
    // Without a readable file the start values stand, and the write below creates the file from
    // them, as on a first run.
    if (FileCanBeRead(settingsPath)) {
        ReadTextInPlace("Font", dialog->fontName, SHELL_FONT_NAME_CAP, settingsPath);
        // Falls back on 1, whereas the other settings keep their present value when their key is
        // missing.
        dialog->statusBoxOn = ReadProfileInt(GENERAL, "StatusBoxOn", 1, settingsPath);
        dialog->fontSize = ReadProfileInt(GENERAL, "Font size", dialog->fontSize, settingsPath);
        ReadTextInPlace("Data Directory", dataDirectory,
                        dataDirectoryCap < SHELL_PATH_CAP ? dataDirectoryCap : SHELL_PATH_CAP,
                        settingsPath);
        dialog->mainWindowMode =
            ReadProfileLetter(GENERAL, "MainWindow", dialog->mainWindowMode, settingsPath);
        dialog->messageBoxes =
            ReadProfileInt(GENERAL, "MessageBox", dialog->messageBoxes, settingsPath);
        ReadParameters(PARAMETERS, dialog, settingsPath);
    }
    // Repairs come before the write, so the file gets the mended values too. A font size of "abc"
    // reads as 0 and is saved as 13.
    if (dialog->fontName[0] == '\0')
        TextCopy(dialog->fontName, SHELL_FONT_NAME_CAP, DEFAULT_FONT);
    if (dialog->fontSize == 0)
        dialog->fontSize = DEFAULT_FONT_SIZE;
    CreateFolderOf(settingsPath);
    int written = WriteSettings(dialog, dataDirectory, settingsPath);
    SizeDialogFromFont(dialog);
    return written;
}

int WriteSettings(const TabDialogSpec *dialog, const char *dataDirectory,
                  const char *settingsPath)
{
    // All keys land in memory and the file is replaced once at the end.
    if (!PfProfileBeginBatch(settingsPath, nullptr))
        return 0;
    // The results of the single writes are not checked; the one returned by PfProfileEndBatch
    // tells whether the file was replaced.
    PfWriteProfileString(GENERAL, "Font", dialog->fontName, settingsPath, nullptr);
    WriteProfileInt(GENERAL, "Font size", dialog->fontSize, settingsPath);
    WriteProfileFlag(GENERAL, "MessageBox", dialog->messageBoxes, settingsPath);
    WriteProfileLetter(GENERAL, "MainWindow", dialog->mainWindowMode, settingsPath);
    PfWriteProfileString(GENERAL, "Data Directory", dataDirectory, settingsPath, nullptr);
    WriteParameters(PARAMETERS, dialog, settingsPath);
    WriteProfileFlag(GENERAL, "StatusBoxOn", dialog->statusBoxOn, settingsPath);
    return PfProfileEndBatch(settingsPath, nullptr);
}

// Font, window mode and the two message flags are not written here; WriteSettings saves those at
// start and after the preferences dialog.
int WriteClosingSettings(const TabDialogSpec *dialog, const char *dataDirectory,
                         const char *settingsPath)
{
    if (!PfProfileBeginBatch(settingsPath, nullptr))
        return 0;
    PfWriteProfileString(GENERAL, "Data Directory", dataDirectory, settingsPath, nullptr);
    WriteParameters(PARAMETERS, dialog, settingsPath);
    return PfProfileEndBatch(settingsPath, nullptr);
}

// ---- preferences ------------------------------------------------------------

static ParamItem gPreferenceItems[5];
static uint32_t gPreferencePageSizes[MAX_PAGES + 1];
static char gPreferencePageName[] = "Preferences";
static char *gPreferencePageNames[1] = {gPreferencePageName};
// Static because the dialog description keeps a pointer to it after BuildPreferencesDialog has
// returned.
static char gPreferenceTitle[100];

void BuildPreferencesDialog(TabDialogSpec *preferences, TabDialogSpec *analysis)
{
    // The rows point straight at the analysis dialog's fields, so an edit needs no copying back,
    // and analysis must outlive the use of this table.
    gPreferenceItems[0] = {&analysis->messageBoxes, nullptr, PARAM_FLAG,
                           "Annoying Error Messages?", 0, 0, 0};
    gPreferenceItems[1] = {&analysis->statusBoxOn, nullptr, PARAM_FLAG, "Status upon completion?",
                           0, 0, 0};
    // The letters stand in the order of the choices in the label: O for On, H for HideInEdit, N
    // for None. These are the values the main window tests.
    gPreferenceItems[2] = {&analysis->mainWindowMode, "OHN", PARAM_CHOICE,
                           "MainWindow:On,HideInEdit,None", 0, 0, 0};
    gPreferenceItems[3] = {analysis->fontName, nullptr, PARAM_TEXT, "Dialog Font", 0, 0,
                           SHELL_FONT_NAME_CAP};
    gPreferenceItems[4] = {&analysis->fontSize, nullptr, PARAM_INT, "Dialog Font Size", 0, 0, 0};
    // The first entry is the number of pages and the next one the number of rows on that page, so
    // adding a row means changing the 5 and the size of the table.
    gPreferencePageSizes[0] = 1;
    gPreferencePageSizes[1] = 5;

    // Must come before the columns are set, since they are worked out from the default
    // valueColumnX. With 5 there, the labels start at 5 + 45 + 2 = 52 and are 100 - 10 - 45 - 2 =
    // 43 wide.
    TabDialogSetDefaults(preferences);
    preferences->items = gPreferenceItems;
    preferences->pageSizes = gPreferencePageSizes;
    preferences->pageNames = gPreferencePageNames;
    preferences->fontName = analysis->fontName;
    preferences->valueColumnWidth = 45;
    preferences->labelColumnX = preferences->valueColumnX + 45 + 2;
    preferences->labelColumnWidth = 100 - 2 * preferences->valueColumnX - 45 - 2;
    TextFormat(gPreferenceTitle, sizeof gPreferenceTitle, "%s Preferences", "Spike Detector");
    preferences->title = gPreferenceTitle;
    preferences->fontSize = 13;
    preferences->dialogX = 70;
    preferences->dialogY = 10;
    preferences->dialogWidth = 180;
}

int EditPreferences(PfWindow owner, TabDialogSpec *analysis, const char *dataDirectory,
                    const char *settingsPath)
{
    // A local description will do, because the dialog has closed when RunTabDialog returns and the
    // edited values live in analysis.
    TabDialogSpec preferences;
    BuildPreferencesDialog(&preferences, analysis);
    RunTabDialog(owner, &preferences);
    // Cancel restored the values, so the file is right either way.
    WriteSettings(analysis, dataDirectory, settingsPath);
    return 0;
}
