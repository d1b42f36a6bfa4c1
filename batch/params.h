// The batch front end's parameters: what the settings file and a parameter
// file give, the --set values, and their checks and listings.
#pragma once

#include "analysis/params.h"
#include "paramdlg/paramdlg.h"

#include <cstddef>
#include <cstdio>

// The settings file a batch run reads, at the system's path length (dst of
// capacity cap, PF_PATH_CAP). Returns 1 when it exists; 0 with the empty
// text when it does not, or with the path when it is too long to be named
// (*tooLong set, when given).
int BatchSettingsFile(char *dst, size_t cap, int *tooLong);

// Loads params from the settings file's section "Parameters" when that file
// exists, then from the parameter file paramsFile (null: none), each key
// overriding what came before (the program-wide analysis table is not
// touched). Returns 1; 0 with a one-line reason in err
// (capacity errCap) when paramsFile cannot be read.
int BatchLoadParameters(SpikeParams *params, const char *paramsFile, char *err, size_t errCap);

// Checks what BatchLoadParameters read, by the dialog's rules: every value
// in the section "Parameters" of the settings file and of paramsFile (null:
// none), and, on params (the values in effect), that the first channel is not
// above the last. Writes one line per bad key to report ("queldo: <file>:
// <key>=<value>: must be <what is allowed>") and warnings about keys of
// paramsFile that no parameter has and about a paramsFile without the
// section. Returns the number of bad keys.
int BatchCheckParameters(const SpikeParams *params, const char *paramsFile, FILE *report);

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
