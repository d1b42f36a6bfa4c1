/*
 * Collects each file's output in a 64 KiB buffer that Flush alone hands to the system, so hashing,
 * byte counts and write errors are handled in one place. The append functions fill that buffer by
 * converting text, copying raw bytes or formatting numbers straight into reserved room. Once
 * file->error is set, later appends do nothing, so a caller can write a whole file and test the
 * error at the end. The order is create, optional hashing, appends, close; a staged file then
 * keeps its temporary name until OutputFilesCommitAll or OutputFileDiscard settles it.
 */
#include "analysis/output_file.h"

#include "analysis/fixed_text.h"
#include "platform/text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Covers the bytes from writebackFrom up to written, then moves writebackFrom up so that the next
// call starts where this one ended. This is only a head start: the PfSync in OutputFileClose is
// still what a commit depends on.
static void StartWriteback(OutputFile *file)
{
    PfStartWriteback(file->handle, file->writebackFrom, file->written - file->writebackFrom);
    file->writebackFrom = file->written;
}

// Empties the buffer even when the write fails. The lost bytes do no harm to the bookkeeping,
// because the error set here stops every later append and makes OutputFileDigest refuse.
static void Flush(OutputFile *file)
{
    if (file->used == 0 || file->error)
        return;
    int err = PF_OK;
    // A failure that leaves err at 0 still has to count as one, since 0 in file->error means no
    // error.
    if (!PfWrite(file->handle, file->buffer, file->used, &err))
        file->error = err ? err : PF_ERROR_GENERIC;
    // Hashing happens here rather than in the append functions, so the hash sees the stored form,
    // with line ends already CR LF.
    if (file->hashing)
        PfSha256Update(&file->hash, file->buffer, file->used);
    file->written += static_cast<int64_t>(file->used);
    file->used = 0;
    // With full buffers of 64 KiB, the 1 MiB step is reached at every 16th flush.
    if (OutputFileIsStaged(file) && file->written - file->writebackFrom >= OUTPUT_WRITEBACK_STEP)
        StartWriteback(file);
}

// Creates name directly, or staged under a temporary name beside it (how
// says how the name is replaced).
static int CreateFile(OutputFile *file, const char *name, int staged, PfReplaceHow how, int *err)
{
    // The struct is cleared without looking at what it held, so it must not be an open file: its
    // buffer and handle would be lost. This also clears hashing, which is why OutputFileHash has
    // to come after the create.
    memset(file, 0, sizeof *file);
    file->handle = PF_INVALID_HANDLE;
    file->replacement.handle = PF_INVALID_HANDLE;
    TextCopy(file->name, name);
    // The buffer is allocated before the file is touched, so running out of memory neither
    // truncates an existing file nor leaves a temporary one.
    char *buffer = static_cast<char *>(malloc(OUTPUT_BUFFER_SIZE));
    if (!buffer) {
        if (err)
            *err = PF_ERROR_NO_MEMORY;
        return 0;
    }
    PfHandle handle = PF_INVALID_HANDLE;
    int created = staged ? PfReplaceBegin(&file->replacement, name, how, err)
                         : PfCreateWrite(name, &handle, err);
    if (!created) {
        // An empty temp makes OutputFileIsStaged return 0, so a later discard does not try to
        // abandon a replacement that never began.
        file->replacement.temp[0] = '\0';
        free(buffer);
        return 0;
    }
    file->handle = staged ? file->replacement.handle : handle;
    file->buffer = buffer;
    file->isOpen = 1;
    return 1;
}

int OutputFileCreate(OutputFile *file, const char *name, int *err)
{
    return CreateFile(file, name, 0, PF_REPLACE_NAME, err);
}

int OutputFileCreateStaged(OutputFile *file, const char *name, int *err)
{
    return CreateFile(file, name, 1, PF_REPLACE_NAME, err);
}

int OutputFileCreateStagedAtFreeName(OutputFile *file, const char *name, int *err)
{
    return CreateFile(file, name, 1, PF_REPLACE_FREE_NAME, err);
}

void OutputFileHash(OutputFile *file)
{
    PfSha256Init(&file->hash);
    file->hashing = 1;
}

int OutputFileDigest(OutputFile *file, char hex[PF_SHA256_HEX_SIZE])
{
    // The last buffered bytes reach the hash only in the flush done by OutputFileClose, so an open
    // file has no complete digest yet.
    if (!file->hashing || file->isOpen || file->error)
        return 0;
    uint8_t digest[PF_SHA256_SIZE];
    PfSha256Final(&file->hash, digest);
    PfSha256Hex(digest, hex);
    file->hashing = 0;
    return 1;
}

