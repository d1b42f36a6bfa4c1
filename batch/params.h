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
