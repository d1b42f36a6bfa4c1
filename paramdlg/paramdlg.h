// Parameter dialogs and parameter files.
//
// A set of settings is data: a table of ParamItem rows, a page-size list and a
// page-name list, held together by a TabDialogSpec. The dialog, the value
// checks and the parameter and settings files all work from this description
// alone, so a new setting is added by adding one row.
#pragma once

#include "paramdlg/format/format.h"
#include "platform/ui.h"
#include "platform/window.h"

#include <cstddef>
#include <cstdint>

struct PfProfile;

// Kind codes (the low six bits of ParamItem::flags).
constexpr uint32_t PARAM_KIND_MASK = 0x3f;
constexpr uint32_t PARAM_TEXT = 1;      // character buffer
constexpr uint32_t PARAM_INT = 2;       // int32_t
constexpr uint32_t PARAM_REAL = 4;      // float, shown with 4 significant digits
constexpr uint32_t PARAM_CHOICE = 8;    // one char, one of ParamItem::letters
constexpr uint32_t PARAM_YES_NO = 16;   // one char, 'Y' or 'N'
constexpr uint32_t PARAM_FLAG = 32;     // int32_t, 0 or 1
// Flag bits.
constexpr uint32_t PARAM_BOUNDED = 0x40;      // INT and REAL rows: lowerBound..upperBound
constexpr uint32_t PARAM_WITH_CHOICE = 0x100; // reserved; no table uses it
constexpr uint32_t PARAM_PAGE_END = 0x200;    // last row of its page

// Limits every table respects.
constexpr int MAX_PAGES = 6;
constexpr int MAX_PAGE_ROWS = 15;
constexpr int MAX_CHOICE_GROUPS = 10;
constexpr int MAX_CHOICES = 15;

// Capacity of dialog texts (value texts, parameter-file values).
constexpr size_t PARAM_TEXT_CAP = 800;
// Capacity assumed for a PARAM_TEXT row whose capacity is not given.
constexpr size_t PARAM_DEFAULT_TEXT_CAP = 100;
// Captions of tab pages hold at most this many characters.
constexpr size_t PARAM_PAGE_NAME_CAP = 51;

// The private dialog message that carries a wrong entry's report.
constexpr int WM_FIELD_ERROR = 1124;

// One setting. The label is also its key in parameter and settings files, so
// labels are unique within a table.
struct ParamItem {
    void *value;            // storage; its type follows from the kind
    const char *letters;    // PARAM_CHOICE: one letter per choice, else null
    uint32_t flags;         // kind code | flag bits
    const char *label;
    double upperBound;      // with PARAM_BOUNDED (note: upper bound first)
    double lowerBound;
    size_t textCapacity;    // PARAM_TEXT: bytes behind value (0: PARAM_DEFAULT_TEXT_CAP)
};

// The description of one tabbed dialog: its table, pages, look, buttons and,
// while it is open, its run-time state. TabDialogSetDefaults gives the
// standard defaults.
struct TabDialogSpec {
    uint8_t currentPage;
    int fontSize;
    int valueColumnX;
    int valueColumnWidth;
    int labelColumnX;
    int labelColumnWidth;
    const char *title;
    int messageBoxes;       // non-zero: wrong entries in a message box, else a beep
    int beepOnError;
    int dialogX, dialogY;
    int dialogWidth, dialogHeight;
    int buttonWidth;
    int buttonHeight;
    int choiceExtraWidth;
    int choiceGap;
    int choiceIndent;
    int choiceTop;
    int tabTop;
    char *fontName;
    char fileExtension[4];
    char fileTypeName[20];
    char fileName[256];
    int goButton;
    int (*goCallback)(PfWindow dialog);
    int openButton;
    int (*openCallback)(PfWindow dialog);
    int statusBoxOn;
    char mainWindowMode;    // 'O' shown, 'H' hidden while editing, 'N' none
    char *parameterDirectory;   // a 260-character folder buffer
    int tabHeaderHeight;
    int errorPending;
    int textHeight;
    int contentBottom;
    void *font;             // the dialog font while the dialog exists
    PfWindow tabControl;
    PfWindow dialogWindow;
    void *instance;
    int focusedControl;
    ParamItem *items;
    uint32_t *pageSizes;    // [0] = page count n, [1..n] = rows per page
    char **pageNames;       // n captions
    PfWindow labelWindows[MAX_PAGE_ROWS];
    PfWindow valueWindows[MAX_PAGE_ROWS];
};

