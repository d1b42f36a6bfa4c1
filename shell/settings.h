// The settings file and the preferences.
//
// One profile file, QUELDO.ini in $XDG_CONFIG_HOME (default ~/.config), keeps
// the settings in section "General" and the last analysis parameters in
// section "Parameters". The settings themselves live in the analysis dialog's
// TabDialogSpec (font, font size, message boxes, main window mode, status box)
// and in the data-directory buffer.
#pragma once

#include "analysis/params.h"
#include "paramdlg/paramdlg.h"

#include <cstddef>
#include <cstdio>

constexpr size_t SHELL_PATH_CAP = 260;
constexpr size_t SHELL_FONT_NAME_CAP = 100;

// The buffers the shell's settings live in for the whole run.
struct ShellSettings {
    char fontName[SHELL_FONT_NAME_CAP];           // the analysis dialog's fontName
    char dataDirectory[SHELL_PATH_CAP];           // initial folder of the data-file dialog
    char parameterDirectory[SHELL_PATH_CAP];      // the analysis dialog's parameterDirectory
    char settingsPath[SHELL_PATH_CAP];            // the settings file
};
extern ShellSettings gShellSettings;

// The settings file: $XDG_CONFIG_HOME/QUELDO.ini, or $HOME/.config/QUELDO.ini.
// Returns 1, or 0 when the path does not fit (dst then holds the empty text).
int SettingsFilePath(char *dst, size_t cap);
// Default data folder $HOME/lab and parameter folder $HOME/labparms.
void DefaultDataDirectory(char *dst, size_t cap);
void DefaultParameterDirectory(char *dst, size_t cap);

// The start values of the analysis dialog's settings: standard defaults, then
// font "comic sans ms" (in settings->fontName), title "Spike Detector", font
// size 13, position 70, 10, Go and Open buttons, mode 'N', extension "qld",
// type name "QUELDO", parameter folder settings->parameterDirectory (set to the
// default folder); settings->dataDirectory gets the default data folder and
// settingsPath the settings file. The table and the callbacks are left alone.
void SetAnalysisDialogStartValues(TabDialogSpec *dialog, ShellSettings *settings);

// Start-up: if settingsPath can be opened, reads the settings of section
// "General" into dialog and dataDirectory (capacity dataDirectoryCap) and the
// parameters of section "Parameters"; an empty font becomes "comic sans ms"
// and a font size of 0 becomes 13; then writes the whole file back
// (WriteSettings, creating the folder of the file if needed) and sizes the
// dialog from the font size. dialog->fontName must be a buffer of
// SHELL_FONT_NAME_CAP characters (SetAnalysisDialogStartValues sets one).
// Returns the result of WriteSettings.
int LoadSettings(TabDialogSpec *dialog, char *dataDirectory, size_t dataDirectoryCap,
                 const char *settingsPath);

// Writes "Font", "Font size", "MessageBox", "MainWindow", "Data Directory" into
// "General", the parameters into "Parameters", then "StatusBoxOn" into
// "General", replacing the file once. Returns 1, or 0 when it was not written.
int WriteSettings(const TabDialogSpec *dialog, const char *dataDirectory,
                  const char *settingsPath);

// What closing the program saves: "Data Directory" of "General" and section
// "Parameters", replacing the file once. Returns 1, or 0 when not written.
int WriteClosingSettings(const TabDialogSpec *dialog, const char *dataDirectory,
                         const char *settingsPath);

// The dialog size from the font size: height fontSize / 13.1 * 260, width
// fontSize / 13.1 * 220, truncated (13 gives 258 x 218).
void SizeDialogFromFont(TabDialogSpec *dialog);

// Profile helpers. Writes return 1 on success and 0 on failure.
int WriteProfileFlag(const char *section, const char *key, int value, const char *file);
// The key's leading integer; def when the key is missing or empty, 0 when the
// value is not a number.
int ReadProfileInt(const char *section, const char *key, int def, const char *file);
int WriteProfileInt(const char *section, const char *key, int value, const char *file);
// The first character of the key's value ('\0' for a present empty value),
// def when the key is missing.
char ReadProfileLetter(const char *section, const char *key, char def, const char *file);
int WriteProfileLetter(const char *section, const char *key, char letter, const char *file);

// The preferences dialog's description, ready for RunTabDialog: standard
// defaults, one page of five rows ("Annoying Error Messages?", "Status upon
// completion?", "MainWindow:On,HideInEdit,None", "Dialog Font", "Dialog Font
// Size") pointing into analysis's fields, title "Spike Detector Preferences",
// columns 5/45/52/43, font size 13, at 70, 10, width 180. The table is
// program-wide; building again points it at the newest analysis dialog.
void BuildPreferencesDialog(TabDialogSpec *preferences, TabDialogSpec *analysis);

// The preferences command: runs the preferences dialog over analysis's
// settings, owned by owner, then writes the whole settings file
// (WriteSettings with dataDirectory) whatever closed the dialog. A new font
// size reaches the analysis dialog's font at its next opening and its size at
// the next start. Returns 0.
int EditPreferences(PfWindow owner, TabDialogSpec *analysis, const char *dataDirectory,
                    const char *settingsPath);

// ---- batch front end ------------------------------------------------------

// The settings file a batch run reads, at the system's path length (dst of
// capacity cap, PF_PATH_CAP). Returns 1 when it exists; 0 with the empty
// text when it does not, or with the path when it is too long to be named
// (*tooLong set, when given).
int BatchSettingsFile(char *dst, size_t cap, int *tooLong);

// Loads params from the settings file's section "Parameters" when that file
// exists, then from the parameter file paramsFile (null: none), each key
// overriding what came before (the program-wide analysis table is not
// touched), and checks every value read by the dialog's rules. Writes one
// line per fault to report: "queldo: <file>: <key>=<value>: must be <what is
// allowed>" for a bad value; a parameter file that cannot be read, is empty,
// UTF-16, not text or without the section; warnings about keys of paramsFile
// that no parameter has and about lines too long to be a key (skipped, the
// rest is read). A settings file that cannot be used is said and left out.
// Returns the number of faults that refuse the run: bad values and a
// parameter file that cannot be used.
int BatchLoadParameters(SpikeParams *params, const char *paramsFile, FILE *report);

// Checks the values in effect after every source: the first channel must not
// be above the last. Writes the fault to report; returns the number of faults.
int BatchCheckChannels(const SpikeParams *params, FILE *report);

// Applies settings[0..count-1], each "KEY=VALUE" with KEY a field name of
// SpikeParams or a row's label (case ignored), in order, on params. Each value
// is checked as a parameter file's (CheckParameterText; an empty value is
// wrong too) and stored as a parameter file's would be. Writes one line per
// wrong setting to report ("queldo: --set <KEY=VALUE>: must be <what is
// allowed>", or that no parameter has the key) and then changes nothing.
// Returns the number of wrong settings.
int BatchApplySettings(SpikeParams *params, const char *const *settings, int count, FILE *report);

// Lists every parameter for --help-params: field name, default (as a
// parameter file writes it), what it takes, label. Returns 1 when written.
int PrintParameterKeys(FILE *out);

// Section "Parameters" exactly as WriteParameters writes it into a new file
// (CR LF line ends), into out. Returns 1 when everything was written.
int PrintParametersSection(const TabDialogSpec *desc, FILE *out);
// The same text into dst (capacity cap, terminated); returns its full length.
size_t FormatParametersSection(const TabDialogSpec *desc, char *dst, size_t cap);
// PrintParametersSection for params through the analysis table.
int PrintSpikeParameters(SpikeParams *params, FILE *out);
