#include "shell/settings.h"

#include "analysis/param_table.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

ShellSettings gShellSettings;

static const char GENERAL[] = "General";
static const char PARAMETERS[] = "Parameters";
static const char DEFAULT_FONT[] = "comic sans ms";
static constexpr int DEFAULT_FONT_SIZE = 13;

// ---- locations --------------------------------------------------------------

static const char *HomeFolder()
{
    const char *home = getenv("HOME");
    return home && home[0] ? home : "/tmp";
}

int SettingsFilePath(char *dst, size_t cap)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    size_t need = config && config[0] == '/'
                      ? TextFormat(dst, cap, "%s/QUELDO.ini", config)
                      : TextFormat(dst, cap, "%s/.config/QUELDO.ini", HomeFolder());
    if (need >= cap) {
        if (cap)
            dst[0] = '\0';
        return 0;
    }
    return 1;
}

void DefaultDataDirectory(char *dst, size_t cap)
{
    TextFormat(dst, cap, "%s/lab", HomeFolder());
}

void DefaultParameterDirectory(char *dst, size_t cap)
{
    TextFormat(dst, cap, "%s/labparms", HomeFolder());
}

void SetAnalysisDialogStartValues(TabDialogSpec *dialog, ShellSettings *settings)
{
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
    SettingsFilePath(settings->settingsPath, sizeof settings->settingsPath);

    dialog->currentPage = 0;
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
    return PfWriteProfileString(section, key, value ? "1" : "0", file, nullptr);
}

int ReadProfileInt(const char *section, const char *key, int def, const char *file)
{
    char text[64];
    if (PfReadProfileString(section, key, "", text, sizeof text, file) == 0)
        return def;
    return LeadingInteger(text);
}

int WriteProfileInt(const char *section, const char *key, int value, const char *file)
{
    char text[16];
    TextFormat(text, sizeof text, "%d", value);
    return PfWriteProfileString(section, key, text, file, nullptr);
}

char ReadProfileLetter(const char *section, const char *key, char def, const char *file)
{
    char fallback[2] = {def, '\0'};
    char text[2];
    PfReadProfileString(section, key, fallback, text, sizeof text, file);
    return text[0];
}

int WriteProfileLetter(const char *section, const char *key, char letter, const char *file)
{
    char text[2] = {letter, '\0'};
    return PfWriteProfileString(section, key, text, file, nullptr);
}

// Reads a text key into buffer (capacity cap) with its current text as the
// default; the default is copied first because it is the destination too.
static void ReadTextInPlace(const char *key, char *buffer, size_t cap, const char *file)
{
    char current[SHELL_PATH_CAP > PARAM_TEXT_CAP ? SHELL_PATH_CAP : PARAM_TEXT_CAP];
    TextCopy(current, buffer);
    PfReadProfileString(GENERAL, key, current, buffer, cap, file);
}

// ---- loading and writing ----------------------------------------------------

static int FileCanBeRead(const char *path)
{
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
    if (slash == nullptr || slash == folder)
        return;
    *slash = '\0';
    PfCreateFolder(folder, nullptr);
}

static int ClampToInt(double v)
{
    if (!(v > INT_MIN))
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return (int)v;
}

void SizeDialogFromFont(TabDialogSpec *dialog)
{
    double scale = dialog->fontSize / 13.1;
    dialog->dialogHeight = ClampToInt(scale * 260);
    dialog->dialogWidth = ClampToInt(scale * 220);
}

