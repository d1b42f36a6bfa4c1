#include "batch/record.h"

#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "batch/json.h"
#include "batch/report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ---- parameters ----------------------------------------------------------------

// The shortest text that reads back as the same float.
static void ExactReal(float value, char *dst, size_t cap)
{
    for (int digits = 6; digits <= 9; ++digits) {
        TextFormat(dst, cap, "%.*g", digits, (double)value);
        if (strtof(dst, nullptr) == value)
            return;
    }
}

// Each row's value as a parameter file takes it: the letter of a choice, 1 or
// 0 for yes or no, the number (a real exactly, not rounded for show).
static void WriteParameters(JsonWriter *w, const SpikeParams *params)
{
    SpikeParams copy = *params;
    AnalysisTable table;
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    BuildAnalysisTable(&table, &desc, &copy);
    JsonBeginArray(w, "parameters");
    for (int row = 0; row < ANALYSIS_ROW_COUNT; ++row) {
        const ParamItem *item = &desc.items[row];
        char value[64];
        uint32_t kind = item->flags & PARAM_KIND_MASK;
        if (kind == PARAM_CHOICE)
            TextFormat(value, sizeof value, "%c", *static_cast<const char *>(item->value));
        else if (kind == PARAM_REAL)
            ExactReal(*static_cast<const float *>(item->value), value, sizeof value);
        else
            FormatValue(&desc, value, sizeof value, row);
        JsonBeginObject(w, nullptr);
        JsonString(w, "field", table.fieldNames[row]);
        JsonString(w, "label", item->label);
        JsonString(w, "value", value);
        JsonEndObject(w);
    }
    JsonEndArray(w);
}

// ---- the record ------------------------------------------------------------------

int RecordBegin(RunRecord *record, const char *version, int argc, const char *const *argv,
                const char *settingsFile, const char *paramsFile, const SpikeParams *params,
                const char *outDir, const char *const *files, int fileCount)
{
    *record = RunRecord{version, time(nullptr), argc, argv, {}, {}, params, outDir, {},
                        fileCount, nullptr, 0, PF_INVALID_HANDLE, 0};
    if ((settingsFile && !ReportAddDigest(&record->settingsFile, REPORT_DATA, settingsFile)) ||
        (paramsFile && !ReportAddDigest(&record->paramsFile, REPORT_DATA, paramsFile))) {
        RecordFree(record);
        return 0;
    }
    record->files = static_cast<RecordFile *>(calloc((size_t)(fileCount > 0 ? fileCount : 1),
                                                     sizeof(RecordFile)));
    if (!record->files) {
        RecordFree(record);
        return 0;
    }
    for (int i = 0; i < fileCount; ++i)
        record->files[i].path = files[i];
    return 1;
}

void RecordAddTable(RunRecord *record, const char *path, const char *hex, uint64_t size)
{
    if (hex)
        ReportAddWrittenDigest(&record->tables, REPORT_DATA, path, hex, size);
    else
        ReportAddDigest(&record->tables, REPORT_DATA, path);
}

void RecordTakeReport(RunRecord *record, int index, const ByteBuffer *report)
{
    if (index < 0 || index >= record->fileCount)
        return;
    RecordFile *file = &record->files[index];
    file->given = 1;
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size))
        if (kind == REPORT_WARNING || kind == REPORT_DATA || kind == REPORT_OUTPUT ||
            kind == REPORT_RESULT)
            ReportAdd(&file->items, (ReportKind)kind, bytes, size);
    if (file->items.failed || file->items.size == 0)
        return;
    if (!record->spooling)
        record->spooling = PfCreateTemp(nullptr, &record->spool, nullptr) ? 1 : -1;
    // Without a spool, or when it cannot be written, the items stay here.
    if (record->spooling < 0 || !PfSeek(record->spool, (int64_t)record->spoolEnd, nullptr) ||
        !PfWrite(record->spool, file->items.data, file->items.size, nullptr))
        return;
    file->spooledAt = record->spoolEnd;
    file->spooledSize = file->items.size;
    record->spoolEnd += file->items.size;
    BufferFree(&file->items);
}

// The items of file into items (emptied first). Returns 0 when they cannot
// be read back.
static int FileItems(const RunRecord *record, const RecordFile *file, ByteBuffer *items)
{
    BufferClear(items);
    if (file->spooledSize == 0)
        return BufferAppend(items, file->items.data, file->items.size);
    char *bytes = static_cast<char *>(malloc(file->spooledSize));
    int ok = bytes && PfSeek(record->spool, (int64_t)file->spooledAt, nullptr) &&
             PfReadExact(record->spool, bytes, file->spooledSize, nullptr) &&
             BufferAppend(items, bytes, file->spooledSize);
    free(bytes);
    return ok;
}

