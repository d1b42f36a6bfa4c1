#include "batch/jobs.h"

#include "analysis/countspike.h"
#include "analysis/output_file.h"
#include "analysis/output_names.h"
#include "analysis/outputs.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "batch/folders.h"
#include "batch/report.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

// ---- which files must wait for which -------------------------------------------------

// A place an output may end up: the identity of its folder and its name
// there, so that two spellings of one folder give one place. The plan keeps
// only its 64-bit hash (FNV-1a over the identity, then the name). Two places
// of one hash (about one chance in 10^7 for a run of 20,000 files) would
// only make two files wait for each other needlessly.
// Most names lie in the folder of the name before: it is looked up once.
struct FolderSeen {
    std::string folder;
    uint64_t hash;   // of its identity; 0: not known
};

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;

static uint64_t HashBytes(uint64_t hash, const void *bytes, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

static int PlaceHash(const char *path, FolderSeen *seen, uint64_t *hash)
{
    char folder[OUTPUT_PATH_MAX];
    if (!PfFolderOf(path, folder, sizeof folder))
        return 0;
    if (seen->folder != folder || seen->hash == 0) {
        PfFileId id;
        if (!PfGetFileId(folder, &id))
            return 0;   // no folder: nothing can be written there
        seen->folder = folder;
        uint64_t identity[2] = {id.device, id.inode};
        seen->hash = HashBytes(FNV_OFFSET, identity, sizeof identity);
    }
    const char *name = path + OutputFileNameStart(path);
    *hash = HashBytes(seen->hash, name, strlen(name));
    return 1;
}

// A place as the plan sorts it: its hash and the file; sorted, by the hash,
// then the file.
struct PlaceOf {
    uint64_t hash;
    uint64_t file;   // 64 bits, so that the record has no padding to write to a file
};

// Every name an output of data file `file` may have, as the outputs name them.
template <typename Each>
static void ForEachOutputName(const JobsWork *work, int file, Each each)
{
    char prn[OUTPUT_PATH_MAX];
    if (!CountspikePrnName(work->files[file], work->outDirs[file], prn, sizeof prn))
        return;
    OutputsEachPossibleName(prn, [](void *context, const char *name) { (*static_cast<Each *>(context))(name); },
                            &each);
}

// Every place where an output of data file `file` may be written. An output
// replaces what stands at its name (a link too), never what a link leads to.
static void AddPlaces(const JobsWork *work, int file, FolderSeen *seen,
                      std::vector<PlaceOf> *places)
{
    ForEachOutputName(work, file, [&](const char *name) {
        uint64_t hash;
        if (PlaceHash(name, seen, &hash))
            places->push_back({hash, (uint64_t)file});
    });
}

// A worker that ended in the middle of data file `file` could not finish
// its outputs: a commit it began is completed or undone, and the outputs it
// had not yet put in place are removed. (No other worker writes these names
// now, and files that another worker holds are left alone.)
static void RemoveLostOutputs(const JobsWork *work, int file)
{
    char prn[OUTPUT_PATH_MAX];
    char folder[OUTPUT_PATH_MAX];
    if (!CountspikePrnName(work->files[file], work->outDirs[file], prn, sizeof prn) ||
        !PfFolderOf(prn, folder, sizeof folder))
        return;
    BatchFolderSettle(folder, "a worker", stderr);
}

struct Plan {
    // The nearest earlier file of each place a file shares: it starts only
    // after these are done.
    std::vector<std::vector<int>> waitFor;
    // Every earlier file with a place in common: their outputs are what the
    // file must know of when it starts.
    std::vector<std::vector<int>> sharers;
    // 1 for a file that some later file shares a place with: only these
    // files' outputs are kept for the rest of the run.
    std::vector<char> shared;
};

// Each data file has some 80 possible places. Past this many places (4 MiB,
// some 3,000 files) they wait in a temporary file and are sorted a share of
// the hashes at a time, so that the plan of a run over any number of files
// fits in memory.
constexpr size_t PLACES_IN_MEMORY = 1u << 18;
static size_t gPlacesInMemory = PLACES_IN_MEMORY;

void JobsSetPlacesInMemory(size_t places)
{
    gPlacesInMemory = places ? places : PLACES_IN_MEMORY;
}

// Sorts places that were gathered file by file, in the order of the files:
// by their hash a digit of 16 bits at a time, keeping the order of the
// files among places of one hash (some times faster than comparing, for
// the 80 places of each file).
static void SortPlaces(std::vector<PlaceOf> *places)
{
    if (places->size() < 4096) {
        std::stable_sort(places->begin(), places->end(),
                         [](const PlaceOf &a, const PlaceOf &b) { return a.hash < b.hash; });
        return;
    }
    std::vector<PlaceOf> other(places->size());
    std::vector<size_t> starts(1u << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const PlaceOf &p : *places)
            starts[(p.hash >> shift) & 0xffff]++;
        size_t at = 0;
        for (size_t &start : starts) {
            size_t count = start;
            start = at;
            at += count;
        }
        for (const PlaceOf &p : *places)
            other[starts[(p.hash >> shift) & 0xffff]++] = p;
        places->swap(other);
    }
}

