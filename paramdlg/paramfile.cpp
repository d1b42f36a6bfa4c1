// Parameter files: one section of a profile file, one key per table row.
#include "paramdlg/paramdlg.h"

#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"

#include <cstring>
#include <strings.h>

// Turns table rows into texts and back, and moves those texts between the table and a profile
// section, in memory or on disk. Writing takes each row's text from RowText; reading goes through
// GetRows, which offers that same text as the default and stores the answer with StoreRowText. The
// row descriptions also yield the check and wording for parameter-file texts.
// PrepareParameterFiles fills gParamFileDialog with pointers into the caller's TabDialogSpec, so
// that description must outlive their use.
ParamFileDialog gParamFileDialog;

// Texts longer than a dialog text are cut with a visible mark.
static constexpr size_t LONG_TEXT_KEEP = 795;

// Drops the flag bits so that kinds compare equal: an integer row that ends its page has flags
// 0x202 and gives 2.
static uint32_t KindOf(const ParamItem *item)
{
    return item->flags & PARAM_KIND_MASK;
}

// The text a row is written as.
static void RowText(const TabDialogSpec *desc, int row, char *dst, size_t cap)
{
    const ParamItem *item = &desc->items[row];
    uint32_t kind = KindOf(item);
    if (kind == PARAM_CHOICE) {
        // The row stores a bare char without a terminator, and FormatValue gives an empty text for
        // choice rows, so the letter is made into a string here.
        char letter[2] = {*(const char *)item->value, '\0'};
        TextCopy(dst, cap, letter);
        return;
    }
    if (kind == PARAM_TEXT) {
        size_t capacity = item->textCapacity ? item->textCapacity : PARAM_DEFAULT_TEXT_CAP;
        // strnlen stops at the row's own capacity, so this test does not run past a buffer that
        // lacks a terminator.
        if (strnlen((const char *)item->value, capacity) > PARAM_TEXT_CAP - 1) {
            // 795 characters plus "..." make 798, which with the terminator fits the 800 bytes
            // callers pass.
            char cut[LONG_TEXT_KEEP + 1];
            memcpy(cut, item->value, LONG_TEXT_KEEP);
            cut[LONG_TEXT_KEEP] = '\0';
            TextCopy(dst, cap, cut);
            TextAppend(dst, cap, "...");
            return;
        }
    }
    FormatValue(desc, dst, cap, row);
}

// Stores a text read from a file into the row.
static void StoreRowText(TabDialogSpec *desc, int row, const char *text)
{
    ParamItem *item = &desc->items[row];
    switch (KindOf(item)) {
    case PARAM_TEXT:
        TextCopy((char *)item->value,
                 item->textCapacity ? item->textCapacity : PARAM_DEFAULT_TEXT_CAP, text);
        break;
    // Only the first character counts: "1" gives 'Y', and anything else, even "Y", gives 'N'.
    case PARAM_YES_NO:
        *(char *)item->value = text[0] == '1' ? 'Y' : 'N';
        break;
    case PARAM_CHOICE:
        // Taken as it stands: a letter outside the row's list shows as no choice.
        *(char *)item->value = text[0];
        break;
    default:
        ParseValue(desc, text, row);
        break;
    }
}

int PutParameters(PfProfile *profile, const char *section, const TabDialogSpec *desc)
{
    int rows = (int)TableRowCount(desc);
    char text[PARAM_TEXT_CAP];
    int written = 0;
    for (int r = 0; r < rows; ++r) {
        RowText(desc, r, text, sizeof text);
        written += PfProfileSet(profile, section, desc->items[r].label, text);
    }
    return written;
}

// Reads every row through get, which looks a key up with a default.
template <typename Lookup>
static int GetRows(TabDialogSpec *desc, Lookup get)
{
    int rows = (int)TableRowCount(desc);
    char current[PARAM_TEXT_CAP];
    char text[PARAM_TEXT_CAP];
    for (int r = 0; r < rows; ++r) {
        // The current value becomes the default, so a missing key brings back the row's own text.
        RowText(desc, r, current, sizeof current);
        get(desc->items[r].label, current, text, sizeof text);
        // An empty value also falls back to the current text, so a file cannot clear a text row.
        // The row is stored either way, which is why a real 3.14159 ends as 3.142 even when its
        // key is missing.
        StoreRowText(desc, r, text[0] ? text : current);
    }
    return rows;
}