int LoadSettings(TabDialogSpec *dialog, char *dataDirectory, size_t dataDirectoryCap,
                 const char *settingsPath)
{
    if (FileCanBeRead(settingsPath)) {
        ReadTextInPlace("Font", dialog->fontName, SHELL_FONT_NAME_CAP, settingsPath);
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
    PfWriteProfileString(GENERAL, "Font", dialog->fontName, settingsPath, nullptr);
    WriteProfileInt(GENERAL, "Font size", dialog->fontSize, settingsPath);
    WriteProfileFlag(GENERAL, "MessageBox", dialog->messageBoxes, settingsPath);
    WriteProfileLetter(GENERAL, "MainWindow", dialog->mainWindowMode, settingsPath);
    PfWriteProfileString(GENERAL, "Data Directory", dataDirectory, settingsPath, nullptr);
    WriteParameters(PARAMETERS, dialog, settingsPath);
    WriteProfileFlag(GENERAL, "StatusBoxOn", dialog->statusBoxOn, settingsPath);
    return PfProfileEndBatch(settingsPath, nullptr);
}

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
static char gPreferenceTitle[100];

void BuildPreferencesDialog(TabDialogSpec *preferences, TabDialogSpec *analysis)
{
    gPreferenceItems[0] = {&analysis->messageBoxes, nullptr, PARAM_FLAG,
                           "Annoying Error Messages?", 0, 0, 0};
    gPreferenceItems[1] = {&analysis->statusBoxOn, nullptr, PARAM_FLAG, "Status upon completion?",
                           0, 0, 0};
    gPreferenceItems[2] = {&analysis->mainWindowMode, "OHN", PARAM_CHOICE,
                           "MainWindow:On,HideInEdit,None", 0, 0, 0};
    gPreferenceItems[3] = {analysis->fontName, nullptr, PARAM_TEXT, "Dialog Font", 0, 0,
                           SHELL_FONT_NAME_CAP};
    gPreferenceItems[4] = {&analysis->fontSize, nullptr, PARAM_INT, "Dialog Font Size", 0, 0, 0};
    gPreferencePageSizes[0] = 1;
    gPreferencePageSizes[1] = 5;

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
    TabDialogSpec preferences;
    BuildPreferencesDialog(&preferences, analysis);
    RunTabDialog(owner, &preferences);
    // Cancel restored the values, so the file is right either way.
    WriteSettings(analysis, dataDirectory, settingsPath);
    return 0;
}

// ---- batch front end --------------------------------------------------------

int BatchSettingsFile(char *dst, size_t cap, int *tooLong)
{
    if (tooLong)
        *tooLong = 0;
    if (!SettingsFilePath(dst, cap)) {
        if (tooLong)
            *tooLong = 1;
        return 0;
    }
    if (PfFileExists(dst))
        return 1;
    dst[0] = '\0';
    return 0;
}

struct KeyCheck {
    const TabDialogSpec *desc;
    const char *file;
    FILE *report;
};

static void WarnUnknownKey(const char *key, void *context)
{
    const KeyCheck *check = static_cast<const KeyCheck *>(context);
    if (FindParameterRow(check->desc, key) < 0)
        fprintf(check->report, "queldo: %s: unknown key ignored: %s\n", check->file, key);
}

// One line per value of the file's section that the dialog would refuse.
static int CheckFileValues(const TabDialogSpec *desc, const PfProfile *profile, const char *file,
                           FILE *report)
{
    int bad = 0;
    int rows = (int)TableRowCount(desc);
    for (int r = 0; r < rows; ++r) {
        char text[PARAM_TEXT_CAP];
        char allowed[200];
        // A missing key and an empty value both keep the value before.
        if (PfProfileGet(profile, PARAMETERS, desc->items[r].label, "", text, sizeof text) == 0 ||
            CheckParameterText(desc, r, text, allowed, sizeof allowed))
            continue;
        fprintf(report, "queldo: %s: %s=%s: must be %s\n", file, desc->items[r].label, text, allowed);
        ++bad;
    }
    return bad;
}

// Why a file's section "Parameters" cannot be used; null when it can.
static const char *UnusableReason(const PfProfile *profile, const PfProfileReading *reading)
{
    if (reading->empty)
        return "the file is empty";
    if (reading->utf16)
        return "UTF-16 text, which is not read; save the file as UTF-8";
    if (reading->notText)
        return "not a text file (it holds NUL bytes)";
    if (PfProfileKeys(profile, PARAMETERS, nullptr, nullptr) < 0)
        return "no section \"Parameters\"";
    return nullptr;
}

// Reads one file of parameters, reporting what could not be read. The
// parameter file's faults refuse the run (*refused counts them); the
// settings file's only leave it unused. Returns the profile to take the
// values from, or null.
static PfProfile *LoadParameterSource(const TabDialogSpec *desc, const char *file, int isSettings,
                                      FILE *report, int *refused)
{
    const char *unused = isSettings ? "; its parameters are not used" : "";
    PfProfileReading reading;
    int e = PF_OK;
    PfProfile *profile = PfProfileRead(file, &reading, &e);
    if (!profile) {
        if (isSettings)
            fprintf(report, "queldo: cannot read the settings file %s%s\n", file, unused);
        else
            fprintf(report, "queldo: cannot read parameter file %s\n", file);
        *refused += !isSettings;
        return nullptr;
    }
    if (reading.skippedLines)
        fprintf(report, "queldo: %s: %zu line%s longer than %zu KiB skipped\n", file,
                reading.skippedLines, reading.skippedLines == 1 ? "" : "s",
                PF_PROFILE_LINE_CAP / 1024);
    if (reading.cut)
        fprintf(report, "queldo: %s: only the first 16 MiB of lines were read\n", file);
    if (const char *reason = UnusableReason(profile, &reading)) {
        fprintf(report, "queldo: %s: %s%s\n", file, reason, unused);
        *refused += !isSettings;
        PfProfileFree(profile);
        return nullptr;
    }
    if (!isSettings) {
        KeyCheck check = {desc, file, report};
        PfProfileKeys(profile, PARAMETERS, WarnUnknownKey, &check);
    }
    *refused += CheckFileValues(desc, profile, file, report);
    return profile;
}

int BatchLoadParameters(SpikeParams *params, const char *paramsFile, FILE *report)
{
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, params);
    int refused = 0;
    char settings[PF_PATH_CAP];
    int tooLong = 0;
    if (BatchSettingsFile(settings, sizeof settings, &tooLong)) {
        if (PfProfile *profile = LoadParameterSource(&desc, settings, 1, report, &refused)) {
            GetParameters(profile, PARAMETERS, &desc);
            PfProfileFree(profile);
        }
    } else if (tooLong) {
        fprintf(report, "queldo: the settings file's path is longer than the system allows; "
                        "its parameters are not used\n");
    }
    if (paramsFile == nullptr)
        return refused;
    if (PfProfile *profile = LoadParameterSource(&desc, paramsFile, 0, report, &refused)) {
        GetParameters(profile, PARAMETERS, &desc);
        PfProfileFree(profile);
    }
    return refused;
}

