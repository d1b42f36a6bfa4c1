#include "batch/table.h"

#include "analysis/frequency.h"
#include "platform/sha256_aside.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- fragments ----------------------------------------------------------------

static void FailFragment(TableFragment *fragment, int error)
{
    if (!fragment->error)
        fragment->error = error ? error : PF_ERROR_GENERIC;
}

// Moves the text held in memory to the end of the temporary file.
static int Spill(TableFragment *fragment)
{
    int err = PF_OK;
    if (!fragment->spilled) {
        if (!PfCreateTemp(nullptr, &fragment->spillFile, &err)) {
            FailFragment(fragment, err);
            return 0;
        }
        fragment->spilled = 1;
    }
    if (!PfWrite(fragment->spillFile, fragment->text, fragment->length, &err)) {
        FailFragment(fragment, err);
        return 0;
    }
    fragment->length = 0;
    return 1;
}

static int Reserve(TableFragment *fragment, size_t size)
{
    if (fragment->length + size <= fragment->capacity)
        return 1;
    if (fragment->length + size > TABLE_FRAGMENT_MEMORY && fragment->length > 0) {
        if (!Spill(fragment))
            return 0;
        if (size <= fragment->capacity)
            return 1;
    }
    size_t wanted = fragment->capacity ? fragment->capacity : 4096;
    while (wanted < fragment->length + size)
        wanted *= 2;
    char *grown = static_cast<char *>(realloc(fragment->text, wanted));
    if (!grown) {
        FailFragment(fragment, PF_ERROR_NO_MEMORY);
        return 0;
    }
    fragment->text = grown;
    fragment->capacity = wanted;
    return 1;
}

void TableFragmentAppend(TableFragment *fragment, const char *bytes, size_t size)
{
    if (fragment->error || size == 0 || !Reserve(fragment, size))
        return;
    memcpy(fragment->text + fragment->length, bytes, size);
    fragment->length += size;
}

static int EmitSpill(TableFragment *fragment, int (*sink)(void *, const char *, size_t), void *context)
{
    int err = PF_OK;
    if (!PfSeek(fragment->spillFile, 0, &err))
        return 0;
    char block[64 * 1024];
    for (;;) {
        size_t got = 0;
        if (!PfRead(fragment->spillFile, block, sizeof block, &got, &err))
            return 0;
        if (got == 0)
            return 1;
        if (!sink(context, block, got))
            return 0;
    }
}

int TableFragmentEmit(TableFragment *fragment, int (*sink)(void *, const char *, size_t), void *context)
{
    if (fragment->error)
        return 0;
    if (fragment->spilled && !EmitSpill(fragment, sink, context))
        return 0;
    return fragment->length == 0 || sink(context, fragment->text, fragment->length);
}

void TableFragmentClear(TableFragment *fragment)
{
    if (fragment->spilled)
        PfClose(fragment->spillFile, nullptr);   // anonymous: closing deletes it
    fragment->spilled = 0;
    fragment->spillFile = PF_INVALID_HANDLE;
    fragment->length = 0;
    fragment->error = 0;
}

void TableFragmentFree(TableFragment *fragment)
{
    TableFragmentClear(fragment);
    free(fragment->text);
    fragment->text = nullptr;
    fragment->capacity = 0;
}

// ---- cells ------------------------------------------------------------------------

// One line being put together; long texts (a path) are cut to what fits,
// which only a path of several kilobytes would need.
struct TableLine {
    char text[8192];
    size_t length;
};

static void Put(TableLine *line, const char *bytes, size_t size)
{
    size_t room = sizeof line->text - line->length;
    size_t n = size < room ? size : room;
    memcpy(line->text + line->length, bytes, n);
    line->length += n;
}

static void PutComma(TableLine *line) { Put(line, ",", 1); }