int GetParameters(const PfProfile *profile, const char *section, TabDialogSpec *desc)
{
    return GetRows(desc, [&](const char *key, const char *def, char *dst, size_t cap) {
        PfProfileGet(profile, section, key, def, dst, cap);
    });
}

int WriteParameters(const char *section, const TabDialogSpec *desc, const char *file)
{
    // One replacement of the file for all rows; inside a caller's batch on the
    // same file the caller's end of the batch writes it.
    int err = 0;
    int batch = PfProfileBeginBatch(file, &err);
    int rows = (int)TableRowCount(desc);
    char text[PARAM_TEXT_CAP];
    int written = 0;
    for (int r = 0; r < rows; ++r) {
        RowText(desc, r, text, sizeof text);
        written += PfWriteProfileString(section, desc->items[r].label, text, file, nullptr);
    }
    // When ending the batch fails, the keys counted above did not reach the file, so the count is
    // withdrawn.
    if (batch && !PfProfileEndBatch(file, &err))
        written = 0;
    return written;
}

int ReadParameters(const char *section, TabDialogSpec *desc, const char *file)
{
    // Keys written in a batch reach the file only when the batch ends, so a fresh load could miss
    // them; each key is looked up singly instead.
    if (PfProfileInBatch(file))
        return GetRows(desc, [&](const char *key, const char *def, char *dst, size_t cap) {
            PfReadProfileString(section, key, def, dst, cap, file);
        });
    // One read of the file for all rows.
    PfProfile *profile = PfProfileLoad(file, nullptr);
    int rows = GetParameters(profile, section, desc);
    PfProfileFree(profile);
    return rows;
}

static void DescribeNumberRow(const ParamItem *item, char *allowed, size_t cap)
{
    int real = (item->flags & PARAM_REAL) != 0;
    TextCopy(allowed, cap, real ? "a number" : "an integer");
    if (item->flags & PARAM_BOUNDED) {
        TextAppend(allowed, cap, " between ");
        // FormatNumber reuses one buffer, so this bound must be appended before the next call
        // formats the other one.
        TextAppend(allowed, cap, FormatNumber((float)item->lowerBound, 4));
        TextAppend(allowed, cap, " and ");
        TextAppend(allowed, cap, FormatNumber((float)item->upperBound, 4));
    }
}

// "one of P, N" for the letters of a choice row.
static void DescribeChoiceRow(const ParamItem *item, char *allowed, size_t cap)
{
    const char *letters = item->letters ? item->letters : "";
    TextCopy(allowed, cap, "one of ");
    for (const char *l = letters; *l; ++l) {
        // The separator depends on whether another letter follows: for "PN" the pieces are "P, "
        // and "N".
        char letter[4] = {*l, l[1] ? ',' : '\0', l[1] ? ' ' : '\0', '\0'};
        TextAppend(allowed, cap, letter);
    }
}

void DescribeParameterValues(const TabDialogSpec *desc, int row, char *allowed, size_t cap)
{
    const ParamItem *item = &desc->items[row];
    // Kind codes are single bits, so one mask can test for two kinds at once.
    uint32_t kind = item->flags & PARAM_KIND_MASK;
    if (kind & (PARAM_INT | PARAM_REAL))
        DescribeNumberRow(item, allowed, cap);
    else if (kind & PARAM_CHOICE)
        DescribeChoiceRow(item, allowed, cap);
    else if (kind & (PARAM_YES_NO | PARAM_FLAG))
        TextCopy(allowed, cap, "1 or 0");
    else
        TextCopy(allowed, cap, "any text");
}

int CheckParameterText(const TabDialogSpec *desc, int row, const char *text, char *allowed,
                       size_t cap)
{
    const ParamItem *item = &desc->items[row];
    uint32_t kind = item->flags & PARAM_KIND_MASK;
    // On success allowed stays empty; it is filled only for a refused text.
    TextCopy(allowed, cap, "");
    int right = 1;
    if (kind & (PARAM_INT | PARAM_REAL)) {
        right = CheckFieldText(desc, row, 0, text, nullptr);
    } else if (kind & PARAM_CHOICE) {
        const char *letters = item->letters ? item->letters : "";
        // The test for an empty text is needed because strchr would find the terminator of letters
        // and accept it. With letters "PN", "P" passes while "p" and "PN" fail.
        right = text[0] != '\0' && text[1] == '\0' && strchr(letters, text[0]);
    } else if (kind & (PARAM_YES_NO | PARAM_FLAG)) {
        // The whole text must match, which is stricter than StoreRowText, where "1x" still gives
        // 'Y'.
        right = strcmp(text, "1") == 0 || strcmp(text, "0") == 0;
    }
    if (!right)
        DescribeParameterValues(desc, row, allowed, cap);
    return right;
}