// For each place of places (sorted) that several files share: each of them
// waits for the nearest earlier one and knows of all earlier ones.
static void TakeSharedPlaces(const std::vector<PlaceOf> &places, Plan *plan)
{
    for (size_t start = 0; start < places.size();) {
        size_t end = start;
        while (end < places.size() && places[end].hash == places[start].hash)
            ++end;
        for (size_t k = start + 1; k < end; ++k) {
            int file = (int)places[k].file;
            if ((int)places[k - 1].file == file)
                continue;
            plan->waitFor[(size_t)file].push_back((int)places[k - 1].file);
            for (size_t e = start; e < k; ++e)
                if ((int)places[e].file != file)
                    plan->sharers[(size_t)file].push_back((int)places[e].file);
        }
        start = end;
    }
}

struct PlaceSpill {
    PfHandle handle;
    int open;         // 0 when no temporary file could be made: the places stay in memory
    uint64_t count;   // places written
    int failed;       // a write or a read failed: the plan cannot be made
};

static void SpillPlaces(PlaceSpill *spill, std::vector<PlaceOf> *places)
{
    if (!spill->open && !(spill->open = PfCreateTemp(nullptr, &spill->handle, nullptr)))
        return;
    if (!PfWrite(spill->handle, places->data(), places->size() * sizeof(PlaceOf), nullptr))
        spill->failed = 1;
    spill->count += places->size();
    places->clear();
}

// The spilled places whose hash falls in share `share` of `shares`, sorted.
static int ReadShare(PlaceSpill *spill, uint64_t share, uint64_t shares, std::vector<PlaceOf> *places)
{
    places->clear();
    if (!PfSeek(spill->handle, 0, nullptr))
        return 0;
    std::vector<PlaceOf> piece(4096);
    for (uint64_t left = spill->count; left > 0;) {
        size_t n = left < piece.size() ? (size_t)left : piece.size();
        if (!PfReadExact(spill->handle, piece.data(), n * sizeof(PlaceOf), nullptr))
            return 0;
        for (size_t i = 0; i < n; ++i)
            if (piece[i].hash % shares == share)
                places->push_back(piece[i]);
        left -= n;
    }
    SortPlaces(places);
    return 1;
}

// Returns 0 when the places could not be gone through (a temporary file
// failed); the run then takes no workers.
static int MakePlan(const JobsWork *work, Plan *plan)
{
    plan->waitFor.assign((size_t)work->count, {});
    plan->sharers.assign((size_t)work->count, {});
    plan->shared.assign((size_t)work->count, 0);
    std::vector<PlaceOf> places;
    places.reserve(gPlacesInMemory + 200);   // and the places of the file that passes it
    PlaceSpill spill = {PF_INVALID_HANDLE, 0, 0, 0};
    FolderSeen seen = {std::string(), 0};
    for (int i = 0; i < work->count; ++i) {
        AddPlaces(work, i, &seen, &places);
        if (places.size() >= gPlacesInMemory)
            SpillPlaces(&spill, &places);
    }
    if (spill.open && !places.empty())
        SpillPlaces(&spill, &places);
    if (!spill.open) {
        SortPlaces(&places);
        TakeSharedPlaces(places, plan);
    } else {
        // Shares of about half the places that fit, whatever the spread of the hashes.
        uint64_t shares = 2 * spill.count / gPlacesInMemory + 1;
        for (uint64_t share = 0; share < shares && !spill.failed; ++share) {
            spill.failed = !ReadShare(&spill, share, shares, &places);
            TakeSharedPlaces(places, plan);
        }
        PfClose(spill.handle, nullptr);
        if (spill.failed)
            return 0;
    }
    for (auto &list : plan->sharers) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (int earlier : list)
            plan->shared[(size_t)earlier] = 1;
    }
    return 1;
}

// ---- messages between the processes ----------------------------------------------------
//
// Each message is its length (8 bytes) and its bytes. To a worker: the index
// of the data file (4 bytes), whether its rows start again at the start of
// the worker's spool (4 bytes, 1 or 0) and, for each earlier file it must
// know of, the size (4 bytes) and the bytes of its OutputsRunEntry. From a
// worker: the index and the file's report.
//
// Small files go to a worker several at a time, in one write: the worker
// analyses them one after the other without waiting for the next and
// answers them together, so that a file of a few kilobytes costs no round
// of messages between the processes. Which of them a worker that dies was
// analysing is not known: they are all handed again, each alone, and a file
// that is the only one its dead worker had not answered fails.
//
// A report holds a file's lines, warnings and digests (its rows wait in a
// file), some kilobytes for any recording. A length outside 4 bytes to 64 MiB
// is a damaged message: the side that reads it trusts nothing more of it.
constexpr uint64_t MESSAGE_MAX = 64u << 20;

