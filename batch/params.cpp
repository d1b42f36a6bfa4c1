#include "batch/params.h"

#include "analysis/param_table.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

static const char PARAMETERS[] = "Parameters";

int BatchSettingsFile(char *dst, size_t cap, int *tooLong)
{
    if (tooLong)
        *tooLong = 0;
    if (!PfSettingsFilePath(dst, cap)) {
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
    // A pipe would keep the run waiting for ever, a device might never end.
    if (PfIsSpecialFile(file)) {
        fprintf(report, "queldo: %s: not a regular file, which is not read%s\n", file, unused);
        *refused += !isSettings;
        return nullptr;
    }
    PfProfileReading reading;
    int e = PF_OK;
    PfProfile *profile = PfProfileRead(file, &reading, &e);
    if (!profile) {
        if (isSettings)
            fprintf(report, "queldo: cannot read the settings file %s: %s%s\n", file, PfErrorText(e, file),
                    unused);
        else
            fprintf(report, "queldo: cannot read parameter file %s: %s\n", file, PfErrorText(e, file));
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