int OutputFileIsStaged(const OutputFile *file) { return file->replacement.temp[0] != '\0'; }

// More than the outputs of one data file.
constexpr int COMMIT_FILES_MAX = 64;

int OutputFilesCommitAll(OutputFile *const *files, int count, int *placed)
{
    PfReplacement *group[COMMIT_FILES_MAX] = {};
    OutputFile *whose[COMMIT_FILES_MAX] = {};
    int staged = 0;
    *placed = 0;
    for (int i = 0; i < count; ++i) {
        OutputFile *file = files[i];
        if (!OutputFileIsStaged(file))
            continue;
        // One unfit file stops the commit before any rename, with *placed still 0. A staged file
        // must be closed first, because closing is what flushes and syncs it.
        if (file->error || file->isOpen || staged == COMMIT_FILES_MAX) {
            if (!file->error)
                file->error = PF_ERROR_GENERIC;
            return 0;
        }
        whose[staged] = file;
        group[staged++] = &file->replacement;
    }
    int err = PF_OK;
    PfGroupOutcome outcome = PfReplaceGroup(group, staged, placed, &err);
    // These handles are copies of replacement.handle. They are dropped after the group call and
    // taken back below only when the outcome is PF_GROUP_KEPT.
    for (int i = 0; i < staged; ++i)
        whose[i]->handle = PF_INVALID_HANDLE;
    if (outcome == PF_GROUP_PLACED)
        return 1;
    // The rename that failed is the first not placed, or (all placed, a
    // later step failed) the last.
    OutputFile *failed = whose[*placed < staged ? *placed : staged - 1];
    // With 3 staged files and *placed 1, the error goes to whose[1]; with *placed 3 it goes to
    // whose[2], as there is no whose[3].
    failed->error = err ? err : PF_ERROR_GENERIC;
    if (outcome == PF_GROUP_KEPT)
        for (int i = 0; i < staged; ++i)
            whose[i]->handle = whose[i]->replacement.handle;
    return 0;
}

// Also works on a zero-filled file that was never created: the close returns at once and nothing
// is staged, so only the handle is reset.
void OutputFileDiscard(OutputFile *file)
{
    OutputFileClose(file);
    if (OutputFileIsStaged(file))
        PfReplaceAbandon(&file->replacement);
    file->handle = PF_INVALID_HANDLE;
}

void OutputWrite(OutputFile *file, const char *text)
{
    if (!file->isOpen || file->error)
        return;
    for (const char *p = text; *p; ++p) {
        // Two bytes may be needed for a line end.
        if (file->used + 2 > OUTPUT_BUFFER_SIZE) {
            Flush(file);
            if (file->error)
                return;
        }
        // Each "\n" gets its own "\r", so text passed in must not already hold CR LF, or it would
        // be stored as CR CR LF.
        if (*p == '\n')
            file->buffer[file->used++] = '\r';
        file->buffer[file->used++] = *p;
    }
}

void OutputWriteBytes(OutputFile *file, const char *bytes, size_t size)
{
    while (size > 0 && file->isOpen && !file->error) {
        if (file->used == OUTPUT_BUFFER_SIZE) {
            Flush(file);
            // Going back to the loop condition tests the error again, so a failed flush ends the
            // loop.
            continue;
        }
        size_t room = OUTPUT_BUFFER_SIZE - file->used;
        size_t n = size < room ? size : room;
        memcpy(file->buffer + file->used, bytes, n);
        file->used += n;
        bytes += n;
        size -= n;
    }
}

void OutputFormat(OutputFile *file, const char *format, ...)
{
    if (!file->isOpen || file->error)
        return;
    char text[1024];
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass for a long text needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        text[0] = '\0';
    } else if ((size_t)length >= sizeof text) {
        // A path of the system's length does not fit the short buffer: it
        // is written whole, never cut.
        char *whole = static_cast<char *>(malloc((size_t)length + 1));
        if (whole) {
            vsnprintf(whole, (size_t)length + 1, format, again);
            OutputWrite(file, whole);
            free(whole);
        } else {
            file->error = PF_ERROR_NO_MEMORY;
        }
        va_end(again);
        return;
    }
    va_end(again);
    OutputWrite(file, text);
}

// Room for one number and its suffix directly in the buffer; 0 after an error.
static inline char *Reserve(OutputFile *file, size_t size)
{
    if (!file->isOpen || file->error)
        return nullptr;
    if (file->used + size > OUTPUT_BUFFER_SIZE) {
        Flush(file);
        if (file->error)
            return nullptr;
    }
    // file->used is not advanced here: the caller adds the length it really wrote, and must do so
    // before anything else is appended.
    return file->buffer + file->used;
}