int BatchCheckChannels(const SpikeParams *params, FILE *report)
{
    if (params->firstChannel <= params->lastChannel)
        return 0;
    fprintf(report, "queldo: First Channel (0-15)=%d: must not be above Last Channel (0-15)=%d\n",
            (int)params->firstChannel, (int)params->lastChannel);
    return 1;
}

size_t FormatParametersSection(const TabDialogSpec *desc, char *dst, size_t cap)
{
    PfProfile *profile = PfProfileNew();
    if (profile == nullptr) {
        if (cap)
            dst[0] = '\0';
        return 0;
    }
    PutParameters(profile, PARAMETERS, desc);
    size_t len = PfProfileText(profile, dst, cap);
    PfProfileFree(profile);
    return len;
}

int PrintParametersSection(const TabDialogSpec *desc, FILE *out)
{
    size_t len = FormatParametersSection(desc, nullptr, 0);
    char *text = (char *)malloc(len + 1);
    if (text == nullptr)
        return 0;
    FormatParametersSection(desc, text, len + 1);
    int ok = fwrite(text, 1, len, out) == len && fflush(out) == 0;
    free(text);
    return ok;
}

int PrintSpikeParameters(SpikeParams *params, FILE *out)
{
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, params);
    return PrintParametersSection(&desc, out);
}

