// The settings file and the preferences.
//
// One profile file, QUELDO.ini in $XDG_CONFIG_HOME (default ~/.config), keeps
// the settings in section "General" and the last analysis parameters in
// section "Parameters". The settings themselves live in the analysis dialog's
// TabDialogSpec (font, font size, message boxes, main window mode, status box)
// and in the data-directory buffer.
#pragma once

#include "paramdlg/paramdlg.h"

#include <cstddef>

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