int FindParameterRow(const TabDialogSpec *desc, const char *key)
{
    int rows = (int)TableRowCount(desc);
    for (int r = 0; r < rows; ++r)
        if (strcasecmp(desc->items[r].label, key) == 0)
            return r;
    return -1;
}

void ToUpperInPlace(char *text)
{
    // Comparing against plain ASCII ranges keeps the result independent of the locale and leaves
    // bytes outside a to z alone.
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = (char)(*text - 'a' + 'A');
}

void ToLowerInPlace(char *text)
{
    for (; *text; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = (char)(*text - 'A' + 'a');
}

// "<type> Files (*.EXT)" NUL "*.ext" NUL NUL, bounded by the buffer.
static void BuildFilter(TabDialogSpec *desc, char *filter, size_t cap)
{
    char description[sizeof gParamFileDialog.filter];
    char pattern[sizeof gParamFileDialog.filter];
    ToUpperInPlace(desc->fileExtension);
    TextFormat(description, sizeof description, "%s Files (*.%s)", desc->fileTypeName,
               desc->fileExtension);
    // The extension must be left in lower case, because defaultExtension later points at this same
    // buffer.
    ToLowerInPlace(desc->fileExtension);
    TextFormat(pattern, sizeof pattern, "*.%s", desc->fileExtension);
    // The zero fill supplies the NUL between the two parts and the two at the end.
    memset(filter, 0, cap);
    size_t d = strlen(description), p = strlen(pattern);
    // "QUELDO Files (*.QLD)" and "*.qld" need 20 + 1 + 5 + 2 = 28 of the 64 bytes. A pair that
    // does not fit leaves the filter empty rather than cut.
    if (d + 1 + p + 2 > cap)
        return;
    memcpy(filter, description, d);
    memcpy(filter + d + 1, pattern, p);
}

static int PathExists(const char *path);

// The folder could not be made because the way to it is missing: nothing
// stands on the way, or a plain file does. A file standing at the folder's
// own place is not said, like an existing folder.
static int FolderPathIsMissing(const char *folder, int err)
{
    return err == PF_ERROR_NOT_FOUND || (err == PF_ERROR_NOT_A_FOLDER && !PathExists(folder));
}

void PrepareParameterFiles(PfWindow owner, TabDialogSpec *desc)
{
    ParamFileDialog *dlg = &gParamFileDialog;
    BuildFilter(desc, dlg->filter, sizeof dlg->filter);
    dlg->owner = owner;
    dlg->filterIndex = 0;
    dlg->fileNameLimit = 260;
    dlg->fileTitleLimit = 260;
    dlg->initialFolder = desc->parameterDirectory;
    dlg->defaultExtension = desc->fileExtension;
    if (desc->parameterDirectory == nullptr || desc->parameterDirectory[0] == '\0')
        return;
    int err = 0;
    if (!PfCreateFolder(desc->parameterDirectory, &err) && FolderPathIsMissing(desc->parameterDirectory, err))
        ShowErrorBox("Could not create parameter file space");
}

static int IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Files count too, so TrimToExistingDirectory can stop at a file as well as at a folder.
static int PathExists(const char *path)
{
    return PfFolderExists(path) || PfFileExists(path);
}

void TrimToExistingDirectory(char *path)
{
    // Every pass makes the path shorter, so this ends.
    while (path[0] != '\0' && !PathExists(path)) {
        size_t len = strlen(path);
        // A trailing separator goes first so that the search finds the one before the last name:
        // "/a/b/" becomes "/a/b", then "/a".
        if (IsSeparator(path[len - 1]))
            path[--len] = '\0';
        char *last = nullptr;
        for (char *p = path; *p; ++p)
            if (IsSeparator(*p))
                last = p;
        // A lone name has nothing left to cut; without this return the loop would not end.
        if (last == nullptr)
            return;
        // "/name" shortens to the root, which always exists.
        if (last == path && path[0] == '/')
            path[1] = '\0';
        else
            *last = '\0';
    }
}