// A text cell: quoted when it holds a comma, a quote or a line end, with
// every quote doubled.
static void PutText(TableLine *line, const char *utf8)
{
    if (strpbrk(utf8, ",\"\r\n") == nullptr) {
        Put(line, utf8, strlen(utf8));
        return;
    }
    Put(line, "\"", 1);
    for (const char *p = utf8; *p; ++p) {
        if (*p == '"')
            Put(line, "\"", 1);
        Put(line, p, 1);
    }
    Put(line, "\"", 1);
}

// A recording's text (Windows-1252) as a cell.
static void PutRecordingText(TableLine *line, const char *ansi)
{
    char utf8[3 * 64 + 1];
    TextAnsiToUtf8(utf8, sizeof utf8, ansi, strlen(ansi));
    PutText(line, utf8);
}

static void PutInt(TableLine *line, long long value)
{
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    Put(line, digits, (size_t)(result.ptr - digits));
}

// The shortest text that reads back to the same value; nothing for a value
// that is not a finite number.
template <typename Real>
static void PutReal(TableLine *line, Real value)
{
    if (!std::isfinite(value))
        return;
    char digits[40];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    Put(line, digits, (size_t)(result.ptr - digits));
}

static void EndLine(TableLine *line, TableFragment *fragment)
{
    // A line cut by the limit above still ends, so that every line is whole.
    if (line->length == sizeof line->text)
        line->length--;
    line->text[line->length++] = '\n';
    TableFragmentAppend(fragment, line->text, line->length);
}

// "file,sweep,channel,channel_name," of every row.
static void PutRowStart(TableLine *line, const AnalysedSweep *o, const char *file)
{
    line->length = 0;
    PutText(line, file);
    PutComma(line);
    PutInt(line, o->sweep);
    PutComma(line);
    PutInt(line, o->channel);
    PutComma(line);
    PutRecordingText(line, o->channelName);
    PutComma(line);
}

// The channel's unit as the recording names it; "" where it names none, so
// that no header default stands in a table as the recording's unit (the
// stimulus unit likewise).
static const char *RecordedUnit(const AnalysedSweep *o) { return o->unitRecorded ? o->channelUnit : ""; }

static void AddSpikeRows(const AnalysedSweep *o, const char *file, TableFragment *spikes)
{
    TableLine line;
    for (int i = 0; i < o->count; ++i) {
        PutRowStart(&line, o, file);
        PutInt(&line, i + 1);
        PutComma(&line);
        PutReal(&line, o->latencies[i]);
        PutComma(&line);
        PutReal(&line, o->startSeconds + (o->latencyOriginMs + (double)o->latencies[i]) / 1000.0);
        PutComma(&line);
        PutReal(&line, o->amplitudes[i]);
        PutComma(&line);
        PutRecordingText(&line, RecordedUnit(o));
        PutComma(&line);
        PutReal(&line, o->stimulusLevel);
        PutComma(&line);
        if (i > 0)
            PutReal(&line, o->latencies[i] - o->latencies[i - 1]);
        EndLine(&line, spikes);
    }
}

// "channel_unit,stimulus_epoch,stimulus_first_ms,stimulus_last_ms,stimulus_unit": the
// stimulus as the analysis saw it, the epoch empty when no epoch gave the level.
static void PutStimulus(TableLine *line, const AnalysedSweep *o)
{
    PutRecordingText(line, RecordedUnit(o));
    PutComma(line);
    if (o->stimulusEpoch >= 0) {
        char letter = (char)('A' + o->stimulusEpoch);
        Put(line, &letter, 1);
    }
    PutComma(line);
    PutReal(line, o->stimulusFirstMs);
    PutComma(line);
    PutReal(line, o->stimulusLastMs);
    PutComma(line);
    PutRecordingText(line, o->unitRecorded && o->stimulusUnit ? o->stimulusUnit : "");
}