// ---- one-line settings --------------------------------------------------------

// Checks one "KEY=VALUE" and, when it is right, puts it into profile under the
// row's label, so that a later setting of the same row replaces it. Returns 0
// after reporting a wrong one.
static int TakeSetting(const AnalysisTable *table, const TabDialogSpec *desc, const char *setting,
                       PfProfile *profile, FILE *report)
{
    const char *equals = strchr(setting, '=');
    char key[PARAM_TEXT_CAP];
    if (!equals || equals == setting || (size_t)(equals - setting) >= sizeof key) {
        fprintf(report, "queldo: --set %s: must be KEY=VALUE; --help-params lists the keys\n",
                setting);
        return 0;
    }
    memcpy(key, setting, (size_t)(equals - setting));
    key[equals - setting] = '\0';
    const char *value = equals + 1;
    int row = FindAnalysisRow(table, desc, key);
    if (row < 0) {
        fprintf(report, "queldo: --set %s: no parameter is named %s; --help-params lists them\n",
                setting, key);
        return 0;
    }
    char allowed[200];
    // An empty value keeps the value before in a parameter file; on a command
    // line it is a mistake (an unset shell variable, say).
    if (value[0] == '\0' || strlen(value) >= PARAM_TEXT_CAP) {
        DescribeParameterValues(desc, row, allowed, sizeof allowed);
        fprintf(report, "queldo: --set %s: must be %s\n", setting, allowed);
        return 0;
    }
    if (!CheckParameterText(desc, row, value, allowed, sizeof allowed)) {
        fprintf(report, "queldo: --set %s: must be %s\n", setting, allowed);
        return 0;
    }
    return PfProfileSet(profile, PARAMETERS, desc->items[row].label, value);
}

int BatchApplySettings(SpikeParams *params, const char *const *settings, int count, FILE *report)
{
    if (count <= 0)
        return 0;
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, params);
    PfProfile *profile = PfProfileNew();
    if (profile == nullptr) {
        fprintf(report, "queldo: out of memory for the --set values\n");
        return 1;
    }
    int bad = 0;
    for (int i = 0; i < count; ++i)
        bad += !TakeSetting(&table, &desc, settings[i], profile, report);
    // The values go in as a parameter file's would, so that a value set here
    // and the same value read from a file give the same parameters.
    if (bad == 0)
        GetParameters(profile, PARAMETERS, &desc);
    PfProfileFree(profile);
    return bad;
}

// The text a row's value is written as in a parameter file.
static void DefaultText(const TabDialogSpec *desc, int row, char *dst, size_t cap)
{
    const ParamItem *item = &desc->items[row];
    if ((item->flags & PARAM_KIND_MASK) == PARAM_CHOICE) {
        char letter[2] = {*(const char *)item->value, '\0'};
        TextCopy(dst, cap, letter);
        return;
    }
    FormatValue(desc, dst, cap, row);
}

int PrintParameterKeys(FILE *out)
{
    SpikeParams defaults;
    SpikeParamsSetDefaults(&defaults);
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, &defaults);
    fputs("Every parameter can be set with --set KEY=VALUE, where KEY is its field name\n"
          "or its label in a parameter file (case ignored), and VALUE is written as in a\n"
          "parameter file: yes/no values as 1 or 0, choices as their letter.\n"
          "\n",
          out);
    fprintf(out, "%-22s %-8s %-34s %s\n", "field name", "default", "allowed", "label");
    int rows = (int)TableRowCount(&desc);
    for (int r = 0; r < rows; ++r) {
        char value[PARAM_TEXT_CAP];
        char allowed[200];
        DefaultText(&desc, r, value, sizeof value);
        DescribeParameterValues(&desc, r, allowed, sizeof allowed);
        fprintf(out, "%-22s %-8s %-34s %s\n", table.fieldNames[r], value, allowed,
                desc.items[r].label);
    }
    return fflush(out) == 0;
}