// Sets every field of desc to its standard default (title "FancyDialog", font
// "MS Sans Serif", extension "prm", type name "Param.", 250 x 350 at 50, 50...).
// Tables, callbacks, windows and folders become null.
void TabDialogSetDefaults(TabDialogSpec *desc);

// Number of rows of the table (the sum of the page sizes); 0 without pages.
uint32_t TableRowCount(const TabDialogSpec *desc);

// The rows of the page shown: *first receives the index of its first row,
// *count the number of rows on it. A page beyond the list gives 0 rows.
void PageRowRange(const TabDialogSpec *desc, uint32_t *first, uint32_t *count);

// The page rule: walks rowCount rows and fills pageSizes (capacity
// MAX_PAGES + 1 elements). A page ends at a row with PARAM_PAGE_END, or at the
// last row once some page has ended; no page end at all makes one page of
// every row. A seventh page shows "Error in Dialog Preparation, pagesizes"
// and is not stored. Returns the number of pages.
int BuildPageSizes(const ParamItem *items, uint32_t rowCount, uint32_t *pageSizes);

// A message box without owner, caption "Exiting on error", OK button. Does not
// end the program.
void ShowErrorBox(const char *text);

// ---- values and their texts ------------------------------------------------

// Stores text into row's value: PARAM_FLAG 1 when the leading integer is not
// zero, else 0; PARAM_INT the leading integer (saturated to 32 bits);
// PARAM_REAL the leading decimal number rounded to a float (C-locale digits,
// saturated to the float range). Other kinds are not changed.
void ParseValue(TabDialogSpec *desc, const char *text, int row);

// Writes row's value as text into dst (capacity cap): PARAM_TEXT a copy,
// PARAM_REAL FormatNumber with 4 digits, PARAM_INT the decimal integer,
// PARAM_FLAG and PARAM_YES_NO "1" or "0". A choice row gives the empty text
// (its callers put in the letter themselves).
void FormatValue(const TabDialogSpec *desc, char *dst, size_t cap, int row);

// Leading-number conversions as the standard text-to-number functions read
// them (leading blanks, a sign, digits; C-locale point), never failing:
// text without a number gives 0.
int32_t LeadingInteger(const char *text);
double LeadingDecimal(const char *text);

// The report of a wrong entry, filled by CheckFieldText for the dialog.
struct FieldError {
    const char *label;
    uint32_t flags;
    double lowerBound;
    double upperBound;
    char lastGoodText[100];
    int position;
};

// Checks the text typed into row's value box. PARAM_INT and PARAM_REAL rows
// accept only "0".."9", "-", "E", "e" (and "." for reals), and a bounded row
// only a number within its bounds (inclusive; empty text is 0). Returns 1 when
// the entry is right (or the row is of another kind); 0 when it is wrong, in
// which case *error (if not null) holds the row's label, flags, bounds and its
// stored value as text, and position.
int CheckFieldText(const TabDialogSpec *desc, int row, int position, const char *text,
                   FieldError *error);

// The message of a wrong entry: label, "\nmust be a", " number" or
// "n integer", for a bounded row " between " low " and " high, and "!".
void FieldErrorMessage(const FieldError *error, char *dst, size_t cap);

// Reports a wrong entry: with messageBoxes a box owned by owner, caption
// "Parameter Error", warning icon; otherwise a beep when beepOnError is set.
void ReportFieldError(const TabDialogSpec *desc, PfWindow owner, const FieldError *error);

// ---- parameter files -----------------------------------------------------

// Writes every row as key = label, value = its text, in table order, into
// section of the profile file. Returns the number of keys written
// successfully (0 when the file could not be written).
int WriteParameters(const char *section, const TabDialogSpec *desc, const char *file);

// Reads every row from section of the file, keeping the current value where
// the file, the section or the key is missing or the value is empty; every row
// is stored again from its text, so reals are left at 4 significant digits.
// Returns the number of rows.
int ReadParameters(const char *section, TabDialogSpec *desc, const char *file);

// The same two on a profile held in memory.
int PutParameters(PfProfile *profile, const char *section, const TabDialogSpec *desc);
int GetParameters(const PfProfile *profile, const char *section, TabDialogSpec *desc);