// ",rejected_too_long,...": the candidates not counted, by reason; empty
// when they were not looked for or the sweep could not be read.
static void PutRejects(TableLine *line, const AnalysedSweep *o)
{
    for (int r = 0; r < REJECT_REASON_COUNT; ++r) {
        PutComma(line);
        if (o->rejected && o->read)
            PutInt(line, o->rejected->reasons[r]);
    }
}

static void AddSweepRow(const AnalysedSweep *o, const char *file, TableFragment *sweeps)
{
    const SpikeParams *p = o->params;
    const float *t = o->latencies;
    int n = o->count;
    TableLine line;
    PutRowStart(&line, o, file);
    PutReal(&line, o->startSeconds);
    PutComma(&line);
    PutReal(&line, o->stimulusLevel);
    PutComma(&line);
    // A sweep that could not be read has no count at all.
    if (o->read)
        PutInt(&line, n);
    PutComma(&line);
    if (n > 0)
        PutReal(&line, t[0]);
    PutComma(&line);
    if (n > 0)
        PutReal(&line, t[n - 1]);
    PutComma(&line);
    if (n >= 2)
        PutReal(&line, InstantFrequency(t, 1));
    PutComma(&line);
    if (p->intervalToMeasure >= 1 && p->intervalToMeasure < n)
        PutReal(&line, InstantFrequency(t, p->intervalToMeasure));
    PutComma(&line);
    if (n >= 2)
        PutReal(&line, InstantFrequency(t, n - 1));
    PutComma(&line);
    // 0 means no burst: a burst never starts at the first spike, so never at 0 ms.
    float burst = LastBurstMs(t, n, p->spikesPerBurst, p->burstWindowMs);
    if (burst != 0)
        PutReal(&line, burst);
    PutComma(&line);
    PutStimulus(&line, o);
    PutRejects(&line, o);
    EndLine(&line, sweeps);
}

void TableAddSweep(const AnalysedSweep *o, TableFragment *spikes, TableFragment *sweeps)
{
    // The data file's name is a name from the system: bytes that are not
    // UTF-8 are read as Windows-1252 rather than make the table unreadable.
    size_t needed = TextToUtf8(nullptr, 0, o->dataFile);
    char *file = static_cast<char *>(malloc(needed + 1));
    if (!file) {
        FailFragment(spikes, PF_ERROR_NO_MEMORY);
        FailFragment(sweeps, PF_ERROR_NO_MEMORY);
        return;
    }
    TextToUtf8(file, needed + 1, o->dataFile);
    AddSpikeRows(o, file, spikes);
    AddSweepRow(o, file, sweeps);
    free(file);
}

// ---- the run's tables -----------------------------------------------------------

struct RunTables {
    OutputFile spikes, sweeps;
    TableFragment spikeRows, sweepRows;   // of the data file being analysed
    int lost;                             // a file's rows could not be kept
    // Both tables' bytes are hashed as they are written, beside the writing.
    PfSha256Aside *hasher;
    // What was put in place.
    int hashed;
    char hex[2][PF_SHA256_HEX_SIZE];
    uint64_t size[2];
};
static RunTables gTables;

void TablesAddSweep(const AnalysedSweep *o)
{
    TableAddSweep(o, &gTables.spikeRows, &gTables.sweepRows);
}

// Appends to table (0 spikes, 1 sweeps), and to its digest.
static int WriteTable(int table, const char *bytes, size_t size)
{
    OutputFile *file = table == 0 ? &gTables.spikes : &gTables.sweeps;
    OutputWriteBytes(file, bytes, size);
    if (gTables.hasher)
        PfSha256AsideUpdate(gTables.hasher, table, bytes, size);
    return !file->error;
}

static int WriteSpikeRows(void *, const char *bytes, size_t size) { return WriteTable(0, bytes, size); }
static int WriteSweepRows(void *, const char *bytes, size_t size) { return WriteTable(1, bytes, size); }

struct RowsHandOver {
    TableRowsSink sink;
    void *context;
};