static int MessageLengthFits(uint64_t length)
{
    return length >= sizeof(int32_t) && length <= MESSAGE_MAX;
}

// The report of a data file that failed for reason, which its worker could
// not send: its line, its warning and its result.
static void ReportFailure(ByteBuffer *report, const char *file, const char *reason)
{
    char line[OUTPUT_PATH_MAX + 256];
    TextFormat(line, sizeof line, "queldo: %s: Error: %s\n", file, reason);
    ReportAddText(report, REPORT_STDERR, line);
    TextFormat(line, sizeof line, "Error: %s", reason);
    ReportAddText(report, REPORT_WARNING, line);
    TextFormat(line, sizeof line, "0\t%s", reason);
    ReportAddText(report, REPORT_RESULT, line);
}

// ---- rows waiting in files ----------------------------------------------------------
//
// A worker writes the rows of its data file into its spool, a file this
// process made before the fork, from the spool's start for each data file;
// its report says where they are. When the file is done, this process
// delivers them from there if the file is the next to deliver, else copies
// them to the end of the run's spool, where they wait until it is. Both
// sides read and write at given offsets, never through the file position
// they share.

struct RowsAt {
    int32_t table;
    uint64_t offset, length;
};

// A spool that held no more than this is written over from its start for
// the next rows, not cut first: cutting a file costs more than a small data
// file's rows, and what lies past the rows of now is never read.
constexpr uint64_t SPOOL_KEPT_MAX = 16u << 20;

static int gWorkerSpool = -1;        // in a worker
static uint64_t gWorkerSpoolEnd;     // bytes of the data file's rows in it
static int gRunSpool = -1;           // in this process

// Passes length bytes of fd from offset to each, a block at a time.
template <typename Each>
static int ReadBlocks(int fd, uint64_t offset, uint64_t length, Each each)
{
    static char block[1 << 16];
    while (length > 0) {
        size_t n = length < sizeof block ? (size_t)length : sizeof block;
        if (!PfReadAt(fd, block, n, offset) || !each(block, n))
            return 0;
        offset += n;
        length -= n;
    }
    return 1;
}

int JobsHandRows(ByteBuffer *report, int table, const char *bytes, size_t size)
{
    if (table < 0 || gWorkerSpool < 0 || !PfWriteAt(gWorkerSpool, bytes, size, gWorkerSpoolEnd)) {
        ReportAdd(report, REPORT_ROWS_LOST, "", 0);
        return 0;
    }
    RowsAt rows = {};
    rows.table = table;
    rows.offset = gWorkerSpoolEnd;
    rows.length = size;
    gWorkerSpoolEnd += size;
    return ReportAdd(report, REPORT_ROWS_AT, &rows, sizeof rows);
}

// ---- the worker's side -------------------------------------------------------------

static ByteBuffer *gCapture;   // the report of the file being analysed

static ssize_t CaptureWrite(void *cookie, const char *bytes, size_t size)
{
    int fd = (int)(intptr_t)cookie;
    if (gCapture)
        ReportAdd(gCapture, fd == 1 ? REPORT_STDOUT : REPORT_STDERR, bytes, size);
    else if (!PfPipeWrite(fd, bytes, size))
        return -1;
    return (ssize_t)size;
}

// Standard output and error become items of the report, in the order
// written. 0 when they cannot.
static int CaptureStandardStreams()
{
    cookie_io_functions_t io = {nullptr, CaptureWrite, nullptr, nullptr};
    FILE *out = fopencookie((void *)(intptr_t)1, "w", io);
    FILE *err = fopencookie((void *)(intptr_t)2, "w", io);
    if (!out || !err)
        return 0;
    setvbuf(out, nullptr, _IONBF, 0);
    setvbuf(err, nullptr, _IONBF, 0);
    stdout = out;
    stderr = err;
    return 1;
}

static void AnalyseInWorker(const JobsWork *work, int index, int rowsFromStart, const char *entries,
                            size_t size, ByteBuffer *report)
{
    static OutputsRunEntry entry;
    OutputsMemory memory = {};
    // Each entry: its size (4 bytes), then its bytes (OutputsRunEntrySize).
    for (size_t at = 0; at + sizeof(uint32_t) <= size;) {
        uint32_t length;
        memcpy(&length, entries + at, sizeof length);
        at += sizeof length;
        if (length > sizeof entry || length > size - at)
            break;
        memset(&entry, 0, sizeof entry);
        memcpy(&entry, entries + at, length);
        at += length;
        OutputsAddRunEntry(&memory, &entry);
    }
    int before = OutputsRunEntryCount(&memory);
    // The rows of the files handed with this one follow each other: the run
    // may not yet have taken those of the file before.
    if (rowsFromStart) {
        if (gWorkerSpool >= 0 && gWorkerSpoolEnd > SPOOL_KEPT_MAX && !PfTruncate(gWorkerSpool, 0))
            gWorkerSpool = -1;   // its rows are reported lost
        gWorkerSpoolEnd = 0;
    }
    gCapture = report;
    work->analyse(work->context, index, &memory, report);
    fflush(stdout);
    fflush(stderr);
    gCapture = nullptr;
    int count = OutputsRunEntryCount(&memory);
    if (count > before && OutputsGetRunEntry(&memory, count - 1, &entry))
        ReportAdd(report, REPORT_RUN_ENTRY, &entry, OutputsRunEntrySize(&entry));
    OutputsMemoryFree(&memory);
}