// Checks a parameter file's text for row by the dialog's rules: integer and
// real rows as CheckFieldText, a choice row one of its letters, yes/no and
// flag rows "1" or "0"; text rows take anything. Returns 1 when the text is
// allowed; otherwise 0 with what is allowed in allowed (capacity cap), such
// as "an integer between 0 and 15" or "one of P, N".
int CheckParameterText(const TabDialogSpec *desc, int row, const char *text, char *allowed,
                       size_t cap);
// What row takes, in the words of CheckParameterText ("any text" for a text
// row), into allowed (capacity cap).
void DescribeParameterValues(const TabDialogSpec *desc, int row, char *allowed, size_t cap);
// The row whose label is key (compared without regard to case), or -1.
int FindParameterRow(const TabDialogSpec *desc, const char *key);

// The parameter-file dialog settings prepared once by PrepareParameterFiles.
struct ParamFileDialog {
    PfWindow owner;
    char filter[64];          // description NUL pattern NUL NUL
    int filterIndex;
    int fileNameLimit;
    int fileTitleLimit;
    char *initialFolder;      // the description's parameterDirectory
    const char *defaultExtension;   // the description's fileExtension
};
extern ParamFileDialog gParamFileDialog;

// Builds the filter (e.g. "QUELDO Files (*.QLD)" and "*.qld"; fileExtension is
// lower case afterwards), fills gParamFileDialog and creates the folder
// parameterDirectory ("Could not create parameter file space" when a part of
// its path is missing and cannot be made).
void PrepareParameterFiles(PfWindow owner, TabDialogSpec *desc);

// Shortens path in place ('/' or '\' separated) until it names something
// that exists; an empty path stays empty and "/" is kept.
void TrimToExistingDirectory(char *path);

// ASCII case changes in place.
void ToUpperInPlace(char *text);
void ToLowerInPlace(char *text);

// Parameter files chosen by the user, in parameterDirectory (shortened in
// place to the part that exists): the open dialog, then ReadParameters of
// section "Parameters"; the save dialog proposing fileName, then
// WriteParameters. The chosen name without its extension becomes fileName and
// the title follows it. A cancelled dialog changes nothing. Both return 0.
int ReadParameterFile(PfWindow owner, TabDialogSpec *desc);
int SaveParameterFile(PfWindow owner, TabDialogSpec *desc);

// ---- the tabbed dialog ----------------------------------------------------

// Runs the dialog of desc modally, owned by parent, until OK, Exit or Cancel
// closes it. Creates the dialog font (fontSize pixels of fontName) and
// deletes it again. Returns 0.
int RunTabDialog(PfWindow parent, TabDialogSpec *desc);

// The dialog procedure: snapshot, tabs, pages, bottom row, page changes,
// focus tracking, Go, Open, Minimise, OK, Exit, Cancel and WM_FIELD_ERROR.
PfResult TabDialogProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam lParam);

// The size of text in the dialog font.
void MeasureText(const TabDialogSpec *desc, const char *text, int *width, int *height);

// Creates the controls of currentPage (and shows its choice groups); 0, or 1
// when a control could not be created.
int BuildPage(PfWindow dialog, TabDialogSpec *desc);
// Destroys the controls of the page shown and hides every choice group; 0,
// or 1 when a window could not be destroyed.
int DestroyPage(PfWindow dialog, TabDialogSpec *desc);

// The title line and the window text: title, and " - " fileName when a
// parameter file was read or saved (at most 255 characters). Nothing to do
// while the dialog is closed.
void UpdateDialogTitle(TabDialogSpec *desc);

// Reads the checked radio button of choice group g into *dst as the row's
// letter (unchanged when none is checked). Returns g + 1.
int ReadChoiceGroup(PfWindow dialog, int g, TabDialogSpec *desc, char *dst, int row);
// Copies every control of the page shown into its row. Returns 0.
int CollectPage(PfWindow dialog, TabDialogSpec *desc);
// Checks the value edit box id as its focus leaves it: a right number is
// stored and shown in its normal form; a wrong one posts WM_FIELD_ERROR to
// the dialog and leaves the value as it was. Nothing happens while a report
// is pending. Returns 1.
int ValidateField(PfWindow dialog, int id, TabDialogSpec *desc);