static int HandSpikeRows(void *context, const char *bytes, size_t size)
{
    auto *to = static_cast<RowsHandOver *>(context);
    return to->sink(to->context, 0, bytes, size);
}

static int HandSweepRows(void *context, const char *bytes, size_t size)
{
    auto *to = static_cast<RowsHandOver *>(context);
    return to->sink(to->context, 1, bytes, size);
}

void TablesEndDataFile(int analysed, TableRowsSink sink, void *context)
{
    RowsHandOver to = {sink, context};
    if (analysed && sink) {
        if (!TableFragmentEmit(&gTables.spikeRows, HandSpikeRows, &to) ||
            !TableFragmentEmit(&gTables.sweepRows, HandSweepRows, &to))
            sink(context, -1, nullptr, 0);
    } else if (analysed && (!TableFragmentEmit(&gTables.spikeRows, WriteSpikeRows, nullptr) ||
                            !TableFragmentEmit(&gTables.sweepRows, WriteSweepRows, nullptr))) {
        gTables.lost = 1;
    }
    TableFragmentClear(&gTables.spikeRows);
    TableFragmentClear(&gTables.sweepRows);
}

static int CreateTable(OutputFile *file, const char *folder, const char *name, FILE *report)
{
    char path[OUTPUT_PATH_MAX];
    int err = PF_OK;
    if (TextFormat(path, sizeof path, "%s/%s", folder, name) >= sizeof path) {
        fprintf(report, "queldo: the table folder's name is too long: %s\n", folder);
        return 0;
    }
    if (!OutputFileCreateStaged(file, path, &err)) {
        fprintf(report, "queldo: cannot write the table %s\n", path);
        return 0;
    }
    return 1;
}

int TablesFolderFits(const char *folder)
{
    return strlen(folder) + 1 + sizeof TABLE_SPIKES_NAME <= (size_t)OUTPUT_PATH_MAX;
}

int TablesBegin(const char *folder, int hashed, FILE *report)
{
    gTables = RunTables{};
    gTables.spikeRows.spillFile = gTables.sweepRows.spillFile = PF_INVALID_HANDLE;
    int err = PF_OK;
    if (!PfCreateFolder(folder, &err)) {
        fprintf(report, "queldo: cannot create the table folder %s: %s\n", folder, PfErrorText(err, folder));
        return 0;
    }
    if (!CreateTable(&gTables.spikes, folder, TABLE_SPIKES_NAME, report) ||
        !CreateTable(&gTables.sweeps, folder, TABLE_SWEEPS_NAME, report)) {
        OutputFileDiscard(&gTables.spikes);
        OutputFileDiscard(&gTables.sweeps);
        return 0;
    }
    // Without the memory for it, the record reads the tables for their digests.
    if (hashed)
        gTables.hasher = PfSha256AsideStart(2);
    WriteTable(0, TABLE_SPIKES_HEADER, strlen(TABLE_SPIKES_HEADER));
    WriteTable(1, TABLE_SWEEPS_HEADER, strlen(TABLE_SWEEPS_HEADER));
    return 1;
}

// Closes (and syncs) both tables, then renames them over their final names
// as one, so that a failed table replaces neither and a crash leaves both
// old or both new. Returns the one that failed, or null.
static OutputFile *CommitTables()
{
    OutputFileClose(&gTables.spikes);
    OutputFileClose(&gTables.sweeps);
    if (gTables.lost || gTables.spikes.error)
        return &gTables.spikes;
    if (gTables.sweeps.error)
        return &gTables.sweeps;
    OutputFile *both[] = {&gTables.spikes, &gTables.sweeps};
    int placed = 0;
    if (OutputFilesCommitAll(both, 2, &placed))
        return nullptr;
    return gTables.spikes.error ? &gTables.spikes : &gTables.sweeps;
}

void TablesAppendRows(int table, const char *bytes, size_t size)
{
    if (table < 0) {
        gTables.lost = 1;
        return;
    }
    WriteTable(table, bytes, size);
}