// What a worker starts with.
struct WorkerStart {
    const JobsWork *work;
    PfHandle spool;
};

// The answers of the files analysed, not yet sent: they go together
// whenever no command waits (before the last file handed, so that the run
// hands the next ones while it is analysed, and after it), or past this
// much, so that the run is woken once for several small files.
constexpr size_t ANSWERS_HELD_MAX = 1u << 20;

static int SendAnswers(PfHandle results, ByteBuffer *answers)
{
    int sent = !answers->failed && PfPipeWrite(results, answers->data, answers->size);
    BufferClear(answers);
    return sent;
}

static int WorkerMain(void *context, PfHandle commands, PfHandle results)
{
    auto *start = static_cast<const WorkerStart *>(context);
    gWorkerSpool = start->spool;
    if (!CaptureStandardStreams())
        return 127;
    ByteBuffer report = {}, answers = {};
    for (;;) {
        uint64_t length;
        int32_t index;
        if (!PfPipeRead(commands, &length, sizeof length) || !MessageLengthFits(length))
            return 0;
        uint32_t rowsFromStart;
        if (length < sizeof index + sizeof rowsFromStart)
            return 0;
        std::vector<char> body(length);
        if (!PfPipeRead(commands, body.data(), length))
            return 0;
        memcpy(&index, body.data(), sizeof index);
        memcpy(&rowsFromStart, body.data() + sizeof index, sizeof rowsFromStart);
        const size_t head = sizeof index + sizeof rowsFromStart;
        if (answers.size > 0 && !PfHasWaiting(commands) && !SendAnswers(results, &answers))
            return 1;
        BufferClear(&report);
        AnalyseInWorker(start->work, index, rowsFromStart != 0, body.data() + head, length - head, &report);
        if (!report.failed && !MessageLengthFits(sizeof index + (uint64_t)report.size)) {
            BufferClear(&report);
            ReportFailure(&report, start->work->files[index],
                          "its report is longer than the 64 MiB a worker may send");
        }
        uint64_t answer = sizeof index + (uint64_t)report.size;
        if (report.failed || !BufferAppend(&answers, &answer, sizeof answer) ||
            !BufferAppend(&answers, &index, sizeof index) || !BufferAppend(&answers, report.data, report.size))
            return 1;
        if ((answers.size > ANSWERS_HELD_MAX || !PfHasWaiting(commands)) && !SendAnswers(results, &answers))
            return 1;
    }
}

// ---- the run's side ----------------------------------------------------------------

struct Worker {
    PfChild child;      // id 0: no worker
    // The data files handed to it and not yet answered, in the order handed:
    // the first is being analysed, the others wait in its pipe.
    std::deque<int> files;
    int batchesOnSpool;   // batches handed since its rows last started again at the spool's start
    ByteBuffer incoming;
    PfHandle spool;     // where its rows wait, or PF_INVALID_HANDLE
};

static void EndWorker(Worker *w)
{
    PfChildEnd(&w->child);
    if (w->spool != PF_INVALID_HANDLE)
        PfClose(w->spool, nullptr);
    w->spool = PF_INVALID_HANDLE;
}

static int StartWorker(const JobsWork *work, std::vector<Worker> &workers, size_t k)
{
    PfHandle spool = PF_INVALID_HANDLE;
    if (!PfCreateTemp(nullptr, &spool, nullptr))
        return 0;
    // The worker holds none of the run's own handles nor its fellows' ends.
    std::vector<PfHandle> keepOut = {gRunSpool};
    for (const Worker &other : workers)
        keepOut.insert(keepOut.end(), {other.child.toChild, other.child.fromChild, other.spool});
    static WorkerStart start;
    start = WorkerStart{work, spool};
    Worker &w = workers[k];
    if (!PfChildStart(&w.child, WorkerMain, &start, keepOut.data(), (int)keepOut.size())) {
        PfClose(spool, nullptr);
        return 0;
    }
    w.spool = spool;
    w.files.clear();
    w.batchesOnSpool = 0;
    BufferFree(&w.incoming);   // and what a failed buffer remembers
    return 1;
}

