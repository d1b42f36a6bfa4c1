// The analysis's warning box, and the data layer's explanation that goes with
// it while it is shown. Every step of an analysis (opening, the noise
// estimate, the sweeps) reports through here.
#pragma once

// The warning box of the analysis: the text formatted like printf, no owner,
// caption "Error", a warning icon and an OK button.
void ShowAnalysisWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The data file that the data layer's error texts name from now on; clears
// the detail.
void SetAnalysisFile(const char *fileName);
// That data file, as given ("" before the first).
const char *AnalysisFile();
// Sets the data layer's text of error (0: none) for the data file of
// SetAnalysisFile as the detail of the next warning box; clear it again once
// the box has been shown.
void SetAnalysisFailureDetail(int error);
// Puts text itself (cut to the detail's room) as the detail.
void SetAnalysisFailureText(const char *text);
// The detail set now ("" when none).
const char *AnalysisFailureDetail();