int TablesEnd(FILE *report)
{
    TableFragmentFree(&gTables.spikeRows);
    TableFragmentFree(&gTables.sweepRows);
    const OutputFile *failed = CommitTables();
    if (failed)
        fprintf(report, "queldo: cannot write the table %s%s\n", failed->name,
                gTables.lost ? ": a data file's rows could not be kept" : "");
    if (gTables.hasher) {
        PfSha256AsideEnd(gTables.hasher, gTables.hex);
        gTables.hasher = nullptr;
        gTables.hashed = !failed;
        gTables.size[0] = (uint64_t)gTables.spikes.written;
        gTables.size[1] = (uint64_t)gTables.sweeps.written;
    }
    OutputFileDiscard(&gTables.spikes);
    OutputFileDiscard(&gTables.sweeps);
    return failed == nullptr;
}

int TablesDigest(int table, char hex[PF_SHA256_HEX_SIZE], uint64_t *size)
{
    if (!gTables.hashed || table < 0 || table > 1)
        return 0;
    TextCopy(hex, PF_SHA256_HEX_SIZE, gTables.hex[table]);
    *size = gTables.size[table];
    return 1;
}

static void AbandonTables()
{
    PfSha256AsideFree(gTables.hasher);
    gTables.hasher = nullptr;
    TableFragmentFree(&gTables.spikeRows);
    TableFragmentFree(&gTables.sweepRows);
    OutputFileDiscard(&gTables.spikes);
    OutputFileDiscard(&gTables.sweeps);
}

// Appends the rows of the table path, after its header line, to table.
static int AppendTableFile(const char *path, const char *header, int table, FILE *report)
{
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfFileExists(path) || !PfOpenRead(path, &handle, nullptr)) {
        fprintf(report, "queldo: no table to merge: %s\n", path);
        return 0;
    }
    size_t headerLength = strlen(header);
    char block[1 << 16];
    size_t got = 0, taken = 0;
    int ok = 1, headed = 0;
    int err = PF_OK;
    while (ok && (ok = PfRead(handle, block, sizeof block, &got, &err)) && got > 0) {
        size_t at = 0;
        if (!headed) {
            // The header line may come in pieces of the first reads.
            size_t n = got < headerLength - taken ? got : headerLength - taken;
            if (memcmp(block, header + taken, n) != 0)
                break;
            taken += n;
            at = n;
            headed = taken == headerLength;
        }
        if (at < got)
            TablesAppendRows(table, block + at, got - at);
    }
    PfClose(handle, nullptr);
    if (!headed)
        fprintf(report, "queldo: %s is not a table of this kind\n", path);
    else if (!ok)
        fprintf(report, "queldo: cannot read the table %s: %s\n", path, PfErrorText(err, nullptr));
    return ok && headed;
}

int TablesMerge(int folderCount, const char *const *folders, const char *out, FILE *report)
{
    if (!TablesFolderFits(out)) {
        fprintf(report, "queldo: the table folder's name is too long: %s\n", out);
        return 0;
    }
    if (!TablesBegin(out, 0, report))
        return 0;
    for (int i = 0; i < folderCount; ++i) {
        char spikes[PF_PATH_CAP + sizeof TABLE_SPIKES_NAME], sweeps[PF_PATH_CAP + sizeof TABLE_SWEEPS_NAME];
        TextFormat(spikes, sizeof spikes, "%s/%s", folders[i], TABLE_SPIKES_NAME);
        TextFormat(sweeps, sizeof sweeps, "%s/%s", folders[i], TABLE_SWEEPS_NAME);
        if (!AppendTableFile(spikes, TABLE_SPIKES_HEADER, 0, report) ||
            !AppendTableFile(sweeps, TABLE_SWEEPS_HEADER, 1, report)) {
            AbandonTables();
            return 0;
        }
    }
    return TablesEnd(report);
}