void RecordFree(RunRecord *record)
{
    for (int i = 0; record->files && i < record->fileCount; ++i)
        BufferFree(&record->files[i].items);
    if (record->spooling > 0)
        PfClose(record->spool, nullptr);
    record->spooling = 0;
    record->spoolEnd = 0;
    free(record->files);
    record->files = nullptr;
    BufferFree(&record->settingsFile);
    BufferFree(&record->paramsFile);
    BufferFree(&record->tables);
}

static void FormatTime(time_t t, char *dst, size_t cap)
{
    struct tm utc;
    gmtime_r(&t, &utc);
    if (strftime(dst, cap, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        TextCopy(dst, cap, "");
}

// "<sha256 or ->\t<size>\t<path>" as path, size and sha256 members (null
// when the file could not be read).
static void WriteDigestMembers(JsonWriter *w, const char *item, size_t length, const char *pathKey)
{
    const char *tab1 = static_cast<const char *>(memchr(item, '\t', length));
    const char *tab2 = tab1 ? static_cast<const char *>(memchr(tab1 + 1, '\t',
                                                               length - (size_t)(tab1 + 1 - item)))
                            : nullptr;
    if (!tab1 || !tab2)
        return;
    if (pathKey)
        JsonText(w, pathKey, tab2 + 1, length - (size_t)(tab2 + 1 - item));
    int hashed = !(tab1 - item == 1 && item[0] == '-');
    if (hashed) {
        JsonUnsigned(w, "size", strtoull(tab1 + 1, nullptr, 10));
        JsonText(w, "sha256", item, (size_t)(tab1 - item));
    } else {
        JsonNull(w, "size");
        JsonNull(w, "sha256");
    }
}

// A file read for the run, from its digest item: path, size, SHA-256; null
// when there is no item (no such file was read).
static void WriteDigestItem(JsonWriter *w, const char *key, const ByteBuffer *item)
{
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    if (!ReportNext(item, &at, &kind, &bytes, &size)) {
        JsonNull(w, key);
        return;
    }
    JsonBeginObject(w, key);
    WriteDigestMembers(w, bytes, size, "path");
    JsonEndObject(w);
}

// Walks one kind of a file's items.
template <typename Each>
static void ForEachItem(const ByteBuffer *items, ReportKind wanted, Each each)
{
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(items, &at, &kind, &bytes, &size))
        if (kind == wanted)
            each(bytes, size);
}

static int Analysed(const ByteBuffer *items)
{
    int analysed = 0;
    ForEachItem(items, REPORT_RESULT, [&](const char *bytes, size_t size) {
        analysed = size > 0 && bytes[0] == '1';
    });
    return analysed;
}

static void WriteFile(JsonWriter *w, const RecordFile *file, const ByteBuffer *items)
{
    JsonBeginObject(w, nullptr);
    JsonString(w, "path", file->path);
    int hashed = 0;
    ForEachItem(items, REPORT_DATA, [&](const char *bytes, size_t size) {
        WriteDigestMembers(w, bytes, size, nullptr);
        hashed = 1;
    });
    if (!hashed) {
        JsonNull(w, "size");
        JsonNull(w, "sha256");
    }
    int analysed = Analysed(items);
    JsonString(w, "result", !file->given ? "not analysed" : analysed ? "analysed" : "failed");
    const char *message = nullptr;
    size_t messageLength = 0;
    ForEachItem(items, REPORT_RESULT, [&](const char *bytes, size_t size) {
        if (size > 2 && !analysed) {
            message = bytes + 2;
            messageLength = size - 2;
        }
    });
    JsonText(w, "message", message, messageLength);
    JsonBeginArray(w, "warnings");
    ForEachItem(items, REPORT_WARNING,
                [&](const char *bytes, size_t size) { JsonText(w, nullptr, bytes, size); });
    JsonEndArray(w);
    JsonBeginArray(w, "outputs");
    ForEachItem(items, REPORT_OUTPUT, [&](const char *bytes, size_t size) {
        JsonBeginObject(w, nullptr);
        WriteDigestMembers(w, bytes, size, "path");
        JsonEndObject(w);
    });
    JsonEndArray(w);
    JsonEndObject(w);
}

// The folder that receives the outputs of a data file: "--out", or the
// data file's own ("." for a bare name).
static void OutputFolderOf(const RunRecord *record, const char *dataFile, char *dst, size_t cap)
{
    if (record->outDir) {
        TextCopy(dst, cap, record->outDir);
        return;
    }
    TextCopy(dst, cap, dataFile);
    char *slash = strrchr(dst, '/');
    if (!slash)
        TextCopy(dst, cap, ".");
    else if (slash == dst)
        dst[1] = '\0';
    else
        *slash = '\0';
}

// The identity of the folder that receives each data file's outputs, looked
// up once a run: a run over many folders would otherwise look up every file's
// folder again for each folder's record.
struct FolderOf {
    PfFileId id;
    int known;    // the folder exists
};

static FolderOf *FoldersOfFiles(const RunRecord *record)
{
    auto *folders = static_cast<FolderOf *>(calloc((size_t)record->fileCount + 1, sizeof(FolderOf)));
    char folder[4096], previous[4096] = "";
    for (int i = 0; folders && i < record->fileCount; ++i) {
        OutputFolderOf(record, record->files[i].path, folder, sizeof folder);
        // With --out, or files of one folder, every file's folder is the one before's.
        if (i > 0 && strcmp(folder, previous) == 0) {
            folders[i] = folders[i - 1];
            continue;
        }
        folders[i].known = PfGetFileId(folder, &folders[i].id);
        TextCopy(previous, sizeof previous, folder);
    }
    return folders;
}

static int SameId(const PfFileId &a, const PfFileId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The options of a batch command that take the argument after them.
static int TakesValue(const char *option)
{
    for (const char *o : {"--params", "--out", "--plot", "--jobs", "--set", "--table", "--files-from",
                          "--chunk"})
        if (strcmp(option, o) == 0)
            return 1;
    return 0;
}

static void WriteCommand(JsonWriter *w, const RunRecord *record)
{
    JsonBeginArray(w, "command");
    int optionsEnded = 0;
    for (int i = 0; i < record->argc; ++i) {
        const char *a = record->argv[i];
        if (i > 0 && !optionsEnded && strcmp(a, "--") == 0) {
            optionsEnded = 1;
        } else if (i > 0 && !optionsEnded && TakesValue(a) && i + 1 < record->argc) {
            // The number of jobs changes no result: leaving it out keeps the
            // records of one run with 1 or with 8 jobs the same.
            if (strcmp(a, "--jobs") != 0) {
                JsonString(w, nullptr, a);
                JsonString(w, nullptr, record->argv[i + 1]);
            }
            ++i;
            continue;
        } else if (i > 0 && !optionsEnded && strncmp(a, "--jobs=", 7) == 0) {
            continue;
        }
        JsonString(w, nullptr, a);
    }
    JsonEndArray(w);
}

// The record of the data files whose outputs go into folder (null: all),
// each file's folder known from filesFolders.
// A record is written out a piece at a time as it is made, so that the
// record of many thousands of files is never whole in memory.
constexpr size_t RECORD_PIECE_BYTES = 1u << 20;

struct RecordSink {
    PfHandle handle;
    int failed;
};

// Hands out's text to sink (null: out keeps it all).
static void Drain(ByteBuffer *out, RecordSink *sink)
{
    if (!sink || out->size == 0)
        return;
    if (!sink->failed && !PfWrite(sink->handle, out->data, out->size, nullptr))
        sink->failed = 1;
    BufferClear(out);
}

static int FormatRecord(const RunRecord *record, const char *folder, const FolderOf *filesFolders,
                        ByteBuffer *out, RecordSink *sink)
{
    PfFileId folderId = {};
    int folderKnown = folder && PfGetFileId(folder, &folderId);
    JsonWriter w;
    JsonInit(&w, out);
    char started[32];
    FormatTime(record->started, started, sizeof started);
    JsonBeginObject(&w, nullptr);
    JsonString(&w, "program", "queldo");
    JsonString(&w, "version", record->version);
    JsonString(&w, "started", started);
    WriteCommand(&w, record);
    JsonString(&w, "folder", folder);
    WriteDigestItem(&w, "settingsFile", &record->settingsFile);
    WriteDigestItem(&w, "parameterFile", &record->paramsFile);
    WriteParameters(&w, record->params);
    JsonBeginArray(&w, "tables");
    ForEachItem(&record->tables, REPORT_DATA, [&](const char *bytes, size_t size) {
        JsonBeginObject(&w, nullptr);
        WriteDigestMembers(&w, bytes, size, "path");
        JsonEndObject(&w);
    });
    JsonEndArray(&w);
    int files = 0, analysed = 0;
    ByteBuffer items = {};
    int itemsRead = 1;
    JsonBeginArray(&w, "files");
    for (int i = 0; i < record->fileCount && itemsRead; ++i) {
        const RecordFile *file = &record->files[i];
        if (folder && !(folderKnown && filesFolders[i].known && SameId(filesFolders[i].id, folderId)))
            continue;
        itemsRead = FileItems(record, file, &items);
        WriteFile(&w, file, &items);
        files++;
        analysed += Analysed(&items);
        if (out->size >= RECORD_PIECE_BYTES)
            Drain(out, sink);
    }
    BufferFree(&items);
    JsonEndArray(&w);
    JsonInteger(&w, "analysed", analysed);
    JsonInteger(&w, "failed", files - analysed);
    JsonEndObject(&w);
    int ok = JsonFinish(&w) && itemsRead;
    Drain(out, sink);
    return ok && !(sink && sink->failed);
}

int RecordFormat(const RunRecord *record, const char *folder, ByteBuffer *out)
{
    FolderOf *folders = FoldersOfFiles(record);
    int ok = folders && FormatRecord(record, folder, folders, out, nullptr);
    free(folders);
    return ok;
}

// Writes the record of folder into path, a piece at a time, replacing what
// stands there as one (the name itself, never through a link).
static int WriteRecordFile(const RunRecord *record, const char *folder, const FolderOf *filesFolders,
                           const char *path)
{
    PfReplacement *r = static_cast<PfReplacement *>(malloc(sizeof *r));
    int err = PF_OK;
    if (!r || !PfReplaceBegin(r, path, PF_REPLACE_NAME, &err)) {
        free(r);
        return 0;
    }
    ByteBuffer text = {};
    RecordSink sink = {r->handle, 0};
    int ok = FormatRecord(record, folder, filesFolders, &text, &sink);
    BufferFree(&text);
    if (!ok)
        PfReplaceAbandon(r);
    // The new name must survive a crash too, not only the new contents.
    ok = ok && PfReplaceCommit(r, &err) && PfSyncFolderOf(r->target, &err);
    free(r);
    return ok;
}

int RecordWrite(const RunRecord *record, FILE *messages)
{
    // Each folder by identity, once: one record a folder, written when its
    // first data file comes up.
    PfFileId *folders = static_cast<PfFileId *>(calloc((size_t)record->fileCount + 1, sizeof(PfFileId)));
    FolderOf *filesFolders = FoldersOfFiles(record);
    if (!folders || !filesFolders) {
        free(folders);
        free(filesFolders);
        fprintf(messages, "queldo: out of memory for the run record\n");
        return 0;
    }
    int ok = 1;
    int folderCount = 0;
    for (int i = 0; i < record->fileCount; ++i) {
        if (!filesFolders[i].known)
            continue;
        const PfFileId id = filesFolders[i].id;
        int seen = 0;
        for (int j = 0; j < folderCount && !seen; ++j)
            seen = SameId(folders[j], id);
        if (seen)
            continue;
        char folder[4096];
        OutputFolderOf(record, record->files[i].path, folder, sizeof folder);
        if (!PfFolderExists(folder))
            continue;
        folders[folderCount++] = id;
        char path[4200];
        TextFormat(path, sizeof path, "%s/%s", folder, RECORD_FILE_NAME);
        if (!WriteRecordFile(record, folder, filesFolders, path)) {
            fprintf(messages, "queldo: cannot write the run record %s\n", path);
            ok = 0;
        }
    }
    free(folders);
    free(filesFolders);
    return ok;
}

// ---- the record of records -----------------------------------------------------------

// Reads a record whole: a regular file (never a pipe or a device, which
// could block or never end) of at most RECORD_READ_MAX bytes. 0 with the
// reason in why.
static int ReadRecordFile(const char *path, ByteBuffer *text, const char **why)
{
    *why = "no run record to merge";
    if (PfIsSpecialFile(path) || PfFolderExists(path)) {
        *why = "not a regular file";
        return 0;
    }
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfOpenRead(path, &handle, nullptr))
        return 0;
    char chunk[65536];
    size_t got = 0;
    int ok;
    while ((ok = PfRead(handle, chunk, sizeof chunk, &got, nullptr)) && got > 0) {
        if (text->size + got > RECORD_READ_MAX) {
            *why = "larger than a run record can be (32 MiB)";
            ok = 0;
            break;
        }
        BufferAppend(text, chunk, got);
    }
    PfClose(handle, nullptr);
    return ok && !text->failed;
}

struct MergeCounts {
    long long analysed, failed;
    int program;          // the outer object's "program" is "queldo"
};

static void CountResults(void *context, int depth, const char *key, const char *text)
{
    auto *counts = static_cast<MergeCounts *>(context);
    if (depth == 1 && key && strcmp(key, "program") == 0)
        counts->program = strcmp(text, "queldo") == 0;
    if (!key || strcmp(key, "result") != 0)
        return;
    if (strcmp(text, "analysed") == 0)
        counts->analysed++;
    else
        counts->failed++;
}

// 1 when text's one JSON value is an object (the checker has seen it is JSON).
static int IsObject(const ByteBuffer *text)
{
    for (size_t i = 0; i < text->size; ++i)
        if (!strchr(" \t\r\n", text->data[i]))
            return text->data[i] == '{';
    return 0;
}

// Reads DIR/queldo-run.json of each folder; 0 after a message when one is
// missing, not JSON or not a run record. The results of all the records are
// counted.
static int ReadRecords(int folderCount, const char *const *folders, ByteBuffer *texts,
                       MergeCounts *counts, FILE *messages)
{
    for (int i = 0; i < folderCount; ++i) {
        char path[4200];
        TextFormat(path, sizeof path, "%s/%s", folders[i], RECORD_FILE_NAME);
        const char *why = "";
        if (!ReadRecordFile(path, &texts[i], &why)) {
            fprintf(messages, "queldo: %s: %s\n", why, path);
            return 0;
        }
        ByteBuffer scratch = {};
        JsonWriter check;
        JsonInit(&check, &scratch);
        char error[128];
        MergeCounts one = {0, 0, 0};
        int json = JsonCopy(&check, nullptr, texts[i].data, texts[i].size, CountResults, &one,
                            error, sizeof error);
        BufferFree(&scratch);
        if (!json) {
            fprintf(messages, "queldo: %s is not a run record: %s\n", path, error);
            return 0;
        }
        if (!IsObject(&texts[i]) || !one.program) {
            fprintf(messages, "queldo: %s is not a run record: not an object of program \"queldo\"\n",
                    path);
            return 0;
        }
        counts->analysed += one.analysed;
        counts->failed += one.failed;
    }
    return 1;
}

int RecordMerge(int folderCount, const char *const *folders, const char *version, int argc,
                const char *const *argv, FILE *out, FILE *messages)
{
    ByteBuffer *texts = static_cast<ByteBuffer *>(calloc((size_t)folderCount + 1, sizeof(ByteBuffer)));
    if (!texts)
        return 0;
    MergeCounts counts = {0, 0, 0};
    int ok = ReadRecords(folderCount, folders, texts, &counts, messages);
    ByteBuffer merged = {};
    if (ok) {
        JsonWriter w;
        JsonInit(&w, &merged);
        RunRecord now{};
        now.version = version;
        now.started = time(nullptr);
        now.argc = argc;
        now.argv = argv;
        char when[32];
        FormatTime(now.started, when, sizeof when);
        JsonBeginObject(&w, nullptr);
        JsonString(&w, "program", "queldo");
        JsonString(&w, "version", version);
        JsonString(&w, "merged", when);
        WriteCommand(&w, &now);
        JsonInteger(&w, "analysed", counts.analysed);
        JsonInteger(&w, "failed", counts.failed);
        JsonBeginArray(&w, "records");
        for (int i = 0; i < folderCount; ++i) {
            uint8_t digest[PF_SHA256_SIZE];
            char hex[PF_SHA256_HEX_SIZE];
            PfSha256 hash;
            PfSha256Init(&hash);
            PfSha256Update(&hash, texts[i].data, texts[i].size);
            PfSha256Final(&hash, digest);
            PfSha256Hex(digest, hex);
            char path[4200];
            TextFormat(path, sizeof path, "%s/%s", folders[i], RECORD_FILE_NAME);
            char error[128];
            JsonBeginObject(&w, nullptr);
            JsonString(&w, "path", path);
            JsonUnsigned(&w, "size", texts[i].size);
            JsonString(&w, "sha256", hex);
            JsonCopy(&w, "record", texts[i].data, texts[i].size, nullptr, nullptr, error,
                     sizeof error);
            JsonEndObject(&w);
        }
        JsonEndArray(&w);
        JsonEndObject(&w);
        ok = JsonFinish(&w) && fwrite(merged.data, 1, merged.size, out) == merged.size &&
             fflush(out) == 0;
        if (!ok)
            fprintf(messages, "queldo: cannot write the merged record\n");
    }
    for (int i = 0; i < folderCount; ++i)
        BufferFree(&texts[i]);
    free(texts);
    BufferFree(&merged);
    return ok;
}