struct RunState {
    const JobsWork *work;
    Plan plan;
    std::vector<char> dispatched, done;
    int dispatchedCount;
    std::vector<char> alone;           // files to hand alone: they were not answered by a worker that died
    std::vector<ByteBuffer> reports;   // done, not yet delivered
    std::vector<ByteBuffer> entries;   // what the run remembers of each file's outputs
    int nextToDeliver;
    int firstWaiting;                  // no file before it waits to be dispatched
    std::vector<int64_t> sizes;        // of the data files, to start the longest first
    int window;                        // undispatched files the longest is chosen among
    int barShown;
    size_t held;                       // bytes of the reports done, not yet delivered
    uint64_t spoolEnd;                 // bytes of rows waiting in the run's spool
    // The file delivered as soon as it is done, whose rows are read where its
    // worker left them (-1: none); the rows of every other file wait in the
    // run's spool.
    int deliveredAtOnce;
    int workerSpool;
};

// Reports of files done ahead of an earlier, longer one wait in memory; past
// this much, no file but the next to deliver is started, so that the run
// needs no more memory however the files' lengths differ.
constexpr size_t HELD_REPORTS_MAX = 256u << 20;

static int Ready(const RunState *s, int file)
{
    for (int earlier : s->plan.waitFor[(size_t)file])
        if (!s->done[(size_t)earlier])
            return 0;
    return 1;
}

static int NextReady(RunState *s)
{
    while (s->firstWaiting < s->work->count && s->dispatched[(size_t)s->firstWaiting])
        s->firstWaiting++;
    if (s->held > HELD_REPORTS_MAX)
        return s->firstWaiting == s->nextToDeliver && s->firstWaiting < s->work->count &&
                       Ready(s, s->firstWaiting)
                   ? s->firstWaiting
                   : -1;
    // Among the next few files waiting, the longest starts first, so that
    // no long file is left to run alone at the end; only a few, so that the
    // files still come out in command-line order soon after they are done.
    int best = -1, seen = 0;
    for (int i = s->firstWaiting; i < s->work->count; ++i) {
        if (s->dispatched[(size_t)i])
            continue;
        if (Ready(s, i) && (best < 0 || s->sizes[(size_t)i] > s->sizes[(size_t)best]))
            best = i;
        if (++seen >= s->window && best >= 0)
            break;
    }
    return best;
}

static void MarkDispatched(RunState *s, int file, int dispatched)
{
    s->dispatched[(size_t)file] = (char)dispatched;
    s->dispatchedCount += dispatched ? 1 : -1;
    if (!dispatched && file < s->firstWaiting)
        s->firstWaiting = file;
}

// A file of at most this many bytes is small: it goes to a worker with the
// small ones after it, up to BATCH_BYTES of them (about as long to analyse
// as a few rounds of the scheduler), and never more than BATCH_MESSAGE_MAX
// of messages, which the pipe takes at once.
constexpr int64_t SMALL_FILE_MAX = 1 << 20;
constexpr int64_t BATCH_BYTES = 1 << 20;
constexpr size_t BATCH_MESSAGE_MAX = 32u << 10;

// The length of file's command, its length field not counted.
static uint64_t CommandLength(const RunState *s, int file)
{
    uint64_t length = sizeof(int32_t) + sizeof(uint32_t);
    for (int earlier : s->plan.sharers[(size_t)file])
        if (s->entries[(size_t)earlier].size > 0)
            length += sizeof(uint32_t) + s->entries[(size_t)earlier].size;
    return length;
}

static void AppendCommand(const RunState *s, int file, int rowsFromStart, ByteBuffer *to)
{
    uint64_t length = CommandLength(s, file);
    int32_t index = file;
    uint32_t fromStart = (uint32_t)rowsFromStart;
    BufferAppend(to, &length, sizeof length);
    BufferAppend(to, &index, sizeof index);
    BufferAppend(to, &fromStart, sizeof fromStart);
    for (int earlier : s->plan.sharers[(size_t)file]) {
        const ByteBuffer *entry = &s->entries[(size_t)earlier];
        uint32_t size = (uint32_t)entry->size;
        if (size == 0)
            continue;   // it left no outputs to know of
        BufferAppend(to, &size, sizeof size);
        BufferAppend(to, entry->data, entry->size);
    }
}

// A worker whose rows have followed each other for this many batches starts
// them again at its spool's start, once its pipe is empty, so that its spool
// stays some megabytes long.
constexpr int BATCHES_ON_A_SPOOL = 16;

// An idle worker takes files; one analysing the last small file it was
// handed takes the next ones too, so that it never waits for them.
static int MayTakeFiles(const RunState *s, const Worker *w)
{
    if (w->child.id == 0)
        return 0;
    if (w->files.empty())
        return 1;
    int last = w->files.front();
    return w->files.size() == 1 && s->sizes[(size_t)last] <= SMALL_FILE_MAX && !s->alone[(size_t)last] &&
           w->batchesOnSpool < BATCHES_ON_A_SPOOL;
}

