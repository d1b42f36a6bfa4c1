// One batch run: the data files gathered, the folders made and taken, each
// file analysed here or in worker processes, the tables, record and review
// index written at the end.
#include "batch/run.h"

#include "analysis/analysis.h"
#include "analysis/countspike.h"
#include "analysis/review.h"
#include "batch/current_file.h"
#include "batch/folders.h"
#include "batch/inputs.h"
#include "batch/jobs.h"
#include "batch/params.h"
#include "batch/report.h"
#include "batch/services.h"
#include "batch/table.h"
#include "platform/draw.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/worker.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

int LoadBatchParameters(const BatchOptions *options, SpikeParams *params)
{
    SpikeParamsSetDefaults(params);
    int bad = BatchLoadParameters(params, options->paramsFile, stderr);
    bad += BatchApplySettings(params, options->settings, options->setCount, stderr);
    // The dialog keeps wrong values out for desktop users; here nothing else would.
    if (bad == 0)
        bad += BatchCheckChannels(params, stderr);
    return bad == 0;
}

static int PrepareTableFolder(const char *tableDir)
{
    int err = PF_OK;
    if (!tableDir || PfCreateFolder(tableDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the table folder %s: %s\n", tableDir, PfErrorText(err, tableDir));
    return 0;
}

static int PrepareOutputFolder(const char *outDir)
{
    int err = 0;
    if (!outDir)
        return 1;
    if (PfCreateFolder(outDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the output folder %s: %s\n", outDir, PfErrorText(err, outDir));
    return 0;
}

// The data file's digest for the run record: known from an earlier run
// when the file has not changed since, else made on a thread of its own
// while the file is analysed (hashing costs about as much as the analysis).
// The item waits in its own buffer.
struct DataDigest {
    const char *name;
    PfDigestCache *cache;
    ByteBuffer item;
};

static void MakeDataDigest(void *context, int)
{
    auto *digest = static_cast<DataDigest *>(context);
    ReportAddDataDigest(&digest->item, digest->name, digest->cache);
}

// Starts the digest; null when it was made here (known, or for want of a
// thread).
static PfWorker *StartDataDigest(DataDigest *digest)
{
    if (ReportAddKnownDataDigest(&digest->item, digest->name, digest->cache))
        return nullptr;
    PfWorker *hasher = PfWorkerStart(2, MakeDataDigest, digest, "queldo-hash");
    if (!hasher) {
        MakeDataDigest(digest, 0);
        return nullptr;
    }
    PfWorkerAcquire(hasher);
    PfWorkerPost(hasher);
    return hasher;
}

// Analyses data file index as one file of the run; what it gives goes into
// report. The run's memory of outputs (b->run.memory) is the caller's.
static void AnalyseDataFile(void *context, int index, ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    const char *name = b->options->files[index];
    gFile.name = name;
    gFile.report = report;
    gFile.reason[0] = '\0';
    BufferClear(&gFile.outputs);
    b->run.outputFolder = b->outDirs[index];
    DataDigest digest = {name, b->digests, {}};
    // A pipe or a device is never read, not even to be hashed.
    int special = PfIsSpecialFile(name);
    if (b->recording && special)
        ReportAddDigestOfNothing(&digest.item, name);
    // The file's pictures are drawn when its analysis ends: what drawing
    // needs is set up before it, partly beside it.
    int draws = b->options->reviewDir || b->options->plotFormat[0];
    if (draws)
        PfDrawingPrepare();
    PfWorker *hasher = b->recording && !special ? StartDataDigest(&digest) : nullptr;
    if (b->options->reviewDir)
        b->review = new (std::nothrow) ReviewPicture{};
    int analysed = RunAnalysisFile(&b->run, name);
    if (draws)
        PfDrawingWaitPrepared();
    b->run.progress->window = nullptr;
    if (b->review) {
        if (analysed)
            WriteReviewPicture(b, index, report);
        ReviewFree(b->review);
        delete b->review;
        b->review = nullptr;
    }
    PfWorkerStop(hasher);
    if (b->recording) {
        BufferAppend(report, digest.item.data, digest.item.size);
        report->failed |= digest.item.failed;
    }
    BufferFree(&digest.item);
    if (b->recording)
        ReportOutputDigests(report);
    char result[sizeof gFile.reason + 8];
    TextFormat(result, sizeof result, "%d\t%s", analysed,
               analysed ? "" : gFile.reason[0] ? gFile.reason : "Error in Countspike");
    ReportAddText(report, REPORT_RESULT, result);
    gFile.report = nullptr;
    gFile.name = "";
}

// In a worker: the parent draws the only progress bar and writes the tables.
static void AnalyseDataFileInWorker(void *context, int index, OutputsMemory *memory, ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    PfWorkerLimitThreads(b->helpersPerJob);
    gProgress.shows = 0;
    b->inWorker = 1;
    memory->inputs = &b->inputs;
    b->run.memory = memory;
    AnalyseDataFile(context, index, report);
    b->run.memory = nullptr;
}

// A data file is done (in command-line order): count it, record it.
static void DeliverDataFile(void *context, int index, const ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size)) {
        if (kind == REPORT_RESULT)
            b->failed += size == 0 || bytes[0] != '1';
        else if (kind == REPORT_IMAGE_FAILED)
            b->imagesFailed++;
        else if (kind == REPORT_ROWS_LOST)
            TablesAppendRows(-1, nullptr, 0);
        else if (kind == REPORT_DIGEST_NEW && size == sizeof(ReportDigestNew)) {
            ReportDigestNew digest;
            memcpy(&digest, bytes, sizeof digest);
            PfDigestCacheRemember(b->digests, &digest.key, digest.hex);
        }
    }
    if (b->options->reviewDir)
        AddReviewRow(b, index, report);
    if (b->recording)
        RecordTakeReport(&b->record, index, report);
}

// Rows of a data file handed on by a worker, in command-line order.
static void DeliverRows(void *, int, int table, const char *bytes, size_t size)
{
    TablesAppendRows(table, bytes, size);
}

// One data file after the other, in this process, as the desktop program
// analyses them.
static void AnalyseHere(BatchRunState *b)
{
    OutputsMemory memory = {};
    memory.inputs = &b->inputs;
    b->run.memory = &memory;
    for (int i = 0; i < b->options->fileCount; ++i) {
        ByteBuffer report = {};
        AnalyseDataFile(b, i, &report);
        DeliverDataFile(b, i, &report);
        BufferFree(&report);
    }
    b->run.memory = nullptr;
    OutputsMemoryFree(&memory);
}

static int AnalyseInWorkers(BatchRunState *b, int jobs)
{
    // The workers share the processors: each may add threads only for the
    // processors the others leave.
    b->helpersPerJob = JobsHelpersPerWorker(PfProcessorCount(), jobs, b->options->fileCount);
    JobsWork work = {b->options->fileCount, b->options->files, b->outDirs,
                     AnalyseDataFileInWorker, DeliverDataFile, DeliverRows, b,
                     !b->options->quiet && isatty(fileno(stderr)), b->sizes};
    return JobsRun(&work, jobs);
}

static int StartRecord(BatchRunState *b, const char *version)
{
    const BatchOptions *options = b->options;
    char settings[PF_PATH_CAP];
    int haveSettings = BatchSettingsFile(settings, sizeof settings, nullptr);
    return RecordBegin(&b->record, version, options->argc, options->argv,
                       haveSettings ? settings : nullptr, options->paramsFile, &gSpikeParams,
                       options->outDir, options->files, options->fileCount);
}

static int AnalyseInFolders(const BatchOptions *options, const InputList *gathered,
                            const char *const *outDirs, const char *version, ByteBuffer *reviewNames);

// No output may replace a file the run reads: its data files (as gathered
// took their identities), its parameter file.
static void ProtectInputs(const BatchOptions *options, const InputList *gathered, OutputsInputs *protect)
{
    std::vector<PfFileId> ids;
    for (int i = 0; i < gathered->count; ++i)
        if (gathered->sizes[i] >= 0)
            ids.push_back(gathered->ids[i]);
    OutputsProtectInputIds(protect, ids.data(), (int)ids.size(), &options->paramsFile, 1);
}

// Each data file's output folder: --out, and below it the file's place in
// its folder or list; null without --out.
struct OutputFolders {
    std::vector<std::string> names;
    std::vector<const char *> ofFiles;
};

static void NameOutputFolders(const BatchOptions *options, const InputList *inputs,
                              OutputFolders *folders)
{
    folders->names.assign((size_t)inputs->count, std::string());
    folders->ofFiles.assign((size_t)inputs->count + 1, nullptr);
    for (int i = 0; options->outDir && i < inputs->count; ++i) {
        std::string &name = folders->names[(size_t)i];
        name = options->outDir;
        if (inputs->places[i])
            name += std::string("/") + inputs->places[i];
        folders->ofFiles[(size_t)i] = name.c_str();
    }
}

// Every output folder is checked before any is made: a refused command line
// leaves nothing behind.
static int OutputFoldersFit(const BatchOptions *options, const OutputFolders *folders)
{
    if (!CountspikeOutputFolderFits(options->outDir)) {
        fprintf(stderr, "queldo: the output folder's name is too long: %s\n", options->outDir);
        return 0;
    }
    for (const std::string &name : folders->names)
        if (!CountspikeOutputFolderFits(name.c_str())) {
            fprintf(stderr, "queldo: the output folder's name is too long: %s\n", name.c_str());
            return 0;
        }
    return 1;
}

// The folders are made before the run, so that the check for colliding
// outputs finds every folder an output may go in.
static int PrepareOutputFolders(const BatchOptions *options, const OutputFolders *folders)
{
    if (!PrepareOutputFolder(options->outDir))
        return 0;
    const std::string *previous = nullptr;
    for (const std::string &name : folders->names) {
        if (previous && name == *previous)
            continue;
        if (!name.empty() && !PrepareOutputFolder(name.c_str()))
            return 0;
        previous = &name;
    }
    return 1;
}

static int AnalyseCollection(const BatchOptions *options, const char *const *outDirs,
                             const char *version, const OutputsInputs *inputs, const int64_t *sizes,
                             ByteBuffer *reviewNames);

int AnalyseFiles(const BatchOptions *given, const char *version)
{
    // A parameter file that cannot be read is a wrong command line.
    if (!LoadBatchParameters(given, &gSpikeParams))
        return BATCH_EXIT_USAGE;
    if (given->tableDir && !TablesFolderFits(given->tableDir)) {
        fprintf(stderr, "queldo: the table folder's name is too long: %s\n", given->tableDir);
        return BATCH_EXIT_USAGE;
    }
    InputSource source = {given->files, given->fileCount, given->lists, given->listCount,
                          given->nulSeparated};
    InputList inputs;
    if (!InputsCollect(&source, &inputs, stderr)) {
        InputsFree(&inputs);
        return BATCH_EXIT_USAGE;
    }
    // A folder without data files is an input that gave nothing: the run
    // fails as for a file that could not be analysed; with nothing else
    // named there is nothing to run.
    if (inputs.count == 0 && inputs.emptyFolders > 0) {
        InputsFree(&inputs);
        return BATCH_EXIT_FAILED;
    }
    InputsDropRepeats(&inputs, stderr);
    int first = 0, end = inputs.count;
    if (given->chunkCount > 0)
        InputsChunkBounds(inputs.count, given->chunk, given->chunkCount, &first, &end);
    ByteBuffer reviewNames = {};
    if (given->reviewDir && !NameReviewPictures(given, inputs.paths, inputs.count, first, end, &reviewNames)) {
        fprintf(stderr, "queldo: out of memory\n");
        BufferFree(&reviewNames);
        InputsFree(&inputs);
        return BATCH_EXIT_FAILED;
    }
    if (given->chunkCount > 0)
        InputsKeepChunk(&inputs, given->chunk, given->chunkCount);
    BatchOptions options = *given;
    options.files = inputs.paths;
    options.fileCount = inputs.count;
    OutputFolders folders;
    NameOutputFolders(&options, &inputs, &folders);
    int status = !OutputFoldersFit(&options, &folders) ? BATCH_EXIT_USAGE
                 : !PrepareOutputFolders(&options, &folders) || !PrepareReviewFolder(options.reviewDir) ||
                         !PrepareTableFolder(options.tableDir)
                     ? BATCH_EXIT_FAILED
                     : AnalyseInFolders(&options, &inputs, folders.ofFiles.data(), version, &reviewNames);
    if (status == BATCH_EXIT_OK && inputs.emptyFolders > 0)
        status = BATCH_EXIT_FAILED;
    BufferFree(&reviewNames);
    InputsFree(&inputs);
    return status;
}

// Takes the run's folders (batch/folders.h) for the whole collection.
static int AnalyseInFolders(const BatchOptions *options, const InputList *gathered,
                            const char *const *outDirs, const char *version, ByteBuffer *reviewNames)
{
    OutputsInputs inputs = {};
    ProtectInputs(options, gathered, &inputs);
    BatchFolders folders;
    BatchFolderPlan folderPlan = {options->files,    options->fileCount, outDirs,
                                  options->tableDir, options->reviewDir,  !options->noRecord,
                                  options->wait,     &inputs};
    int status = BATCH_EXIT_FAILED;
    if (BatchFoldersTake(&folders, &folderPlan, stderr)) {
        status = AnalyseCollection(options, outDirs, version, &inputs, gathered->sizes, reviewNames);
        BatchFoldersRelease(&folders);
    }
    OutputsInputsFree(&inputs);
    return status;
}

// The tables the run put in place, for its record: hashed as they were
// written, not read again.
static void RecordTables(BatchRunState *b)
{
    const char *names[] = {TABLE_SPIKES_NAME, TABLE_SWEEPS_NAME};
    for (int t = 0; t < 2; ++t) {
        char path[PF_PATH_CAP], hex[PF_SHA256_HEX_SIZE];
        uint64_t size = 0;
        TextFormat(path, sizeof path, "%s/%s", b->options->tableDir, names[t]);
        int hashed = TablesDigest(t, hex, &size);
        RecordAddTable(&b->record, path, hashed ? hex : nullptr, size);
    }
}

static int AnalyseCollection(const BatchOptions *options, const char *const *outDirs,
                             const char *version, const OutputsInputs *inputs, const int64_t *sizes,
                             ByteBuffer *reviewNames)
{
    static BatchRunState b;
    b = BatchRunState{};
    b.options = options;
    b.outDirs = outDirs;
    b.sizes = sizes;
    if (options->reviewDir && !TakeReviewPictureNames(&b, reviewNames)) {
        FreeReviewPictureNames(&b);
        fprintf(stderr, "queldo: out of memory\n");
        return BATCH_EXIT_FAILED;
    }
    b.run = RunSettings{nullptr, 0, &gSpikeParams, &gProgressInfo, options->outDir};
    b.plot = BatchPlot{options, &b.run, 0};
    SetBatchEvents(&b);
    b.recording = !options->noRecord;
    char cacheFolder[4096];
    if (b.recording && PfDigestCacheFolder(cacheFolder, sizeof cacheFolder))
        b.digests = PfDigestCacheOpen(cacheFolder);
    if (b.recording && !StartRecord(&b, version)) {
        PfDigestCacheClose(b.digests);
        FreeReviewPictureNames(&b);
        fprintf(stderr, "queldo: out of memory\n");
        return BATCH_EXIT_FAILED;
    }
    if (options->tableDir && !TablesBegin(options->tableDir, b.recording, stderr)) {
        PfDigestCacheClose(b.digests);
        FreeReviewPictureNames(&b);
        if (b.recording)
            RecordFree(&b.record);
        return BATCH_EXIT_FAILED;
    }
    TellParameterNotes();
    const PfUiServices *previous = PfSetUi(BatchUi(options->quiet, options->fileCount));
    b.inputs = *inputs;
    PfCatchStops();

    int jobs = JobsWorthStarting(options->jobs ? options->jobs : PfProcessorCount(), options->fileCount, sizes);
    if (jobs < 2 || options->fileCount < 2 || !AnalyseInWorkers(&b, jobs))
        AnalyseHere(&b);
    int tabled = !options->tableDir || TablesEnd(stderr);
    if (options->tableDir && tabled && b.recording)
        RecordTables(&b);
    int recorded = !b.recording || RecordWrite(&b.record, stderr);
    int indexed = !options->reviewDir || WriteReviewIndex(&b);
    PfDigestCacheSave(b.digests);
    PfDigestCacheClose(b.digests);

    PfReleaseStops();
    PfSetUi(previous);
    if (b.recording)
        RecordFree(&b.record);
    BufferFree(&gFile.outputs);
    FreeReviewPictureNames(&b);
    BufferFree(&b.reviewRows);
    return b.failed || b.imagesFailed || !tabled || !recorded || !indexed ? BATCH_EXIT_FAILED : BATCH_EXIT_OK;
}