// Appends a short suffix (at most a few characters) after a reserved number.
static size_t PutSuffix(char *at, const char *suffix)
{
    size_t n = 0;
    for (const char *p = suffix; *p; ++p) {
        if (*p == '\n')
            at[n++] = '\r';
        at[n++] = *p;
    }
    return n;
}

// Numbers and suffixes of the rows fit in this much, line ends doubled.
constexpr size_t NUMBER_ROOM = 96;
// The general path writes at most 63 characters of number and a suffix of 8 characters, doubled at
// worst to 16: 79 of the 96 bytes.
static_assert(NUMBER_ROOM >= FLOAT_TEXT_ROOM);

// The row suffixes are a few characters; longer texts take the general path.
static int IsShortSuffix(const char *suffix)
{
    for (int i = 0; i <= 8; ++i)
        if (suffix[i] == '\0')
            return 1;
    return 0;
}

// Appends one character as a suffix, a line end as CR LF; returns its length.
static inline size_t PutSuffixChar(char *at, char c)
{
    // The CR is stored first without a test. For "\n" the LF goes after it; any other character
    // overwrites it.
    at[0] = '\r';
    at[c == '\n' ? 1 : 0] = c;
    return c == '\n' ? 2 : 1;
}

void OutputFixed(OutputFile *file, double value, int decimals, const char *suffix)
{
    // The per-spike numbers: one-character suffix, fast range.
    if (suffix[0] != '\0' && suffix[1] == '\0' && FixedFastRange(value, decimals)) {
        char *at = Reserve(file, NUMBER_ROOM);
        if (!at)
            return;
        size_t n;
        if (decimals == 1)
            n = FixedTextFast(at, value, 1);
        else if (decimals == 2)
            n = FixedTextFast(at, value, 2);
        else
            n = FixedTextFast(at, value, 0);
        file->used += n + PutSuffixChar(at + n, suffix[0]);
        return;
    }
    if (!IsShortSuffix(suffix)) {
        char text[64];
        OutputFixedText(text, sizeof text, value, decimals);
        OutputWrite(file, text);
        OutputWrite(file, suffix);
        return;
    }
    char *at = Reserve(file, NUMBER_ROOM);
    if (!at)
        return;
    size_t n = OutputFixedText(at, 64, value, decimals);
    if (n >= 64)
        n = 63;
    n += PutSuffix(at + n, suffix);
    file->used += n;
}

void OutputFloat(OutputFile *file, float value, int decimals, char suffix)
{
    if (!FixedFastRange(value, decimals)) {
        char text[2] = {suffix, '\0'};
        OutputFixed(file, value, decimals, text);
        return;
    }
    char *at = Reserve(file, NUMBER_ROOM);
    if (!at)
        return;
    size_t n = decimals == 2 ? FixedTextFloat(at, value, 2)
               : decimals == 1 ? FixedTextFloat(at, value, 1)
                               : FixedTextFloat(at, value, 0);
    file->used += n + (suffix != '\0' ? PutSuffixChar(at + n, suffix) : 0);
}

// The loop of OutputFloats for one number of decimals, so that each number
// costs no call and no branch on the precision: the numbers go a block at a
// time, as many as surely fit in the buffer, and a block of numbers in the
// fast range needs no test per number.
template <int DECIMALS>
static void PutFloats(OutputFile *file, const float *values, int count, char separator)
{
    while (count > 0) {
        // Each number is counted at its largest size, so an empty buffer takes 65536 / 96 = 682
        // numbers per block and no further room check is needed inside it.
        size_t fit = (OUTPUT_BUFFER_SIZE - file->used) / NUMBER_ROOM;
        if (fit == 0) {
            Flush(file);
            if (file->error)
                return;
            continue;
        }
        int block = static_cast<size_t>(count) < fit ? count : static_cast<int>(fit);
        char *at = file->buffer + file->used;
        size_t length = 0;
        // A line end as separator needs two bytes, so it takes the loop below, where PutSuffixChar
        // writes CR LF.
        FloatsRange range = separator != '\n' ? FloatsInFastRange(values, block) : FLOATS_OUTSIDE;
        if (range != FLOATS_OUTSIDE) {
            length = PutFastFloats<DECIMALS>(at, values, block, separator, range);
        } else {
            for (int i = 0; i < block; ++i) {
                size_t n = FixedFastRange(values[i], DECIMALS)
                               ? FixedTextFloat(at + length, values[i], DECIMALS)
                               : OutputFixedText(at + length, NUMBER_ROOM - 2, values[i], DECIMALS);
                length += n + PutSuffixChar(at + length + n, separator);
            }
        }
        file->used += length;
        values += block;
        count -= block;
    }
}