// Hands a worker the next ready file and, while they are small, the ready
// ones after it, leaving every other worker a share of those still waiting.
// Returns how many it handed; -1 when the worker could not be written to
// (the files wait again).
static int Dispatch(RunState *s, Worker *w, int workers)
{
    int waiting = s->work->count - s->dispatchedCount;
    int share = std::max(1, waiting / (2 * workers));
    ByteBuffer body = {};
    std::vector<int> batch;
    int64_t bytes = 0;
    for (int file; (int)batch.size() < share && (file = NextReady(s)) >= 0;) {
        int64_t size = s->sizes[(size_t)file];
        // A batch the pipe cannot take at once would have this process wait
        // on the worker while the worker, answering the first file with a
        // report longer than its own pipe takes, waits on this process. One
        // file's command alone is read whole before any answer, but not by
        // a worker still analysing a file: it waits until the worker is idle.
        uint64_t command = sizeof(uint64_t) + CommandLength(s, file);
        int fits = body.size + command <= BATCH_MESSAGE_MAX;
        if (!batch.empty() ? size > SMALL_FILE_MAX || bytes + size > BATCH_BYTES || !fits || s->alone[(size_t)file]
                           : !w->files.empty() && (!fits || s->alone[(size_t)file]))
            break;
        AppendCommand(s, file, batch.empty() && w->files.empty(), &body);
        MarkDispatched(s, file, 1);
        batch.push_back(file);
        bytes += size;
        if (size > SMALL_FILE_MAX || s->alone[(size_t)file])
            break;
    }
    int sent = !body.failed && (batch.empty() || PfPipeWrite(w->child.toChild, body.data, body.size));
    BufferFree(&body);
    if (sent && !batch.empty())
        w->batchesOnSpool = w->files.empty() ? 1 : w->batchesOnSpool + 1;
    for (int file : batch)
        if (sent)
            w->files.push_back(file);
        else
            MarkDispatched(s, file, 0);
    return sent ? (int)batch.size() : -1;
}

// Moves rows from a worker's spool to the end of the run's; false when
// they could not be.
static int TakeRows(RunState *s, int spool, RowsAt *rows)
{
    uint64_t to = s->spoolEnd;
    int moved = spool >= 0 && ReadBlocks(spool, rows->offset, rows->length, [&](const char *b, size_t n) {
        int written = PfWriteAt(gRunSpool, b, n, to);
        to += n;
        return written;
    });
    if (!moved)
        return 0;
    rows->offset = s->spoolEnd;
    s->spoolEnd = to;
    return 1;
}

static void DeliverInOrder(RunState *s);

// The report of a data file done; its rows are taken from spool (-1: none).
// The next file to deliver is delivered now, its rows straight from spool,
// before its worker is given another file: they need not wait in the run's
// spool.
static void FinishFile(RunState *s, int file, int spool, const char *bytes, size_t size)
{
    int atOnce = file == s->nextToDeliver && spool >= 0;
    ByteBuffer *report = &s->reports[(size_t)file];
    const ByteBuffer items = {const_cast<char *>(bytes), size, size, 0};
    size_t at = 0;
    char kind;
    const char *item;
    size_t length;
    while (ReportNext(&items, &at, &kind, &item, &length)) {
        if (kind == REPORT_ROWS_AT) {
            RowsAt rows;
            if (length == sizeof rows && (memcpy(&rows, item, sizeof rows), atOnce || TakeRows(s, spool, &rows)))
                ReportAdd(report, REPORT_ROWS_AT, &rows, sizeof rows);
            else
                ReportAdd(report, REPORT_ROWS_LOST, "", 0);
            continue;
        }
        // Only a file that a later one shares a place with is remembered.
        if (kind == REPORT_RUN_ENTRY) {
            if (s->plan.shared[(size_t)file])
                BufferAppend(&s->entries[(size_t)file], item, length);
            continue;
        }
        ReportAdd(report, (ReportKind)kind, item, length);
    }
    s->done[(size_t)file] = 1;
    s->held += report->size;
    if (atOnce) {
        s->deliveredAtOnce = file;
        s->workerSpool = spool;
        DeliverInOrder(s);
        s->deliveredAtOnce = -1;
    }
}

static const char ENDED[] = "the analysis ended unexpectedly";

// A worker that ended in the middle of a file, or sent a damaged message:
// the file failed.
static void LoseFile(RunState *s, int file, const char *reason)
{
    ByteBuffer report = {};
    ReportFailure(&report, s->work->files[file], reason);
    FinishFile(s, file, -1, report.data, report.size);
    BufferFree(&report);
}

