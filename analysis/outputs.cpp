#include "analysis/outputs.h"

#include "platform/text.h"
#include "platform/ui.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- the buffered output file ----------------------------------------------

static void Flush(OutputFile *file)
{
    if (file->used == 0 || file->error)
        return;
    int err = PF_OK;
    if (!PfWrite(file->handle, file->buffer, file->used, &err))
        file->error = err ? err : PF_ERROR_GENERIC;
    file->used = 0;
}

// Creates name directly, or staged under a temporary name beside it.
static int CreateFile(OutputFile *file, const char *name, int staged, int *err)
{
    memset(file, 0, sizeof *file);
    file->handle = PF_INVALID_HANDLE;
    TextCopy(file->name, name);
    char *buffer = static_cast<char *>(malloc(OUTPUT_BUFFER_SIZE));
    if (!buffer) {
        if (err)
            *err = PF_ERROR_NO_MEMORY;
        return 0;
    }
    PfHandle handle = PF_INVALID_HANDLE;
    int mode = PF_MODE_DEFAULT;
    int created = staged ? PfReplaceTarget(name, file->target, sizeof file->target, &mode, err)
                               && PfCreateTempBeside(file->target, mode, file->staged,
                                                     sizeof file->staged, &handle, err)
                         : PfCreateWrite(name, &handle, err);
    if (!created) {
        file->staged[0] = '\0';
        free(buffer);
        return 0;
    }
    file->handle = handle;
    file->buffer = buffer;
    file->isOpen = 1;
    return 1;
}

int OutputFileCreate(OutputFile *file, const char *name, int *err)
{
    return CreateFile(file, name, 0, err);
}

int OutputFileCreateStaged(OutputFile *file, const char *name, int *err)
{
    return CreateFile(file, name, 1, err);
}

int OutputFileCommit(OutputFile *file)
{
    if (!file->staged[0])
        return file->error == 0;
    int err = PF_OK;
    if (!file->error && !file->isOpen && PfRename(file->staged, file->target, &err)) {
        file->staged[0] = '\0';
        return 1;
    }
    if (!file->error)
        file->error = file->isOpen ? PF_ERROR_GENERIC : err ? err : PF_ERROR_GENERIC;
    OutputFileDiscard(file);
    return 0;
}

void OutputFileDiscard(OutputFile *file)
{
    OutputFileClose(file);
    if (file->staged[0])
        PfRemove(file->staged, nullptr);
    file->staged[0] = '\0';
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
        if (*p == '\n')
            file->buffer[file->used++] = '\r';
        file->buffer[file->used++] = *p;
    }
}

void OutputFormat(OutputFile *file, const char *format, ...)
{
    if (!file->isOpen || file->error)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        text[0] = '\0';
    OutputWrite(file, text);
}

