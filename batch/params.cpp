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

int BatchLoadParameters(SpikeParams *params, const char *paramsFile, char *err, size_t errCap)
{
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, params);
    char settings[PF_PATH_CAP];
    if (BatchSettingsFile(settings, sizeof settings, nullptr))
        ReadParameters(PARAMETERS, &desc, settings);
    if (paramsFile == nullptr)
        return 1;
    int e = PF_OK;
    PfProfile *profile = PfFileExists(paramsFile) ? PfProfileLoad(paramsFile, &e) : nullptr;
    if (profile == nullptr) {
        if (err && errCap)
            TextFormat(err, errCap, "cannot read parameter file %s", paramsFile);
        return 0;
    }
    GetParameters(profile, PARAMETERS, &desc);
    PfProfileFree(profile);
    return 1;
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
static int CheckFileValues(const TabDialogSpec *desc, const char *file, int warn, FILE *report)
{
    int e = PF_OK;
    PfProfile *profile = PfProfileLoad(file, &e);
    if (profile == nullptr)
        return 0;
    KeyCheck check = {desc, file, report};
    if (PfProfileKeys(profile, PARAMETERS, warn ? WarnUnknownKey : nullptr, &check) < 0 && warn)
        fprintf(report, "queldo: %s: no section \"%s\"; its settings are not used\n", file,
                PARAMETERS);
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
    PfProfileFree(profile);
    return bad;
}

int BatchCheckParameters(const SpikeParams *params, const char *paramsFile, FILE *report)
{
    SpikeParams copy = *params;
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, &copy);
    int bad = 0;
    char settings[PF_PATH_CAP];
    if (BatchSettingsFile(settings, sizeof settings, nullptr))
        bad += CheckFileValues(&desc, settings, 0, report);
    if (paramsFile != nullptr)
        bad += CheckFileValues(&desc, paramsFile, 1, report);
    if (bad == 0 && params->firstChannel > params->lastChannel) {
        fprintf(report, "queldo: First Channel (0-15)=%d: must not be above Last Channel (0-15)=%d\n",
                (int)params->firstChannel, (int)params->lastChannel);
        ++bad;
    }
    return bad;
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