void OutputFloats(OutputFile *file, const float *values, int count, int decimals, char separator)
{
    if (!file->isOpen || file->error)
        return;
    if (decimals == 2)
        PutFloats<2>(file, values, count, separator);
    else if (decimals == 1)
        PutFloats<1>(file, values, count, separator);
    else
        PutFloats<0>(file, values, count, separator);
}

void OutputWriteRepeated(OutputFile *file, const char *text, size_t length, int times)
{
    if (length == 0)
        return;
    // Such a text would never fit, and the loop below would flush forever with fit at 0.
    if (length > OUTPUT_BUFFER_SIZE) {
        for (; times > 0; --times)
            OutputWriteBytes(file, text, length);
        return;
    }
    while (times > 0 && file->isOpen && !file->error) {
        size_t fit = (OUTPUT_BUFFER_SIZE - file->used) / length;
        if (fit == 0) {
            Flush(file);
            continue;
        }
        size_t copies = static_cast<size_t>(times) < fit ? static_cast<size_t>(times) : fit;
        // One copy, then the copies made so far copied again: a few large
        // copies instead of one a spike.
        char *at = file->buffer + file->used;
        size_t total = copies * length;
        memcpy(at, text, length);
        // The copied part doubles each time: 7 copies of 5 bytes grow from 5 to 10, 20 and 35. A
        // chunk is never longer than what is done, so source and target do not overlap.
        for (size_t done = length; done < total;) {
            size_t chunk = done < total - done ? done : total - done;
            memcpy(at + done, at, chunk);
            done += chunk;
        }
        file->used += total;
        times -= static_cast<int>(copies);
    }
}

void OutputWriteSeparated(OutputFile *file, const char *text, size_t length, char separator)
{
    if (!file->isOpen || file->error)
        return;
    while (length > 0) {
        if (file->used == OUTPUT_BUFFER_SIZE) {
            Flush(file);
            if (file->error)
                return;
        }
        size_t room = OUTPUT_BUFFER_SIZE - file->used;
        size_t n = length < room ? length : room;
        char *at = file->buffer + file->used;
        if (separator == '\t') {
            memcpy(at, text, n);
        } else {
            for (size_t i = 0; i < n; ++i)
                at[i] = text[i] == '\t' ? separator : text[i];
        }
        file->used += n;
        text += n;
        length -= n;
    }
}

void OutputInt(OutputFile *file, long long value, const char *suffix)
{
    if (!IsShortSuffix(suffix)) {
        OutputFormat(file, "%lld%s", value, suffix);
        return;
    }
    char *at = Reserve(file, NUMBER_ROOM);
    if (!at)
        return;
    size_t n = 0;
    if (value < 0)
        at[n++] = '-';
    // Negating as unsigned also works for the lowest long long, whose positive value does not fit
    // in the signed type.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    n += FixedDigits(at + n, magnitude, 0);
    n += PutSuffix(at + n, suffix);
    file->used += n;
}

void OutputFileStartWriteback(OutputFile *file)
{
    if (!file->isOpen || !OutputFileIsStaged(file))
        return;
    // Flushing first brings the buffered tail into written, so the range started below includes
    // it.
    Flush(file);
    if (!file->error)
        StartWriteback(file);
}

int OutputFileClose(OutputFile *file)
{
    if (!file->isOpen)
        return 1;
    Flush(file);
    int err = PF_OK;
    if (OutputFileIsStaged(file)) {
        // A staged file replaces an earlier output: its bytes must be on the
        // disk before its name is. It stays open, and locked, until then.
        if (!file->error && !PfSync(file->handle, &err))
            file->error = err ? err : PF_ERROR_GENERIC;
    } else if (!PfClose(file->handle, &err) && !file->error) {
        file->error = err ? err : PF_ERROR_GENERIC;
    }
    free(file->buffer);
    file->buffer = nullptr;
    // A staged file keeps its handle although isOpen becomes 0: appends are refused from here on,
    // while the commit or discard still has the file to work with.
    if (!OutputFileIsStaged(file))
        file->handle = PF_INVALID_HANDLE;
    file->isOpen = 0;
    file->used = 0;
    return file->error == 0;
}