// "00" to "99", two digits for one division.
static const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of magnitude, most significant first, with a point before the last
// `decimals` digits. Returns the length; up to 8 bytes after the text may be
// overwritten (callers give at least 32 bytes of room). Millions of numbers
// pass through here: the length is found first, so that every digit goes
// straight to its place, two at a time.
static inline __attribute__((always_inline)) size_t FixedDigits(char *out, uint64_t magnitude,
                                                               int decimals)
{
    static const uint64_t kPowersOfTen[] = {
        1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
        100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
        100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
    // log10 from the bit length (1233 / 4096 just above log10(2)), then one
    // comparison settles the digit count: no branch that depends on the number.
    int bits = 64 - __builtin_clzll(magnitude | 1);
    int power = (bits * 1233) >> 12;
    int digits = power + (magnitude >= kPowersOfTen[power] ? 1 : 0);
    if (digits <= decimals)
        digits = decimals + 1;  // a leading "0" before the point (and "0" for zero)
    size_t n = static_cast<size_t>(digits) + (decimals > 0 ? 1 : 0);
    if (magnitude < 100000000) {
        // The usual latencies and amplitudes: eight digits with leading zeros
        // from two independent halves, and the wanted ones copied out at
        // fixed sizes, with no branch on the number's length (such branches
        // are mispredicted as lengths vary from row to row).
        char eight[16] = {};
        uint32_t high = static_cast<uint32_t>(magnitude) / 10000;
        uint32_t low = static_cast<uint32_t>(magnitude) % 10000;
        memcpy(eight, kDigitPairs + 2 * (high / 100), 2);
        memcpy(eight + 2, kDigitPairs + 2 * (high % 100), 2);
        memcpy(eight + 4, kDigitPairs + 2 * (low / 100), 2);
        memcpy(eight + 6, kDigitPairs + 2 * (low % 100), 2);
        memcpy(out, eight + 8 - digits, 8);
        if (decimals > 0) {
            int whole = digits - decimals;
            out[whole] = '.';
            memcpy(out + whole + 1, eight + 8 - decimals, 2);
        }
        return n;
    }
    char *p = out + n;
    if (decimals == 2) {
        p -= 2;
        memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    } else {
        for (int i = 0; i < decimals; ++i) {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        }
    }
    if (decimals > 0)
        *--p = '.';
    // Exactly as many places are left as magnitude has digits.
    while (p - out >= 2) {
        p -= 2;
        memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    if (p > out)
        *--p = static_cast<char>('0' + magnitude);
    return n;
}

// The exact rounding error of value * scale (scale a small integer), so that
// value * scale == product + error exactly. Veltkamp's split keeps every
// partial product exact; no fused multiply-add is involved.
static double ProductError(double value, double scale, double product)
{
    double c = 134217729.0 * value;  // 2^27 + 1
    double high = c - (c - value);
    double low = value - high;
    return (high * scale - product) + low * scale;
}

// The values the fast form below handles; the rest go to the C library.
static inline int FixedFastRange(double value, int decimals)
{
    return decimals >= 0 && decimals <= 2 && std::fabs(value) < 1e15;
}

// The text of value with decimals 0..2 (FixedFastRange), without terminator;
// returns its length, at most 20. Inlined with a constant decimals, the
// per-spike numbers cost no call and no branch on the precision.
static inline __attribute__((always_inline)) size_t FixedTextFast(char *dst, double value,
                                                                  int decimals)
{
    static const double kScale[] = {1, 10, 100};
    // Rounding to nearest, ties to even, of the exact decimal value, as the
    // C library does.
    // Rounding is symmetric: work on the magnitude, where every step below is exact.
    double magnitude = std::fabs(value);
    double scale = kScale[decimals];
    double scaled = magnitude * scale;
    // Truncation is the floor here (scaled is at most 1e17, far inside the
    // integer range), and costs one conversion instead of a library floor.
    double whole = static_cast<double>(static_cast<int64_t>(scaled));
    double aboveHalf = (scaled - whole) - 0.5;
    double slack = scaled * 0x1p-50 + 0x1p-60;
    uint64_t rounded = static_cast<uint64_t>(whole);
    if (std::fabs(aboveHalf) > slack || magnitude < 1e-200) {
        rounded += aboveHalf > 0;
    } else {
        // Near a half the product's own rounding decides nothing: use the exact value.
        double exact = aboveHalf + ProductError(magnitude, scale, scaled);
        rounded += exact > 0 || (exact == 0 && (rounded & 1));
    }
    size_t n = 0;
    if (std::signbit(value))
        dst[n++] = '-';
    return n + FixedDigits(dst + n, rounded, decimals);
}

size_t OutputFixedText(char *dst, size_t cap, double value, int decimals)
{
    // Only values out of the fast range go to the C library.
    if (!FixedFastRange(value, decimals) || cap < 32)
        return TextFormat(dst, cap, "%.*f", decimals, value);
    size_t n = FixedTextFast(dst, value, decimals);
    dst[n] = '\0';
    return n;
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

// A number's text that is written more than once is formatted once: its text
// (from OutputFixedText, at most NUMBER_TEXT_SIZE bytes with the terminator)
// is then appended like OutputFixed would append the number. The whole
// buffer is copied (a fixed size copies fastest), so it starts zero-filled.
constexpr size_t NUMBER_TEXT_SIZE = 32;

static void OutputNumberText(OutputFile *file, const char *text, size_t length, const char *suffix)
{
    char *at = Reserve(file, NUMBER_ROOM);
    if (!at)
        return;
    memcpy(at, text, NUMBER_TEXT_SIZE);
    if (suffix[0] != '\0' && suffix[1] == '\0')
        file->used += length + PutSuffixChar(at + length, suffix[0]);
    else
        file->used += length + PutSuffix(at + length, suffix);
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
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    n += FixedDigits(at + n, magnitude, 0);
    n += PutSuffix(at + n, suffix);
    file->used += n;
}

int OutputFileClose(OutputFile *file)
{
    if (!file->isOpen)
        return 1;
    Flush(file);
    int err = PF_OK;
    // A staged file replaces an earlier output: its bytes must be on the disk
    // before its name is.
    if (file->staged[0] && !file->error && !PfSync(file->handle, &err))
        file->error = err ? err : PF_ERROR_GENERIC;
    if (!PfClose(file->handle, &err) && !file->error)
        file->error = err ? err : PF_ERROR_GENERIC;
    free(file->buffer);
    file->buffer = nullptr;
    file->handle = PF_INVALID_HANDLE;
    file->isOpen = 0;
    file->used = 0;
    return file->error == 0;
}

// ---- naming ----------------------------------------------------------------

// Index of the first character of the file name (after the last folder separator).
static size_t FileNameStart(const char *path)
{
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\')
            start = i + 1;
    return start;
}

// 1 when the old rule can name every file of a data file whose prn name is
// prnName, with channel letters when channelLettered is non-zero.
static int OutputOldRuleFits(const char *prnName, int channelLettered)
{
    size_t length = strlen(prnName);
    size_t reach = channelLettered ? 12 : 7;
    if (length < reach || length - reach < FileNameStart(prnName))
        return 0;
    // A letter put over a byte of a multi-byte character breaks the name.
    const unsigned char *name = reinterpret_cast<const unsigned char *>(prnName);
    return name[length - 7] < 0x80 && (!channelLettered || name[length - 12] < 0x80);
}

static int NewRuleName(char *dst, size_t cap, const char *prnName, char letter, char channelLetter)
{
    size_t start = FileNameStart(prnName);
    const char *point = strrchr(prnName + start, '.');
    size_t cut = point ? static_cast<size_t>(point - prnName) : strlen(prnName);
    char letters[3] = {letter, channelLetter, '\0'};
    if (cut + 3 > cap)
        return 0;
    memcpy(dst, prnName, cut);
    dst[cut] = '\0';
    TextAppend(dst, cap, letters);
    return TextAppend(dst, cap, prnName + cut) < cap;
}

int OutputFileName(char *dst, size_t cap, const char *prnName, int newFormat, char letter,
                   char channelLetter)
{
    if (newFormat || !OutputOldRuleFits(prnName, channelLetter != 0))
        return NewRuleName(dst, cap, prnName, letter, channelLetter);
    if (TextCopy(dst, cap, prnName) >= cap)
        return 0;
    size_t length = strlen(dst);
    dst[length - 7] = letter;
    if (channelLetter)
        dst[length - 12] = channelLetter;
    return 1;
}

static void ShowWarning(const char *format, const char *name)
{
    char text[OUTPUT_PATH_MAX + 64];
    TextFormat(text, sizeof text, format, name);
    PfMessageBox(nullptr, text, "Error", PF_ICON_WARNING);
}

static int OpenNamed(OutputFile *file, const char *prnName, int newFormat, char letter,
                     char channelLetter)
{
    char name[OUTPUT_PATH_MAX];
    int named = OutputFileName(name, sizeof name, prnName, newFormat, letter, channelLetter);
    if (!named)
        TextCopy(name, prnName);  // too long to name: the box shows what it could
    if (!named || !OutputFileCreate(file, name, nullptr)) {
        TextCopy(file->name, name);
        ShowWarning("Error! Could not open the file %s", name);
        return 0;
    }
    return 1;
}

int OpenOutputFile(OutputFile *file, const char *prnName, const SpikeParams *params, char letter,
                   char channelLetter)
{
    return OpenNamed(file, prnName, params->newOutputNameFormat == 'Y', letter, channelLetter);
}

// ---- the set of one data file ----------------------------------------------

void OutputsInit(OutputSet *set, const SpikeParams *params, const char *dataName,
                 const ProgressInfo *progress)
{
    memset(set, 0, sizeof *set);
    set->params = params;
    TextCopy(set->dataName, dataName);
    FiGraphPrepare(&set->graph, &set->style, set->dataName, progress);
    set->graphReady = 1;
}

int OutputsAddChannel(OutputSet *set, int physical, const char *name, size_t nameLength)
{
    if (set->channelCount >= OUTPUT_CHANNELS_MAX)
        return 0;
    OutputChannel *channel = &set->channels[set->channelCount++];
    channel->physical = physical;
    size_t length = 0;
    while (length < nameLength && length < OUTPUT_CHANNEL_NAME_MAX - 1 && name[length])
        ++length;
    while (length > 0 && name[length - 1] == ' ')
        --length;
    memcpy(channel->name, name, length);
    channel->name[length] = '\0';
    return 1;
}

void OutputsSetRecording(OutputSet *set, int gapFree, unsigned frameLength,
                         float sampleIntervalUs)
{
    set->gapFree = gapFree;
    set->frameLength = frameLength;
    set->sampleIntervalUs = sampleIntervalUs;
}

static int Yes(char flag) { return flag == 'Y'; }

static char ChannelLetter(const OutputSet *set, int k)
{
    if (set->channelCount <= 1)
        return 0;
    return static_cast<char>('A' + set->channels[k].physical);
}

size_t OutputExtensionStart(const char *name)
{
    size_t length = strlen(name);
    size_t start = FileNameStart(name);
    if (length >= start + 4 && name[length - 4] == '.')
        return length - 4;
    return length;
}

static void ShowWarning2(const char *format, const char *first, const char *second)
{
    char text[3 * OUTPUT_PATH_MAX + 128];
    TextFormat(text, sizeof text, format, first, second);
    PfMessageBox(nullptr, text, "Error", PF_ICON_WARNING);
}

static int OpenOne(OutputSet *set, OutputFile *file, char letter, char channelLetter)
{
    // Outputs are created new; one that named the data file itself (a
    // recording kept with the extension "prn") would destroy the recording.
    char name[OUTPUT_PATH_MAX];
    int named = OutputFileName(name, sizeof name, set->prnName, set->useNewRule, letter, channelLetter);
    if (named && PfSameFile(name, set->dataName)) {
        TextCopy(set->failedName, name);
        ShowWarning("Error! Could not open the file %s", name);
        return 0;
    }
    if (!named)
        TextCopy(name, set->prnName);  // too long to name: the box shows what it could
    if (!named || !OutputFileCreateStaged(file, name, nullptr)) {
        TextCopy(file->name, name);
        TextCopy(set->failedName, name);
        ShowWarning("Error! Could not open the file %s", name);
        return 0;
    }
    return 1;
}

// ---- the outputs of one run ------------------------------------------------

// Which data file of the run wrote which output, by file identity, so that
// two spellings of one path are one file.
struct RunOutput {
    PfFileId output;
    int dataFile;        // index into the run's data files
};
struct RunDataFile {
    PfFileId id;         // device and inode 0: the data file had no identity
    char name[OUTPUT_PATH_MAX];
};
struct RunRecord {
    int active;          // between OutputsBeginRun and OutputsEndRun
    RunOutput *outputs;
    int outputCount, outputCapacity;
    RunDataFile *dataFiles;
    int dataCount, dataCapacity;
};
static RunRecord gRun;

void OutputsEndRun()
{
    free(gRun.outputs);
    free(gRun.dataFiles);
    gRun = RunRecord{};
}

void OutputsBeginRun()
{
    OutputsEndRun();
    gRun.active = 1;
}

template <typename T>
static int Grow(T **items, int count, int *capacity)
{
    if (count < *capacity)
        return 1;
    int wanted = *capacity ? *capacity * 2 : 64;
    T *grown = static_cast<T *>(realloc(*items, sizeof(T) * static_cast<size_t>(wanted)));
    if (!grown)
        return 0;
    *items = grown;
    *capacity = wanted;
    return 1;
}

// 1 when the two paths lie in the same folder as written.
static int SameFolder(const char *a, const char *b)
{
    size_t folderA = FileNameStart(a), folderB = FileNameStart(b);
    return folderA == folderB && strncmp(a, b, folderA) == 0;
}

static int SameId(const PfFileId &a, const PfFileId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Remembers the committed outputs of set for the rest of the run. Without
// memory for it, later collisions with these outputs go unnoticed; the
// outputs themselves are sound.
static void RememberOutputs(const OutputSet *set, OutputFile *const *files, int count)
{
    if (!gRun.active || !Grow(&gRun.dataFiles, gRun.dataCount, &gRun.dataCapacity))
        return;
    RunDataFile *data = &gRun.dataFiles[gRun.dataCount];
    if (!PfGetFileId(set->dataName, &data->id))
        data->id = PfFileId{0, 0};
    TextCopy(data->name, set->dataName);
    for (int i = 0; i < count; ++i) {
        PfFileId id;
        if (!files[i]->target[0] || !PfGetFileId(files[i]->target, &id) ||
            !Grow(&gRun.outputs, gRun.outputCount, &gRun.outputCapacity))
            continue;
        gRun.outputs[gRun.outputCount++] = RunOutput{id, gRun.dataCount};
    }
    gRun.dataCount++;
}

// One output a data file is to write: where it goes and its letters.
struct PlannedOutput {
    OutputFile *file;
    char letter;
    char channelLetter;
};

// The outputs the parameters ask for, in the order they are opened.
static int PlanOutputs(OutputSet *set, PlannedOutput *plan)
{
    const SpikeParams *p = set->params;
    int count = 0;
    if (Yes(p->rawDataOutput))
        plan[count++] = {&set->u, 'U', 0};
    if (set->gapFree)
        plan[count++] = {&set->b, 'B', 0};
    if (Yes(p->tagfileOutput))
        plan[count++] = {&set->m, 'M', 0};
    if (Yes(p->summaryOutput))
        plan[count++] = {&set->v, 'V', 0};
    if (Yes(p->doFrequencies))
        plan[count++] = {&set->k, 'K', 0};
    for (int k = 0; Yes(p->doRasters) && k < set->channelCount; ++k)
        plan[count++] = {&set->l[k], 'L', ChannelLetter(set, k)};
    if (Yes(p->ratemeterOutput))
        plan[count++] = {&set->n, 'N', 0};
    for (int k = 0; Yes(p->channelOutputs) && k < set->channelCount; ++k)
        plan[count++] = {&set->x[k], 'X', ChannelLetter(set, k)};
    return count;
}

// The first planned output, under the rule set->useNewRule, that another
// data file of this run wrote: its name into name and that data file's index,
// or -1 when there is none.
static int FindCollision(const OutputSet *set, const PlannedOutput *plan, int count, char *name,
                         size_t cap)
{
    if (gRun.outputCount == 0)
        return -1;
    PfFileId data = {0, 0};
    int dataKnown = PfGetFileId(set->dataName, &data);
    for (int i = 0; i < count; ++i) {
        PfFileId id;
        if (!OutputFileName(name, cap, set->prnName, set->useNewRule, plan[i].letter,
                            plan[i].channelLetter) ||
            !PfGetFileId(name, &id))
            continue;
        // Newest first: an identity that the system gave out again belongs
        // to the later file.
        for (int j = gRun.outputCount - 1; j >= 0; --j) {
            const RunOutput &o = gRun.outputs[j];
            // The same recording analysed again replaces its own outputs.
            if (SameId(o.output, id) && !(dataKnown && SameId(gRun.dataFiles[o.dataFile].id, data)))
                return o.dataFile;
        }
    }
    return -1;
}

// Room for every output of a set: six single files, an L and an X a channel.
constexpr int OUTPUT_FILES_MAX = 6 + 2 * OUTPUT_CHANNELS_MAX;

// Settles the naming rule against the outputs of this run's earlier data
// files. Returns 0, after its box, when even the new rule collides.
static int AvoidRunCollisions(OutputSet *set, const PlannedOutput *plan, int count)
{
    char name[OUTPUT_PATH_MAX];
    int earlier = FindCollision(set, plan, count, name, sizeof name);
    if (earlier >= 0 && !set->useNewRule) {
        ShowWarning2("The outputs of %s would replace those of %s; they are named by the new "
                     "rule instead",
                     set->dataName, gRun.dataFiles[earlier].name);
        set->useNewRule = 1;
        earlier = FindCollision(set, plan, count, name, sizeof name);
    }
    if (earlier < 0)
        return 1;
    TextCopy(set->failedName, name);
    ShowWarning2("Error! Could not open the file %s: it holds the outputs of %s", name,
                 gRun.dataFiles[earlier].name);
    return 0;
}

int OutputsOpen(OutputSet *set, const char *prnName)
{
    const SpikeParams *p = set->params;
    if (TextCopy(set->prnName, prnName) >= sizeof set->prnName) {
        // A cut name would put the outputs somewhere else.
        TextCopy(set->failedName, prnName);
        ShowWarning("Error! Could not open the file %s", prnName);
        return 0;
    }
    size_t length = strlen(set->prnName);
    TextCopy(set->path, set->prnName);
    set->path[length >= 4 ? length - 4 : 0] = '\0';

    // One rule for all of a data file's outputs, so that no two share a name.
    int lettered = set->channelCount > 1 && (Yes(p->doRasters) || Yes(p->channelOutputs));
    set->useNewRule = Yes(p->newOutputNameFormat) || !OutputOldRuleFits(set->prnName, lettered);

    PlannedOutput plan[OUTPUT_FILES_MAX];
    int count = PlanOutputs(set, plan);
    if (!AvoidRunCollisions(set, plan, count))
        return 0;
    for (int i = 0; i < count; ++i)
        if (!OpenOne(set, plan[i].file, plan[i].letter, plan[i].channelLetter))
            return 0;
    return 1;
}

static const char *AmplitudeLabel(const SpikeParams *p)
{
    return p->exportAmplitudes == 'N' ? "\"without amplitudes\"" : "\"with amplitudes\"";
}

static void WriteOptionalTitles(OutputFile *file, const SpikeParams *p)
{
    if (Yes(p->episodeTimes))
        OutputWrite(file, "\"epi time (sec)\"\t");
    if (Yes(p->stimuliOutput))
        OutputWrite(file, "\"stimulus (pA)\"\t");
}

// The first lines that U and V share, each with its own separator: the path,
// the channel count, thresholds and names, and the start of the title row.
static void WriteCountHeader(OutputFile *f, const OutputSet *set, char separator)
{
    const SpikeParams *p = set->params;
    OutputFormat(f, "\"%s\"\n", set->path);
    OutputFormat(f, "%d%c%s%c\"Spikes bigger than\"", set->channelCount, separator, AmplitudeLabel(p),
                 separator);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFormat(f, "%c%.1f", separator, p->thresholdMv);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFormat(f, "%c\"%s\"", separator, set->channels[k].name);
    OutputFormat(f, "\n\"Sweep #\"%c", separator);
}

static void WriteHeaderU(OutputSet *set)
{
    OutputFile *f = &set->u;
    const SpikeParams *p = set->params;
    WriteCountHeader(f, set, ',');
    for (int k = 0; k < set->channelCount; ++k)
        OutputFormat(f, "\"Total Spikes %s\",", set->channels[k].name);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFormat(f, "\"Spike Times %s...\",", set->channels[k].name);
    for (int k = 0; Yes(p->exportAmplitudes) && k < set->channelCount; ++k)
        OutputFormat(f, "\"Amplitudes %s...\",", set->channels[k].name);
    OutputWrite(f, "\n");
}

static void WriteHeaderV(OutputSet *set)
{
    OutputFile *f = &set->v;
    const SpikeParams *p = set->params;
    WriteCountHeader(f, set, '\t');
    WriteOptionalTitles(f, p);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFormat(f, "\"N, %s\"\t", set->channels[k].name);
    for (int k = 0; Yes(p->lastSpikeInSummary) && k < set->channelCount; ++k)
        OutputFormat(f, "\"last, %s\"\t", set->channels[k].name);
    for (int k = 0; Yes(p->lastBurstInSummary) && k < set->channelCount; ++k)
        OutputFormat(f, "\"last burst, %s\"\t", set->channels[k].name);
    OutputWrite(f, "\n");
}

static void WriteHeaderK(OutputSet *set)
{
    OutputFile *f = &set->k;
    const SpikeParams *p = set->params;
    OutputFormat(f, "\"%s\"\t", set->path);
    for (int k = 0; k < set->channelCount; ++k) {
        OutputFormat(f, "\"%s\"\n\"Sweep #\"\t", set->channels[k].name);
        WriteOptionalTitles(f, p);
        OutputFormat(f,
                     "\"Number of Spikes\"\t\"Initial Freq (Hz)\"\t\"Interval #%d Freq (Hz)\"\t"
                     "\"Final Freq (Hz)\"\t\"Latencies...., paired next lines are "
                     "instantaneous frequencies\"\n",
                     p->intervalToMeasure);
    }
}

static void WriteHeaderL(OutputSet *set, int k)
{
    OutputFile *f = &set->l[k];
    OutputFormat(f, "\"%s\"\t", set->path);
    OutputFormat(f, "\"%s\"\n\"Sweep #\"\t", set->channels[k].name);
    WriteOptionalTitles(f, set->params);
    OutputWrite(f, "\"Number of Spikes\"\t\"Latencies...., paired next lines vertical offsets "
                   "for raster plots\"\n");
}

static void WriteHeaderX(OutputSet *set, int k)
{
    OutputFile *f = &set->x[k];
    OutputFormat(f, "\"%s\"\t", set->path);
    OutputFormat(f, "\"%s\"", set->channels[k].name);
    OutputWrite(f, "\n\"Sweep #\"\t\"Number of Spikes\"\t\"Latencies...\"");
}

void OutputsWriteHeaders(OutputSet *set)
{
    WriteHeaderU(set);
    OutputFormat(&set->b, "\"%s\"\n", set->path);
    OutputFormat(&set->m, "\"%s\"\n", set->path);
    OutputWrite(&set->m, "\"epi or tag #\",\"episode time (sec)\",\"tag time (sec)\","
                         "\"tag comment\",\"stimulus\"\n");
    WriteHeaderV(set);
    WriteHeaderK(set);
    for (int k = 0; k < set->channelCount; ++k) {
        WriteHeaderL(set, k);
        WriteHeaderX(set, k);
    }
}

// ---- rows ------------------------------------------------------------------

// "%d" of the sweep, then the optional start time and stimulus columns.
static void WriteRowStart(OutputFile *file, const OutputSet *set, double startSeconds)
{
    if (!file->isOpen)
        return;
    OutputInt(file, set->sweep, "\t");
    if (Yes(set->params->episodeTimes))
        OutputFixed(file, startSeconds, 2, "\t");
    if (Yes(set->params->stimuliOutput))
        OutputFixed(file, set->stimulusLevel, 0, "\t");
}

static void RecordStartTime(OutputSet *set, double startSeconds)
{
    if (set->startCount == set->startCapacity) {
        int capacity = set->startCapacity ? set->startCapacity * 2 : 1024;
        void *grown = capacity > set->startCapacity
                          ? realloc(set->latestStartSeconds,
                                    sizeof(double) * static_cast<size_t>(capacity))
                          : nullptr;
        if (!grown) {
            // The groups cannot be computed without every start time.
            set->startsLost = 1;
            if (!set->n.error)
                set->n.error = PF_ERROR_NO_MEMORY;
            return;
        }
        set->latestStartSeconds = static_cast<double *>(grown);
        set->startCapacity = capacity;
    }
    double latest = set->startCount > 0 ? set->latestStartSeconds[set->startCount - 1]
                                        : -HUGE_VAL;
    // A start time that is not a number is later than nothing.
    if (startSeconds > latest)
        latest = startSeconds;
    set->latestStartSeconds[set->startCount++] = latest;
}

void OutputsBeginSweep(OutputSet *set, int sweep, double startSeconds, float stimulusLevel,
                       const OutputTag *tag)
{
    set->sweep = sweep;
    set->stimulusLevel = stimulusLevel;
    for (int k = 0; k < OUTPUT_CHANNELS_MAX; ++k) {
        set->lastSpikeMs[k] = 0;
        set->lastBurstMs[k] = 0;
    }
    OutputInt(&set->u, sweep, ",");
    WriteRowStart(&set->v, set, startSeconds);
    WriteRowStart(&set->k, set, startSeconds);
    for (int k = 0; k < set->channelCount; ++k)
        WriteRowStart(&set->l[k], set, startSeconds);
    if (set->m.isOpen) {
        OutputInt(&set->m, sweep, ",");
        OutputFixed(&set->m, startSeconds, 2, ",");
        if (tag) {
            OutputFixed(&set->m, tag->seconds, 1, ",\"");
            OutputWrite(&set->m, tag->comment);
            OutputWrite(&set->m, "\",");
        } else {
            OutputWrite(&set->m, ",,");
        }
        OutputFixed(&set->m, stimulusLevel, 0, "\n");
    }
    if (set->n.isOpen && !set->startsLost)
        RecordStartTime(set, startSeconds);
}

// The count as V, K and L show it: empty for no spikes.
static void WriteCountText(OutputFile *file, int count)
{
    if (count == 0)
        OutputWrite(file, "\t");
    else
        OutputInt(file, count, "\t");
}

void OutputsWriteCount(OutputSet *set, int k, int count)
{
    if (k < 0 || k >= set->channelCount)
        return;
    OutputInt(&set->u, count, ",");
    WriteCountText(&set->v, count);
    WriteCountText(&set->k, count);
    WriteCountText(&set->l[k], count);
    OutputWrite(&set->x[k], "\n");
    OutputInt(&set->x[k], set->sweep, "\t");
    OutputInt(&set->x[k], count, "\t");
}

static void WriteRaster(OutputSet *set, OutputFile *f, const float *latencies, int count)
{
    const SpikeParams *p = set->params;
    for (int i = 0; i < count; ++i)
        OutputFixed(f, latencies[i], 1, "\t");
    OutputWrite(f, "\n\t\t");
    if (Yes(p->episodeTimes))
        OutputWrite(f, "\t");
    if (Yes(p->stimuliOutput))
        OutputWrite(f, "\t");
    float offset = static_cast<float>(set->sweep) * p->rasterOffset;
    char text[NUMBER_TEXT_SIZE] = {};
    size_t length = OutputFixedText(text, sizeof text, offset, 1);
    for (int i = 0; i < count && length < sizeof text; ++i)
        OutputNumberText(f, text, length, "\t");
    for (int i = 0; i < count && length >= sizeof text; ++i)
        OutputFixed(f, offset, 1, "\t");
    OutputWrite(f, "\n");
}

// The latencies in hundredths go into the row file and the channel's file:
// each is formatted once for both.
static void WriteLatencyHundredths(OutputFile *u, OutputFile *x, const float *latencies, int count)
{
    for (int i = 0; i < count; ++i) {
        char text[NUMBER_TEXT_SIZE] = {};
        size_t length = OutputFixedText(text, sizeof text, latencies[i], 2);
        if (length >= sizeof text) {
            OutputFixed(u, latencies[i], 2, ",");
            OutputFixed(x, latencies[i], 2, "\t");
            continue;
        }
        OutputNumberText(u, text, length, ",");
        OutputNumberText(x, text, length, "\t");
    }
}

void OutputsWriteSpikeData(OutputSet *set, int k, const float *latencies,
                           const float *amplitudes, int count)
{
    if (k < 0 || k >= set->channelCount)
        return;
    const SpikeParams *p = set->params;
    if (count < 0)
        count = 0;
    // Each file's own order is kept; the order between files does not matter.
    if (set->u.isOpen && set->x[k].isOpen)
        WriteLatencyHundredths(&set->u, &set->x[k], latencies, count);
    else if (set->u.isOpen)
        for (int i = 0; i < count; ++i)
            OutputFixed(&set->u, latencies[i], 2, ",");
    if (set->u.isOpen)
        for (int i = 0; Yes(p->exportAmplitudes) && i < count; ++i)
            OutputFixed(&set->u, amplitudes[i], 1, ",");
    if (set->b.isOpen) {
        // Double precision: in single precision the hundredths are lost after
        // about 100 s of recording.
        double frameStartMs = static_cast<double>(set->frameLength) *
                              static_cast<double>(set->sampleIntervalUs) * (set->sweep - 1) /
                              1000.0;
        for (int i = 0; i < count; ++i)
            OutputFixed(&set->b, frameStartMs + static_cast<double>(latencies[i]), 2, "\n");
    }
    if (set->l[k].isOpen)
        WriteRaster(set, &set->l[k], latencies, count);
    for (int i = 0; set->x[k].isOpen && !set->u.isOpen && i < count; ++i)
        OutputFixed(&set->x[k], latencies[i], 2, "\t");
    if (set->k.isOpen)
        FrequencyWriteBlock(&set->frequency, &set->k, p, latencies, count, set->stimulusLevel);

    set->lastSpikeMs[k] = count > 0 ? latencies[count - 1] : 0.0f;
    if (set->v.isOpen && Yes(p->lastBurstInSummary)) {
        float burst = LastBurstMs(latencies, count, p->spikesPerBurst, p->burstWindowMs);
        set->lastBurstMs[k] = burst;
        if (burst > set->frequency.largestLastBurstMs)
            set->frequency.largestLastBurstMs = burst;
    }
}

void OutputsEndSweep(OutputSet *set)
{
    const SpikeParams *p = set->params;
    for (int k = 0; Yes(p->lastSpikeInSummary) && k < set->channelCount; ++k)
        OutputFixed(&set->v, set->lastSpikeMs[k], 1, "\t");
    for (int k = 0; Yes(p->lastBurstInSummary) && k < set->channelCount; ++k)
        OutputFixed(&set->v, set->lastBurstMs[k], 1, "\t");
    OutputWrite(&set->v, "\n");
    OutputWrite(&set->u, "\n");
    OutputWrite(&set->k, "\n");
}

// ---- the ratemeter file ----------------------------------------------------

// The lowest sweep (1-based) that starts later than seconds, or 0 when none does.
static int FirstSweepAfter(const OutputSet *set, double seconds)
{
    // Start times come from the data file and need not rise, so the search
    // runs over their running maximum: the first entry above seconds is the
    // first sweep above it. A file with many tags stays fast.
    int low = 0, high = set->startCount;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (set->latestStartSeconds[middle] > seconds)
            high = middle;
        else
            low = middle + 1;
    }
    return low < set->startCount ? low + 1 : 0;
}

void OutputsWriteRatemeter(OutputSet *set, const OutputTag *tags, int tagCount)
{
    const SpikeParams *p = set->params;
    OutputFile *f = &set->n;
    if (!tags)
        tagCount = 0;
    OutputWrite(f, "\"total duration (ms)\",\"Autocorr. Bin width (ms)\","
                   "\"Ratemeter bin width (ms)\"\n");
    double burst = set->frequency.largestLastBurstMs;
    if (burst == 0)
        burst = 4000;
    int duration = static_cast<int>(burst * 0.8 * 2 / 1000 + 0.9) * 500;
    OutputFormat(f, "%d,                  10,                    50\n", duration);
    OutputWrite(f, "\"Number of Groups\"\n-1\n");
    OutputWrite(f, "\"GROUP\",\"First sweep #\",\"Last sweep #\"\n");

    double after = static_cast<double>(p->minutesAfterTag) * 60;
    double length = static_cast<double>(p->minutesPerGroup) * 60;
    // Without tags the control group is placed as if tag 1 were at 0 s.
    double end = after + (tagCount > 0 ? tags[0].seconds : 0.0);
    int first = FirstSweepAfter(set, end - length);
    int span = FirstSweepAfter(set, end) - first;
    OutputFormat(f, "\"%s\",%d,%d\n", "Control", first, first + span);

    for (int t = 0; t < tagCount; ++t) {
        OutputFormat(f, "\"%s\",", tags[t].comment);
        if (t + 1 < tagCount)
            first = FirstSweepAfter(set, after + tags[t + 1].seconds - length);
        else
            first = set->sweep - span;
        OutputFormat(f, "%d,%d\n", first, first + span);
    }
}

// ---- closing ---------------------------------------------------------------

// Every output of set in the order they are opened (U, B, M, V, K, the L
// files, N, the X files) into order; returns their number. Set and File are
// both const or neither.
template <typename Set, typename File>
static int FilesInOpeningOrder(Set *set, File **order)
{
    int count = 0;
    order[count++] = &set->u;
    order[count++] = &set->b;
    order[count++] = &set->m;
    order[count++] = &set->v;
    order[count++] = &set->k;
    for (int k = 0; k < OUTPUT_CHANNELS_MAX; ++k)
        order[count++] = &set->l[k];
    order[count++] = &set->n;
    for (int k = 0; k < OUTPUT_CHANNELS_MAX; ++k)
        order[count++] = &set->x[k];
    return count;
}

// The first output with an error, in opening order, or null.
static const OutputFile *FirstFailed(const OutputSet *set)
{
    const OutputFile *order[OUTPUT_FILES_MAX];
    int count = FilesInOpeningOrder(set, order);
    for (int i = 0; i < count; ++i)
        if (order[i]->error)
            return order[i];
    return nullptr;
}

int OutputsFailed(const OutputSet *set)
{
    return FirstFailed(set) != nullptr;
}

// Renames every written output over its final name, then syncs the folders
// that received them. A rename that fails stops the rest: they are removed by
// OutputsClose, the outputs renamed so far stay (they are complete).
static int CommitAll(OutputSet *set)
{
    OutputFile *order[OUTPUT_FILES_MAX];
    OutputFile *committed[OUTPUT_FILES_MAX];
    int count = FilesInOpeningOrder(set, order);
    int done = 0;
    int ok = 1;
    for (int i = 0; i < count && ok; ++i) {
        if (!order[i]->staged[0])
            continue;
        ok = OutputFileCommit(order[i]);
        if (ok)
            committed[done++] = order[i];
    }
    for (int i = 0; i < done; ++i) {
        int err = PF_OK;
        if ((i == 0 || !SameFolder(committed[i]->target, committed[i - 1]->target)) &&
            !PfSyncFolderOf(committed[i]->target, &err)) {
            committed[i]->error = err ? err : PF_ERROR_GENERIC;
            ok = 0;
            break;
        }
    }
    RememberOutputs(set, committed, done);
    return ok;
}

int OutputsFinish(OutputSet *set, const OutputTag *tags, int tagCount, ProgressInfo *progress)
{
    for (int k = 0; k < set->channelCount; ++k)
        OutputFileClose(&set->l[k]);
    if (set->k.isOpen) {
        FrequencyFitAndPlot(&set->frequency, &set->k, set->path, &set->graph, progress);
        set->graphReady = 0;
        OutputFileClose(&set->k);
    }
    OutputFileClose(&set->b);
    OutputFileClose(&set->u);
    OutputFileClose(&set->m);
    OutputFileClose(&set->v);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFileClose(&set->x[k]);
    if (set->n.isOpen) {
        OutputsWriteRatemeter(set, tags, tagCount);
        OutputFileClose(&set->n);
    }
    return !OutputsFailed(set) && CommitAll(set);
}

int OutputsClose(OutputSet *set)
{
    OutputFile *order[OUTPUT_FILES_MAX];
    int count = FilesInOpeningOrder(set, order);
    for (int i = 0; i < count; ++i)
        OutputFileDiscard(order[i]);
    if (set->graphReady)
        PlotGraphFree(&set->graph);
    set->graphReady = 0;
    free(set->latestStartSeconds);
    set->latestStartSeconds = nullptr;
    set->startCount = set->startCapacity = 0;

    // A file that could not be opened has had its box already.
    const OutputFile *failed = FirstFailed(set);
    if (failed && !set->failedName[0]) {
        TextCopy(set->failedName, failed->name);
        ShowWarning("Error! Could not write the file %s", failed->name);
    }
    return set->failedName[0] ? 0 : 1;
}