static void ClearBar(RunState *s)
{
    if (!s->barShown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    s->barShown = 0;
}

static void DrawBar(RunState *s)
{
    if (!s->work->showProgress)
        return;
    int total = s->work->count;
    char bar[11];
    for (int i = 0; i < 10; ++i)
        bar[i] = i < (int)((long long)s->nextToDeliver * 10 / total) ? '#' : '.';
    bar[10] = '\0';
    fprintf(stderr, "\r\033[K[%s] %d/%d files", bar, s->nextToDeliver, total);
    fflush(stderr);
    s->barShown = 1;
}

// Writes out the lines of every file done, in command-line order, and
// passes the reports on.
static void DeliverInOrder(RunState *s)
{
    while (s->nextToDeliver < s->work->count && s->done[(size_t)s->nextToDeliver]) {
        int file = s->nextToDeliver;
        ByteBuffer *report = &s->reports[(size_t)file];
        ClearBar(s);
        size_t at = 0;
        char kind;
        const char *bytes;
        size_t size;
        while (ReportNext(report, &at, &kind, &bytes, &size)) {
            if (kind == REPORT_STDOUT || kind == REPORT_STDERR) {
                FILE *stream = kind == REPORT_STDOUT ? stdout : stderr;
                fwrite(bytes, 1, size, stream);
                fflush(stream);
            } else if (kind == REPORT_ROWS_AT) {
                RowsAt rows;
                memcpy(&rows, bytes, sizeof rows);
                int from = file == s->deliveredAtOnce ? s->workerSpool : gRunSpool;
                if (!ReadBlocks(from, rows.offset, rows.length, [&](const char *b, size_t n) {
                        s->work->deliverRows(s->work->context, file, rows.table, b, n);
                        return 1;
                    }))
                    s->work->deliverRows(s->work->context, file, -1, nullptr, 0);
            }
        }
        s->work->deliver(s->work->context, file, report);
        s->held -= report->size;
        BufferFree(report);
        // No rows wait for a file done ahead: the spool starts again.
        if (s->held == 0 && s->spoolEnd > 0 && (s->spoolEnd <= SPOOL_KEPT_MAX || PfTruncate(gRunSpool, 0)))
            s->spoolEnd = 0;
        s->nextToDeliver++;
        DrawBar(s);
    }
}

// The worker is gone, or is ended here for reason: the one file it had not
// answered failed; several, of which any may have been the one it was
// analysing, are handed again, each alone. Another worker takes its place.
static void ReplaceWorker(const JobsWork *work, RunState *s, std::vector<Worker> &workers,
                          size_t k, const char *reason)
{
    Worker *w = &workers[k];
    EndWorker(w);
    for (int file : w->files)
        RemoveLostOutputs(work, file);
    if (w->files.size() == 1)
        LoseFile(s, w->files.front(), reason);
    else
        for (int file : w->files) {
            MarkDispatched(s, file, 0);
            s->alone[(size_t)file] = 1;
        }
    w->files.clear();
    StartWorker(work, workers, k);
}

// A worker whose message cannot be read is ended at once: it cannot be
// trusted to end when told.
static void DropWorker(const JobsWork *work, RunState *s, std::vector<Worker> &workers, size_t k,
                       const char *reason)
{
    PfChildKill(&workers[k].child);
    ReplaceWorker(work, s, workers, k, reason);
}

// Reads what a worker has sent; each whole message finishes its file.
static void ReadFromWorker(const JobsWork *work, RunState *s, std::vector<Worker> &workers,
                           size_t k)
{
    Worker *w = &workers[k];
    char chunk[65536];
    size_t n = 0;
    int open = PfPipeReadSome(w->child.fromChild, chunk, sizeof chunk, &n);
    if (open && n == 0)
        return;   // interrupted
    if (!open) {
        ReplaceWorker(work, s, workers, k, ENDED);
        return;
    }
    BufferAppend(&w->incoming, chunk, n);
    if (w->incoming.failed) {
        DropWorker(work, s, workers, k, "its report could not be kept: out of memory");
        return;
    }
    size_t at = 0;
    for (;;) {
        uint64_t length;
        size_t left = w->incoming.size - at;
        if (left < sizeof length)
            break;
        memcpy(&length, w->incoming.data + at, sizeof length);
        if (!MessageLengthFits(length)) {
            char reason[160];
            TextFormat(reason, sizeof reason,
                       "its worker sent a damaged message: a length of %llu bytes, where 4 to 67108864 are allowed",
                       (unsigned long long)length);
            DropWorker(work, s, workers, k, reason);
            return;
        }
        if (left - sizeof length < length)
            break;
        const char *message = w->incoming.data + at + sizeof length;
        int32_t index;
        memcpy(&index, message, sizeof index);
        if (w->files.empty() || index != w->files.front()) {
            DropWorker(work, s, workers, k, "its worker sent a damaged message: the report of another data file");
            return;
        }
        w->files.pop_front();
        FinishFile(s, index, w->spool, message + sizeof index, length - sizeof index);
        at += sizeof length + length;
    }
    // What is left is the start of the next message.
    if (at > 0) {
        memmove(w->incoming.data, w->incoming.data + at, w->incoming.size - at);
        w->incoming.size -= at;
    }
}

static void StopWorkers(std::vector<Worker> &workers)
{
    for (Worker &w : workers)
        PfChildTellEnd(&w.child);
    for (Worker &w : workers) {
        EndWorker(&w);
        BufferFree(&w.incoming);
    }
}

constexpr uint64_t AVERAGE_BYTES_OF_A_WORKER = 32u << 10;

int JobsWorthStarting(int jobs, int count, const int64_t *sizes)
{
    if (!sizes || count <= 0)
        return jobs;
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += (uint64_t)(sizes[i] > 0 ? sizes[i] : 0);
    uint64_t worth = std::max<uint64_t>(2, 1 + bytes / (uint64_t)count / AVERAGE_BYTES_OF_A_WORKER);
    return worth < (uint64_t)jobs ? (int)worth : jobs;
}

int JobsHelpersPerWorker(int processors, int jobs, int fileCount)
{
    int workers = jobs < fileCount ? jobs : fileCount;
    int helpers = workers > 0 ? processors / workers - 1 : 0;
    return helpers > 0 ? helpers : 0;
}

int JobsRun(const JobsWork *work, int jobs)
{
    int count = work->count;
    jobs = std::min({jobs, count, PF_CHILDREN_MAX});
    if (jobs < 1 || !PfCreateTemp(nullptr, &gRunSpool, nullptr))
        return 0;
    RunState s;
    s.work = work;
    if (!MakePlan(work, &s.plan)) {
        PfClose(gRunSpool, nullptr);
        gRunSpool = -1;
        return 0;
    }
    s.dispatched.assign((size_t)count, 0);
    s.dispatchedCount = 0;
    s.alone.assign((size_t)count, 0);
    s.done.assign((size_t)count, 0);
    s.reports.assign((size_t)count, ByteBuffer{});
    s.entries.assign((size_t)count, ByteBuffer{});
    s.nextToDeliver = 0;
    s.firstWaiting = 0;
    s.sizes.assign((size_t)count, 0);
    for (int i = 0; i < count; ++i)
        if (work->sizes)
            s.sizes[(size_t)i] = work->sizes[i];
        else
            PfFileSizeOf(work->files[i], &s.sizes[(size_t)i]);
    s.window = 2 * jobs;
    s.barShown = 0;
    s.held = 0;
    s.spoolEnd = 0;
    s.deliveredAtOnce = -1;
    s.workerSpool = -1;

    // A worker that is gone must not stop the run when it is written to.
    PfIgnoreBrokenPipes(1);
    const Worker none = {{0, PF_INVALID_HANDLE, PF_INVALID_HANDLE}, {}, 0, {}, PF_INVALID_HANDLE};
    std::vector<Worker> workers((size_t)jobs, none);
    int started = 0;
    for (size_t k = 0; k < workers.size(); ++k)
        started += StartWorker(work, workers, k);
    if (started == 0) {
        StopWorkers(workers);
        PfIgnoreBrokenPipes(0);
        PfClose(gRunSpool, nullptr);
        gRunSpool = -1;
        return 0;
    }
    DrawBar(&s);
    while (s.nextToDeliver < count) {
        for (size_t k = 0; k < workers.size(); ++k) {
            Worker &w = workers[k];
            if (!MayTakeFiles(&s, &w))
                continue;
            int idle = w.files.empty();
            int handed = Dispatch(&s, &w, jobs);
            if (handed < 0)
                ReplaceWorker(work, &s, workers, k, ENDED);
            else if (handed == 0 && idle)
                break;   // no file is ready
        }
        std::vector<PfHandle> watched;
        std::vector<size_t> whose;
        for (size_t k = 0; k < workers.size(); ++k)
            if (workers[k].child.id != 0 && !workers[k].files.empty()) {
                watched.push_back(workers[k].child.fromChild);
                whose.push_back(k);
            }
        if (watched.empty()) {
            // No worker left to take the files still waiting: they fail.
            for (int i = 0; i < count; ++i)
                if (!s.dispatched[(size_t)i]) {
                    MarkDispatched(&s, i, 1);
                    LoseFile(&s, i, ENDED);
                }
            DeliverInOrder(&s);
            break;
        }
        std::vector<unsigned char> ready(watched.size());
        if (!PfWaitReadable(watched.data(), (int)watched.size(), ready.data()))
            continue;
        for (size_t j = 0; j < watched.size(); ++j)
            if (ready[j])
                ReadFromWorker(work, &s, workers, whose[j]);
        DeliverInOrder(&s);
    }
    ClearBar(&s);
    StopWorkers(workers);
    for (ByteBuffer &b : s.entries)
        BufferFree(&b);
    for (ByteBuffer &b : s.reports)
        BufferFree(&b);
    PfIgnoreBrokenPipes(0);
    PfClose(gRunSpool, nullptr);
    gRunSpool = -1;
    return 1;
}
