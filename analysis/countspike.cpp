#include "analysis/countspike.h"

#include "abf/abf.h"
#include "analysis/detect.h"
#include "analysis/miss_notes.h"
#include "analysis/noise.h"
#include "analysis/outputs.h"
#include "analysis/events.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/worker.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Epochs searched for the one that holds the counting onset.
constexpr int ONSET_SEARCH_EPOCHS = 8;
// Tags are read this many at a time, as they are needed: the memory they take
// is one chunk, whatever number of tags the header claims.
constexpr unsigned TAG_CHUNK = 1024;
// Sweeps that may be analysed ahead of their rows. The rows are formatted and
// written on a thread of their own while the next sweeps are read and
// searched; the two halves cost about the same.
constexpr int SWEEP_RING = 128;
// A recording of fewer samples (sweeps x frame x listed channels) is
// analysed without that thread: starting and ending it costs more than the
// rows it would write beside the search (on 1,000 recordings of three
// sweeps of 9,000 samples, a thread for each took two fifths of the run's
// processor time and made it wait as long again).
constexpr uint64_t ROW_WRITER_MIN_SAMPLES = 1u << 18;
static int gRowWriterForEveryFile = 0;
// Bytes the spike lists of the ring may keep. A slot keeps its lists at the
// size of the busiest sweep it has held, so a dense stretch of a recording
// would otherwise leave every slot at its largest.
constexpr size_t SWEEP_RING_SPIKE_BYTES = 16u << 20;
// Whenever the row writer has no rows to write, it reads and searches sweeps
// itself, a few ahead of the main thread, through a data file handle of its
// own: each sweep's samples then stay in the cache of the processor that reads
// and searches them (handing samples from one processor to the other costs
// more than reading them). It leaves the next SHARE_LEAD sweeps to the main
// thread, so that the main thread seldom waits for one, and goes at most
// SHARE_AHEAD sweeps ahead. Where the processors are there, helper threads
// of the row writer search sweeps alongside it in the same way, each through
// a handle of its own.
constexpr int SHARE_LEAD = 16;
constexpr int SHARE_AHEAD = 48;
// Sweeps beyond the lead for each helper: a helper costs a thread and an open
// of the data file, which only a long recording pays back (on a collection of
// recordings of tens of sweeps, helpers measured a third more processor time
// for no gain in time).
constexpr unsigned SWEEPS_PER_HELPER = 512;
// Nor do sweeps smaller than the data layer's read-ahead: the takers take
// neighbouring sweeps, and each would read ahead the bytes of the others'
// (on a gap-free recording of frames of 32 KB, helpers read the file four
// times over and took 1.6 times as long).
constexpr size_t SWEEP_BYTES_FOR_HELPERS = 128 * 1024;
// The helpers' sample storage together: a recording of very long sweeps gets
// fewer of them rather than a copy of its sweep for each.
constexpr size_t HELPER_STORAGE_MAX = 64u << 20;

void CountspikeRowWriterForEveryFile(int every)
{
    gRowWriterForEveryFile = every != 0;
}

int CountspikeOutputFolderFits(const char *folder)
{
    return !folder || strlen(folder) < OUTPUT_PATH_MAX;
}

// A thread that searches shared sweeps: its own handle of the data file, and
// the storage it reads each sweep's listed channels into.
struct ShareTaker {
    int fileNumber;
    AbfHeader header;
    int16_t *storage;
};

// One analysed sweep, waiting for its rows.
struct SweepResult {
    unsigned sweep;
    double startSeconds;
    float stimulusLevel;
    int stimulusEpoch;                            // the level's epoch, or -1: none
    int hasTag;                                   // 0: no tag of this number
    OutputTag tag;
    unsigned char channelRead[ABF_MAX_CHANNELS];  // 0: the channel's sweep could not be read
    double latencyOriginMs[ABF_MAX_CHANNELS];     // for the observer
    unsigned char epochMissing[ABF_MAX_CHANNELS]; // the chosen epoch is not in this sweep
    SpikeList spikes[ABF_MAX_CHANNELS];
    SpikeRejections rejects[ABF_MAX_CHANNELS];         // filled only when misses are explained
};

// One sweep's samples as read from the data file, waiting to be searched.
struct SweepInput {
    unsigned sweep;
    double startMs;
    int16_t *samples[ABF_MAX_CHANNELS];      // listed channel k's samples
    unsigned count[ABF_MAX_CHANNELS];
    unsigned char read[ABF_MAX_CHANNELS];    // 0: error[k] says why channel k could not be read
    int error[ABF_MAX_CHANNELS];
};

// A sweep read and searched by the row writer, waiting to be taken in turn:
// what the main thread would have found, and whether spikes were lost, so
// that the main thread can show the same boxes in order.
struct SharedSweep {
    SweepInput input;             // the samples are the writer's own, reused
    SpikeList spikes[ABF_MAX_CHANNELS];
    SpikeRejections rejects[ABF_MAX_CHANNELS];
    double originMs[ABF_MAX_CHANNELS];
    unsigned char epochMissing[ABF_MAX_CHANNELS];
    int lost[ABF_MAX_CHANNELS];
    unsigned char *reduced;       // the events' reduction of each listed channel, or null
};

// The working storage of one Countspike call: the analysis of one data file.
// Everything in it is released by ReleaseFileAnalysis, which every path goes
// through.
struct FileAnalysis {
    const SpikeParams *params;
    const char *dataFile;
    ProgressInfo *progress;
    FileEvents *events;
    AnalysisFileEnd *end;         // receives the notes
    AbfHeader header;
    int fileNumber;               // -1 while no data file is open
    unsigned frameLength;         // samples per channel of the longest sweep
    unsigned sweepCount;          // as the header claims
    unsigned lastSweep;           // the last one analysed: sweepCount, or the first not wholly in the file

    int tagCount;                 // tags the file holds (all of them were read once)
    AbfTag *tagChunk;             // TAG_CHUNK tags from tagChunkFirst on
    unsigned tagChunkFirst;
    unsigned tagChunkCount;
    int tagsFailed;               // a tag read before could not be read again
    int damagedLevels;            // stimulus levels that were no number, written as 0

    double *timebase;             // frameLength times, ms from the sweep start
    int32_t *timeLimits;          // where the slope method's candidates time out, or null
    int16_t *sweepBuffer;         // frameLength + 1 samples

    int channelCount;             // listed channels
    int channels[ABF_MAX_CHANNELS];
    float scale[ABF_MAX_CHANNELS];
    float shift[ABF_MAX_CHANNELS];
    char unit[ABF_MAX_CHANNELS][ABF_CHANNEL_UNIT_LEN + 1];
    double noise[ABF_MAX_CHANNELS];

    int onsetSample;              // first sample at or after countOnsetMs
    int explain;                  // the candidates not counted are reported
    AnalysisFileFacts *facts;     // null: nobody asked
    int dac;                      // DAC whose epochs give the stimulus
    char dacUnit[ABF_CHANNEL_UNIT_LEN + 1]; // the unit of its levels
    int onsetChannel;             // channel the onset's epoch is searched on
    int startChannel;             // channel whose first sample starts a sweep

    OutputSet outputs;

    // While the sweep loop runs, the outputs belong to the row writer: the
    // loop learns of a failed write through rowsFailed. Without a writer
    // thread, only results[0] is used and the loop writes the rows itself.
    PfWorker *rowWriter;
    std::atomic<int> rowsFailed;
    size_t ringBytes;             // held by the spike lists of all slots (main thread only)
    SweepResult results[SWEEP_RING];

    int16_t *inputStorage;        // the samples of input, one buffer per listed channel
    SweepInput input;
    unsigned char *inputReduced;  // the events' reduction of input's channels, or null

    // The sweeps the row writer and its helpers search: sweep n lands in
    // shared[n % SHARE_AHEAD]; taker t reads through takers[t] only.
    ShareTaker takers[PF_SHARE_TAKERS_MAX];
    int takerCount;               // takers with their handle open
    SharedSweep shared[SHARE_AHEAD];
};

// ---- working storage --------------------------------------------------------

static FileAnalysis *NewFileAnalysis(const SpikeParams *params, const char *fileName,
                                     ProgressInfo *progress, FileEvents *events)
{
    FileAnalysis *file = new (std::nothrow) FileAnalysis{};
    if (!file)
        return nullptr;
    file->params = params;
    file->dataFile = fileName;
    file->progress = progress;
    file->events = events;
    file->fileNumber = -1;
    OutputsInit(&file->outputs, params, fileName, progress);
    file->outputs.events = events;
    return file;
}

// Closes every file the call opened and frees its storage. Returns 0 when an
// output file could not be written completely (its box has been shown).
static int ReleaseFileAnalysis(FileAnalysis *file)
{
    PfWorkerStop(file->rowWriter);   // the rows of every analysed sweep are written first
    int outputsOk = OutputsClose(&file->outputs);
    for (SweepResult &result : file->results) {
        for (SpikeList &list : result.spikes)
            SpikeListFree(&list);
        for (SpikeRejections &list : result.rejects)
            SpikeRejectionsFree(&list);
    }
    for (SharedSweep &shared : file->shared) {
        for (SpikeList &list : shared.spikes)
            SpikeListFree(&list);
        for (SpikeRejections &list : shared.rejects)
            SpikeRejectionsFree(&list);
        free(shared.reduced);
    }
    for (int t = 0; t < file->takerCount; ++t) {
        free(file->takers[t].storage);
        int error = 0;
        AbfClose(file->takers[t].fileNumber, &error);
    }
    free(file->inputStorage);
    free(file->inputReduced);
    free(file->sweepBuffer);
    free(file->timeLimits);
    free(file->timebase);
    free(file->tagChunk);
    if (file->fileNumber >= 0) {
        int error = 0;
        if (!AbfClose(file->fileNumber, &error))
            TellWarning(file->events, "error closing file\n");
    }
    delete file;
    return outputsOk;
}

static int StopFileAnalysis(FileAnalysis *file)
{
    ReleaseFileAnalysis(file);
    return 0;
}

static int StopForMemory(FileAnalysis *file)
{
    printf("Could not allocate memory for sweeps\n");
    fflush(stdout);
    return StopFileAnalysis(file);
}

// ---- opening ------------------------------------------------------------------

// The version a file with the signature of a version 1 data file claims when
// it is 2 or more, which the data layer refuses with an error text that does
// not say so; 0 otherwise.
static float ClaimedVersionTwo(const char *fileName)
{
    unsigned char head[8] = {};
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfOpenRead(fileName, &handle, nullptr))
        return 0;
    int read = PfReadExact(handle, head, sizeof head, nullptr);
    PfClose(handle, nullptr);
    float version = 0;
    memcpy(&version, head + 4, sizeof version);
    return read && memcmp(head, "ABF ", 4) == 0 && version >= 2.0f ? version : 0;
}

static int OpenDataFile(FileAnalysis *file, const char *fileName)
{
    AbfInitialize(file->progress->instance);
    AbfInitializeHeader(&file->header);
    int32_t frame = file->params->gapFreeFrameLength;
    file->frameLength = frame > 0 ? (unsigned)frame : 0;
    if (PfIsSpecialFile(fileName)) {
        // A pipe would keep the run waiting for ever, a device might never end.
        char detail[2 * OUTPUT_PATH_MAX];
        TextFormat(detail, sizeof detail, "'%s' is not a regular file and is not read", fileName);
        SetWarningText(file->events, detail);
        TellWarning(file->events, "Error opening file\n");
        SetWarningDetail(file->events, 0);
        return 0;
    }
    int error = 0;
    int opened = AbfOpenForRead(fileName, &file->fileNumber, 0, &file->header, &file->frameLength,
                                &file->sweepCount, &error);
    if (!opened)
        file->fileNumber = -1;
    // Floating-point data is refused before the open's outcome is looked at.
    if (AbfSampleFormat(&file->header) >= 1) {
        TellWarning(file->events, "This file is a Floating Point ABF,\n and cannot be read by Queldo");
        return 0;
    }
    if (!opened) {
        SetWarningDetail(file->events, error);
        float version = ClaimedVersionTwo(fileName);
        if (version > 0) {
            char detail[2 * OUTPUT_PATH_MAX];
            TextFormat(detail, sizeof detail,
                       "File '%s' says it is of version %.2f; files of its kind are read in versions "
                       "1.x only",
                       fileName, (double)version);
            SetWarningText(file->events, detail);
        }
        TellWarning(file->events, "Error opening file\n");
        SetWarningDetail(file->events, 0);
        return 0;
    }
    return 1;
}

static void ConvertTag(const AbfHeader *header, const AbfTag *tag, OutputTag *out)
{
    out->seconds = AbfTagSeconds(header, tag->tagTime);
    int length = ABF_TAG_COMMENT_LEN;
    while (length > 0 && (tag->tagComment[length - 1] == ' ' || tag->tagComment[length - 1] == '\0'))
        --length;
    memcpy(out->comment, tag->tagComment, (size_t)length);
    out->comment[length] = '\0';
}

// Reads tags first .. into the chunk. Returns 0 with the data layer's error.
static int ReadTagChunk(FileAnalysis *file, unsigned first, int *error)
{
    unsigned left = (unsigned)file->tagCount - first;
    unsigned count = left < TAG_CHUNK ? left : TAG_CHUNK;
    file->tagChunkCount = 0;
    if (!AbfReadTags(file->fileNumber, &file->header, first, file->tagChunk, count, error))
        return 0;
    file->tagChunkFirst = first;
    file->tagChunkCount = count;
    return 1;
}

// Adds one note for the end of the file (beyond the room for them, none).
static void AddNote(FileAnalysis *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void AddNote(FileAnalysis *file, const char *format, ...)
{
    AnalysisFileEnd *end = file->end;
    if (end == nullptr || end->noteCount >= ANALYSIS_MAX_NOTES)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(end->notes[end->noteCount++], ANALYSIS_NOTE_SIZE, format, args);
    va_end(args);
}

// A recording cut short is analysed as far as its data go: the synch entries
// and the tags the file holds, and the sweeps that lie wholly in it. Says in
// a note how much of each is missing.
static void NoteWhatIsMissing(FileAnalysis *file, AbfShortfall *shortfall)
{
    if (!AbfGetShortfall(file->fileNumber, &file->header, shortfall, nullptr))
        *shortfall = AbfShortfall{};
    const AbfShortfall &s = *shortfall;
    if (s.samplesInFile < s.samplesDeclared)
        AddNote(file, "the recording is cut short: %lld of its %lld samples are in the file",
                (long long)s.samplesInFile, (long long)s.samplesDeclared);
    if (s.firstCutSweep > 0 && s.firstCutSweep == file->sweepCount)
        AddNote(file, "sweep %u of %u is not wholly in the file and has no counts", s.firstCutSweep,
                file->sweepCount);
    else if (s.firstCutSweep > 0)
        AddNote(file, "sweeps %u to %u of %u are not wholly in the file and have no counts", s.firstCutSweep,
                file->sweepCount, file->sweepCount);
    if (s.synchInFile < s.synchDeclared)
        AddNote(file, "the synch array is cut short: %u of its %u entries are in the file", s.synchInFile,
                s.synchDeclared);
    if (s.tagsInFile < s.tagsDeclared)
        AddNote(file, "the tag array is cut short: %u of its %u tags are in the file", s.tagsInFile,
                s.tagsDeclared);
}

// Reads every tag once, a chunk at a time, so that a file whose tags cannot
// all be read fails before anything is analysed; the sweeps and the
// ratemeter then read them again as they go (TagAt). A file without tags
// (1016, also a tag count without a tag section) has none; any other failure
// is an unreadable tag array.
static int ReadTags(FileAnalysis *file, const AbfShortfall *shortfall)
{
    // Tags the header declares beyond the end of the file are not read.
    int64_t declared = AbfTagCount(&file->header);
    if (AbfTagBlock(&file->header) > 0 && declared > (int64_t)shortfall->tagsInFile)
        declared = shortfall->tagsInFile;
    if (declared <= 0)
        return 1;
    file->tagChunk = (AbfTag *)malloc(sizeof(AbfTag) * TAG_CHUNK);
    if (!file->tagChunk)
        return 0;
    file->tagCount = (int)declared;
    int ok = 1;
    for (unsigned first = 0; first < (unsigned)declared && ok; first += TAG_CHUNK) {
        int error = 0;
        if (!ReadTagChunk(file, first, &error)) {
            ok = error == ABF_ERROR_NO_TAGS && first == 0;
            file->tagCount = 0;
        }
    }
    if (!ok)
        TellWarning(file->events, "Could not read tag array\n");
    return ok;
}

// Tag index (from 0) as the outputs take it. Returns 0 when the file has no
// such tag, or when it cannot be read again (said, and *failed set).
static int TagAt(FileAnalysis *file, int index, OutputTag *tag, int *failed)
{
    if (index < 0 || index >= file->tagCount)
        return 0;
    unsigned at = (unsigned)index;
    int error = 0;
    if ((at < file->tagChunkFirst || at - file->tagChunkFirst >= file->tagChunkCount) &&
        !ReadTagChunk(file, at, &error)) {
        if (!*failed)
            TellWarning(file->events, "Could not read tag array\n");
        *failed = 1;
        return 0;
    }
    ConvertTag(&file->header, &file->tagChunk[at - file->tagChunkFirst], tag);
    return 1;
}

static int ReadTagForOutputs(void *context, int index, OutputTag *tag)
{
    FileAnalysis *file = static_cast<FileAnalysis *>(context);
    return TagAt(file, index, tag, &file->tagsFailed);
}

static int ChannelIsSampled(const AbfHeader *header, int channel)
{
    unsigned position = 0;
    return AbfFindChannelPosition(header, channel, &position);
}

int CountspikeSampledChannelOr(const AbfHeader *header, int channel)
{
    return ChannelIsSampled(header, channel) ? channel : AbfSamplingSequence(header, 0);
}

// The time base and the sweep buffer, sized by the longest sweep; a frame
// length beyond the samples the file holds is a damaged header, not a reason
// to ask for memory.
static int AllocateSweepStorage(FileAnalysis *file)
{
    int64_t total = AbfTotalSampleCount(&file->header);
    if (file->frameLength == 0 || (int64_t)file->frameLength > total)
        return 0;
    file->timebase = (double *)malloc(sizeof(double) * file->frameLength);
    file->sweepBuffer = (int16_t *)malloc(sizeof(int16_t) * ((size_t)file->frameLength + 1));
    if (!file->timebase || !file->sweepBuffer)
        return 0;
    AbfGetTimebase(&file->header, 0.0, file->timebase, file->frameLength);
    return 1;
}

static int ClampChannel(int32_t channel)
{
    return channel < 0 ? 0 : channel >= ABF_MAX_CHANNELS ? ABF_MAX_CHANNELS - 1 : channel;
}

int CountspikeListChannels(int fileNumber, const AbfHeader *header, const SpikeParams *params,
                           void *buffer, int channels[ABF_MAX_CHANNELS])
{
    int first = ClampChannel(params->firstChannel);
    int last = ClampChannel(params->lastChannel);
    if (AbfChannelCount(header) == 1)
        first = last = AbfSamplingSequence(header, 0);
    int count = 0;
    for (int c = first; c <= last && c >= 0 && c < ABF_MAX_CHANNELS; ++c) {
        unsigned samples = 0;
        if (AbfReadChannel(fileNumber, header, c, 1, buffer, &samples, nullptr))
            channels[count++] = c;
    }
    return count;
}

static void BuildChannelList(FileAnalysis *file)
{
    int listed[ABF_MAX_CHANNELS];
    int count = CountspikeListChannels(file->fileNumber, &file->header, file->params, file->sweepBuffer, listed);
    file->channelCount = count;
    for (int k = 0; k < count; ++k) {
        int c = listed[k];
        file->channels[k] = c;
        AbfGetChannelScaling(&file->header, c, &file->scale[k], &file->shift[k]);
        AbfChannelUnit(&file->header, c, file->unit[k], sizeof file->unit[k]);
        OutputsAddChannel(&file->outputs, c,
                          (const char *)file->header.bytes + AbfOffChannelName(c), ABF_CHANNEL_NAME_LEN);
    }
}

int CountspikePrnName(const char *fileName, const char *outputFolder, char *prn, size_t cap)
{
    size_t needed;
    if (outputFolder && outputFolder[0]) {
        const char *base = strrchr(fileName, '/');
        base = base ? base + 1 : fileName;
        needed = TextFormat(prn, cap, "%s/%s", outputFolder, base);
    } else {
        needed = TextCopy(prn, cap, fileName);
    }
    if (needed >= cap)
        return 0;
    prn[OutputExtensionStart(prn)] = '\0';
    return TextAppend(prn, cap, ".prn") < cap;
}

// The path written inside the files: the data file's name without its point
// and extension, wherever the files are written.
static void KeepDataPathInHeaders(OutputSet *outputs, const char *fileName)
{
    TextCopy(outputs->path, sizeof outputs->path, fileName);
    outputs->path[OutputExtensionStart(outputs->path)] = '\0';
}

static int OpenOutputs(FileAnalysis *file, const char *fileName, const char *outputFolder)
{
    char prnName[OUTPUT_PATH_MAX];
    if (!CountspikePrnName(fileName, outputFolder, prnName, sizeof prnName)) {
        TellWarning(file->events, "Error! Could not open the file %s", prnName);
        return 0;
    }
    ProgressInfo *progress = file->progress;
    TextFormat(progress->resultBuffer, sizeof progress->resultBuffer, "Ouput File: %s", prnName);
    progress->resultText = progress->resultBuffer;
    // The frames start where the reader cut them, whatever length was asked for.
    OutputsSetRecording(&file->outputs, AbfOperationMode(&file->header) == ABF_MODE_GAPFREE,
                        file->frameLength, AbfSampleIntervalUs(&file->header));
    if (!OutputsOpen(&file->outputs, prnName))
        return 0;
    if (outputFolder[0])
        KeepDataPathInHeaders(&file->outputs, fileName);
    OutputsWriteHeaders(&file->outputs);
    return 1;
}

// ---- noise ----------------------------------------------------------------------

// Returns 0 when a channel's level could not be computed: a negative level
// would make every sample a spike, so the file fails after the box.
static int EstimateNoiseLevels(FileAnalysis *file)
{
    const SpikeParams *p = file->params;
    int pretrigger = p->noiseUsePretrigger == 'N' ? 0 : file->onsetSample;
    for (int k = 0; k < file->channelCount; ++k) {
        int channel = file->channels[k];
        double rms = EstimateRmsSlope(file->fileNumber, p->firstNoiseSweep, p->lastNoiseSweep, channel,
                                      pretrigger, file->sweepBuffer, SLOPE_WINDOW, file->scale[k],
                                      &file->header, file->progress, file->events);
        file->noise[k] = rms * p->descendingSlopeFactor;
        if (file->noise[k] < 0) {
            TellWarning(file->events, "error computing threshold for channel %d, name = %s\n", channel,
                                file->outputs.channels[k].name);
            return 0;
        }
    }
    return 1;
}

// ---- the sweep loop ---------------------------------------------------------------

int CountspikeChosenEpoch(const SpikeParams *p)
{
    return p->stimulusEpoch >= 'A' && p->stimulusEpoch <= 'F' ? p->stimulusEpoch - 'A' : -1;
}

int CountspikeCountingWindow(const AbfHeader *header, const SpikeParams *params, int channel, int dac,
                             unsigned sweep, const double *timebase, unsigned frameLength, unsigned *first,
                             unsigned *last, double *originMs)
{
    int epoch = CountspikeChosenEpoch(params);
    *first = *last = 0;
    *originMs = params->countOnsetMs;
    if (epoch < 0)
        return 1;
    if (!AbfGetEpochLimitsForDac(header, channel, dac, sweep, epoch, first, last, nullptr))
        return 0;
    *originMs = SampleTime(timebase, (int)frameLength, (int)*first);
    return 1;
}

int CountspikeStimulusEpoch(const AbfHeader *header, const SpikeParams *params, int onsetChannel,
                            int onsetSample, unsigned sweep)
{
    int chosen = CountspikeChosenEpoch(params);
    if (chosen >= 0)
        return chosen;
    for (int e = 0; e < ONSET_SEARCH_EPOCHS; ++e) {
        unsigned first = 0, last = 0;
        if (AbfGetEpochLimits(header, onsetChannel, sweep, e, &first, &last, nullptr) &&
            (int64_t)first < onsetSample && onsetSample < (int64_t)last)
            return e;
    }
    return -1;
}

static float StimulusLevel(const FileAnalysis *file, unsigned sweep, int epoch)
{
    if (epoch < 0)
        return 0.0f;
    return (float)AbfGetEpochLevel(&file->header, file->dac, sweep, epoch);
}

// Finds channel k's spikes of this sweep in raw, and with file->explain the
// candidates it did not count in rejects. *originMs receives the time in the
// sweep that the latencies count from; *epochMissing whether the chosen
// epoch is absent from the sweep. Returns the number of spikes found that
// could not be stored. Shows nothing: either search thread calls it.
static int SearchChannel(const FileAnalysis *file, int k, unsigned sweep, const int16_t *raw,
                         unsigned samples, SpikeList *list, SpikeRejections *rejects, double *originMs,
                         unsigned char *epochMissing)
{
    const SpikeParams *p = file->params;
    unsigned first = 0, last = 0;
    SpikeRejectionsClear(rejects);
    *epochMissing = !CountspikeCountingWindow(&file->header, p, file->channels[k], file->dac, sweep,
                                              file->timebase, file->frameLength, &first, &last, originMs);
    if (*epochMissing)
        return 0;
    int lost = 0;
    if (file->explain)
        DetectSpikesInSweepExplainedWithLimits(raw, (int)samples, file->scale[k], file->shift[k],
                                               file->timebase, (int)file->frameLength, p, file->noise[k],
                                               (int)first, (int)last, list, &lost, rejects,
                                               file->timeLimits);
    else
        DetectSpikesInSweepWithLimits(raw, (int)samples, file->scale[k], file->shift[k], file->timebase,
                                      (int)file->frameLength, p, file->noise[k], (int)first, (int)last,
                                      list, &lost, file->timeLimits);
    return lost;
}

// The chosen epoch's span in the sweep, or else the onset's epoch, in ms of
// the sweep; NaN when neither lies in it.
static void StimulusSpan(const FileAnalysis *file, int k, unsigned sweep, int epoch, double *firstMs,
                         double *lastMs)
{
    *firstMs = *lastMs = NAN;
    unsigned first = 0, last = 0;
    if (epoch < 0)
        return;
    int known = CountspikeChosenEpoch(file->params) >= 0
                    ? AbfGetEpochLimitsForDac(&file->header, file->channels[k], file->dac, sweep, epoch,
                                              &first, &last, nullptr)
                    : AbfGetEpochLimits(&file->header, file->onsetChannel, sweep, epoch, &first, &last,
                                        nullptr);
    if (!known)
        return;
    *firstMs = SampleTime(file->timebase, (int)file->frameLength, (int)first);
    *lastMs = SampleTime(file->timebase, (int)file->frameLength, (int)last);
}

// What the sweep adds to the file's facts.
static void AddSweepFacts(const FileAnalysis *file, const SweepResult *result)
{
    AnalysisFileFacts *facts = file->facts;
    if (!facts)
        return;
    int missing = 0;
    for (int k = 0; k < file->channelCount; ++k) {
        missing |= result->epochMissing[k];
        if (file->explain && result->channelRead[k])
            RejectTotalsAdd(&facts->rejects[k], &result->rejects[k]);
    }
    facts->epochMissingSweeps += (unsigned)missing;
}

// The bytes the events reduce a channel's sweep to; 0 when they reduce nothing.
static size_t ReducedBytes(const FileAnalysis *file)
{
    const AnalysisEvents *events = file->events->events;
    return events->reduceSweep ? events->reducedBytes : 0;
}

// Lets the events reduce each read channel of the sweep, on the thread that
// read and searched it, into reduced (ReducedBytes per listed channel).
static void ReduceSearchedChannels(const FileAnalysis *file, const SweepInput *input,
                                   const SpikeRejections *rejects, unsigned char *reduced)
{
    const AnalysisEvents *events = file->events->events;
    if (!events->reduceSweep || !reduced)
        return;
    for (int k = 0; k < file->channelCount; ++k) {
        if (!input->read[k])
            continue;
        AnalysedSweep o = {};
        o.dataFile = file->dataFile;
        o.params = file->params;
        o.sweep = (int)input->sweep;
        o.channel = file->channels[k];
        o.startSeconds = input->startMs / 1000.0;
        o.read = 1;
        o.samples = input->samples[k];
        o.sampleCount = (int)input->count[k];
        o.scale = file->scale[k];
        o.shift = file->shift[k];
        o.timebase = file->timebase;
        o.timebaseCount = (int)file->frameLength;
        o.noiseLevel = file->noise[k];
        o.onsetSample = file->onsetSample;
        o.header = &file->header;
        o.stimulusDac = file->dac;
        o.rejected = file->explain ? &rejects[k] : nullptr;
        events->reduceSweep(events->context, &o, reduced + (size_t)k * events->reducedBytes);
    }
}

// Tells of each listed channel's sweep while its samples, and what the
// events reduced of them, are still there.
static void TellSweeps(FileAnalysis *file, const SweepInput *input, const unsigned char *reduced,
                       const SweepResult *result)
{
    AddSweepFacts(file, result);
    if (!file->events->events->sweep)
        return;
    int samples = file->events->events->sweepSamples;
    for (int k = 0; k < file->channelCount; ++k) {
        const SpikeList *list = &result->spikes[k];
        int read = result->channelRead[k];
        AnalysedSweep o = {file->dataFile, file->params, (int)result->sweep, file->channels[k],
                           file->outputs.channels[k].name, file->unit[k], result->startSeconds,
                           result->stimulusLevel, read, result->latencyOriginMs[k], list->latencies,
                           list->amplitudes, read ? list->count : 0,
                           read && samples ? input->samples[k] : nullptr, read ? (int)input->count[k] : 0,
                           file->scale[k], file->shift[k], file->timebase, file->noise[k],
                           file->onsetSample, &file->header, file->dac, nullptr};
        o.rejected = file->explain && read ? &result->rejects[k] : nullptr;
        o.stimulusEpoch = result->stimulusEpoch;
        StimulusSpan(file, k, result->sweep, result->stimulusEpoch, &o.stimulusFirstMs,
                     &o.stimulusLastMs);
        if (std::isnan(o.stimulusFirstMs))
            o.stimulusEpoch = -1; // chosen, but not in this sweep
        o.stimulusUnit = file->dacUnit;
        o.unitRecorded = AbfHasAbfSections(&file->header);
        o.timebaseCount = (int)file->frameLength;
        o.reduced = read && reduced && ReducedBytes(file) ? reduced + (size_t)k * ReducedBytes(file) : nullptr;
        TellSweep(file->events, &o);
    }
}

static void WriteSweepRows(FileAnalysis *file, const SweepResult *result)
{
    OutputSet *outputs = &file->outputs;
    OutputsBeginSweep(outputs, (int)result->sweep, result->startSeconds, result->stimulusLevel,
                      result->hasTag ? &result->tag : nullptr);
    for (int k = 0; k < file->channelCount; ++k)
        if (result->channelRead[k])
            OutputsWriteCount(outputs, k, result->spikes[k].count);
    for (int k = 0; k < file->channelCount; ++k) {
        OutputsWriteSpikeData(outputs, k, result->spikes[k].latencies, result->spikes[k].amplitudes,
                              result->spikes[k].count);
        OutputsSetLatencyOrigin(outputs, k, result->latencyOriginMs[k]);
    }
    OutputsEndSweep(outputs);
}

static void WriteSweepRowsOnWorker(void *context, int slot)
{
    FileAnalysis *file = static_cast<FileAnalysis *>(context);
    WriteSweepRows(file, &file->results[slot]);
    if (OutputsFailed(&file->outputs))
        file->rowsFailed = 1;
}

// Reads the sweep input->sweep through the handle fileNumber (with its
// header): its start and every listed channel. The channels are searched
// where the read put them, on the same processor.
static void ReadSweepFrom(const FileAnalysis *file, int fileNumber, const AbfHeader *header, SweepInput *input)
{
    unsigned sweep = input->sweep;
    if (!AbfGetSweepStartTime(fileNumber, header, file->startChannel, sweep, &input->startMs, nullptr))
        input->startMs = 0.0;
    if (file->channelCount == 0)
        return;
    unsigned samples = 0;
    int error = 0;
    int all = AbfReadChannels(fileNumber, header, sweep, file->channels, file->channelCount,
                              input->samples, &samples, &error);
    for (int k = 0; k < file->channelCount; ++k) {
        input->read[k] = (unsigned char)all;
        input->count[k] = samples;
        input->error[k] = error;
    }
    if (all)
        return;
    // The read failed for the first channel; each further one tries the sweep
    // again, as it would on its own, so that one failed read loses no more.
    for (int k = 1; k < file->channelCount; ++k)
        input->read[k] = (unsigned char)AbfReadChannel(fileNumber, header, file->channels[k], sweep,
                                                       input->samples[k], &input->count[k], &input->error[k]);
}

// The sweep's start, tag and stimulus, and no spikes yet.
static void BeginSweepResult(FileAnalysis *file, const SweepInput *input, SweepResult *result)
{
    unsigned sweep = input->sweep;
    result->sweep = sweep;
    result->startSeconds = input->startMs / 1000.0;
    result->hasTag = sweep <= (unsigned)file->tagCount &&
                     TagAt(file, (int)sweep - 1, &result->tag, &file->tagsFailed);
    result->stimulusEpoch =
        CountspikeStimulusEpoch(&file->header, file->params, file->onsetChannel, file->onsetSample, sweep);
    result->stimulusLevel = StimulusLevel(file, sweep, result->stimulusEpoch);
    // A damaged epoch level (no number) is written as the level of a sweep
    // without an epoch.
    if (!std::isfinite(result->stimulusLevel)) {
        result->stimulusLevel = 0.0f;
        file->damagedLevels++;
    }
}

// Shows what searching the sweep's channels met, channel by channel: a read
// error (the channel has no count), spikes that could not be stored (the
// sweep then has no rows: returns 0), else the progress. Main thread only.
static int ReportSearchedChannels(FileAnalysis *file, const SweepInput *input, const int *lost,
                                  const unsigned char *reduced, SweepResult *result)
{
    unsigned sweep = input->sweep;
    for (int k = 0; k < file->channelCount; ++k) {
        int channel = file->channels[k];
        result->channelRead[k] = 0;
        if (!input->read[k]) {
            SetWarningDetail(file->events, input->error[k]);
            TellWarning(file->events, "Error reading episode %d from channel %d\n", (int)sweep, channel);
            SetWarningDetail(file->events, 0);
            continue;
        }
        if (lost[k] > 0) {
            TellWarning(file->events, "Could not allocate memory for the spikes of episode %d, channel %d\n",
                                (int)sweep, channel);
            return 0;
        }
        result->channelRead[k] = 1;
        TellProgress(file->events, file->progress, (int)sweep, AbfSweepCount(&file->header),
                     "Episode %3d, Electrode %3d, Total Spikes %5d", (int)sweep, channel,
                     result->spikes[k].count);
    }
    TellSweeps(file, input, reduced, result);
    return 1;
}

// Reads and searches the sweep on this thread. Returns 0 when spikes could
// not be stored; the sweep then has no rows.
static int AnalyseSweepHere(FileAnalysis *file, unsigned sweep, SweepResult *result)
{
    SweepInput *input = &file->input;
    input->sweep = sweep;
    ReadSweepFrom(file, file->fileNumber, &file->header, input);
    BeginSweepResult(file, input, result);
    int lost[ABF_MAX_CHANNELS] = {};
    for (int k = 0; k < file->channelCount; ++k) {
        result->spikes[k].count = 0;
        result->latencyOriginMs[k] = 0.0;
        result->epochMissing[k] = 0;
        SpikeRejectionsClear(&result->rejects[k]);
        if (input->read[k])
            lost[k] = SearchChannel(file, k, sweep, input->samples[k], input->count[k], &result->spikes[k],
                                    &result->rejects[k], &result->latencyOriginMs[k],
                                    &result->epochMissing[k]);
    }
    ReduceSearchedChannels(file, input, result->rejects, file->inputReduced);
    return ReportSearchedChannels(file, input, lost, file->inputReduced, result);
}

// ---- sweeps searched by the row writer ------------------------------------------

static void SearchSharedSweep(void *context, int taker, uint64_t sweep)
{
    FileAnalysis *file = static_cast<FileAnalysis *>(context);
    const ShareTaker *mine = &file->takers[taker];
    SharedSweep *shared = &file->shared[sweep % SHARE_AHEAD];
    SweepInput *input = &shared->input;
    input->sweep = (unsigned)sweep;
    size_t channelSamples = (size_t)file->frameLength + 1;
    for (int k = 0; k < file->channelCount; ++k)
        input->samples[k] = mine->storage + (size_t)k * channelSamples;
    ReadSweepFrom(file, mine->fileNumber, &mine->header, input);
    for (int k = 0; k < file->channelCount; ++k) {
        shared->spikes[k].count = 0;
        shared->lost[k] = 0;
        shared->originMs[k] = 0.0;
        shared->epochMissing[k] = 0;
        SpikeRejectionsClear(&shared->rejects[k]);
        if (input->read[k])
            shared->lost[k] = SearchChannel(file, k, input->sweep, input->samples[k], input->count[k],
                                            &shared->spikes[k], &shared->rejects[k],
                                            &shared->originMs[k], &shared->epochMissing[k]);
    }
    ReduceSearchedChannels(file, input, shared->rejects, shared->reduced);
}

// Takes the sweep the row writer has searched: its spike lists change places
// with the result's, so neither is copied.
static int TakeSharedSweep(FileAnalysis *file, unsigned sweep, SweepResult *result)
{
    SharedSweep *shared = &file->shared[sweep % SHARE_AHEAD];
    BeginSweepResult(file, &shared->input, result);
    for (int k = 0; k < file->channelCount; ++k) {
        SpikeList mine = result->spikes[k];
        result->spikes[k] = shared->spikes[k];
        shared->spikes[k] = mine;
        // Lists of one step at most go back to the writer's slot, so that a
        // dense stretch of the recording leaves none of them at its largest.
        if (shared->spikes[k].capacity > SPIKE_LIST_STEP)
            SpikeListFree(&shared->spikes[k]);
        SpikeRejections rejects = result->rejects[k];
        result->rejects[k] = shared->rejects[k];
        shared->rejects[k] = rejects;
        result->latencyOriginMs[k] = shared->originMs[k];
        result->epochMissing[k] = shared->epochMissing[k];
    }
    return ReportSearchedChannels(file, &shared->input, shared->lost, shared->reduced, result);
}

// The second handle must see the same header and cut the same sweeps,
// starting at the same times, as the first: a data file replaced between the
// two opens, or a part of its tables that one open could not read, would
// otherwise change the shared sweeps alone.
static int SameSweeps(const FileAnalysis *file, const ShareTaker *taker, unsigned frameLength,
                      unsigned sweeps)
{
    if (frameLength != file->frameLength || sweeps != file->sweepCount ||
        memcmp(file->header.bytes, taker->header.bytes, sizeof file->header.bytes) != 0)
        return 0;
    for (unsigned sweep = 1; sweep <= file->lastSweep; ++sweep) {
        unsigned length[2] = {};
        double startMs[2] = {};
        int known[2] = {AbfGetSweepLength(file->fileNumber, sweep, &length[0], nullptr) &&
                            AbfGetSweepStartTime(file->fileNumber, &file->header, file->startChannel, sweep,
                                                 &startMs[0], nullptr),
                        AbfGetSweepLength(taker->fileNumber, sweep, &length[1], nullptr) &&
                            AbfGetSweepStartTime(taker->fileNumber, &taker->header, file->startChannel,
                                                 sweep, &startMs[1], nullptr)};
        if (known[0] != known[1] || length[0] != length[1] || startMs[0] != startMs[1])
            return 0;
    }
    return 1;
}

// Opens the data file again for the next taker, with the storage it reads
// into. Returns 0, with nothing left open, when the file does not open the
// same or the memory is not there.
static int AddShareTaker(FileAnalysis *file, const char *fileName)
{
    ShareTaker *taker = &file->takers[file->takerCount];
    int32_t frame = file->params->gapFreeFrameLength;
    unsigned frameLength = frame > 0 ? (unsigned)frame : 0, sweeps = 0;
    int error = 0;
    if (!AbfOpenForRead(fileName, &taker->fileNumber, 0, &taker->header, &frameLength, &sweeps, &error))
        return 0;
    size_t channelSamples = (size_t)file->frameLength + 1;
    taker->storage = SameSweeps(file, taker, frameLength, sweeps)
        ? (int16_t *)malloc(channelSamples * sizeof(int16_t) * (size_t)file->channelCount)
        : nullptr;
    if (!taker->storage) {
        AbfClose(taker->fileNumber, &error);
        return 0;
    }
    file->takerCount++;
    return 1;
}

// The row writer, and the helpers the recording pays back.
static int TakersWanted(const FileAnalysis *file)
{
    unsigned beyondLead = file->lastSweep > (unsigned)SHARE_LEAD ? file->lastSweep - SHARE_LEAD : 0;
    size_t sweepBytes = (size_t)file->frameLength * (size_t)file->channelCount * sizeof(int16_t);
    size_t helpers = sweepBytes >= SWEEP_BYTES_FOR_HELPERS ? beyondLead / SWEEPS_PER_HELPER : 0;
    if (sweepBytes > 0 && helpers > HELPER_STORAGE_MAX / sweepBytes)
        helpers = HELPER_STORAGE_MAX / sweepBytes;
    return helpers < (size_t)PF_SHARE_TAKERS_MAX ? 1 + (int)helpers : PF_SHARE_TAKERS_MAX;
}

// Room in each shared slot for what the events reduce of its sweep.
static int AllocateSharedReductions(FileAnalysis *file)
{
    size_t bytes = ReducedBytes(file) * (size_t)file->channelCount;
    for (SharedSweep &shared : file->shared)
        if (bytes > 0 && !(shared.reduced = (unsigned char *)malloc(bytes)))
            return 0;
    return 1;
}

// Lets the row writer, and helpers where the processors are there, search
// sweeps when the data file opens again the same and the memory is there;
// otherwise every sweep is searched here.
static void ShareSearches(FileAnalysis *file, const char *fileName)
{
    if (file->rowWriter == nullptr || file->lastSweep < 2 || file->channelCount == 0)
        return;
    // A taker reads every sweep it searches into the same storage, so a
    // sweep it searched no longer has its samples when it is told; what the
    // events reduce of them waits in the sweep's slot.
    if (file->events->events->sweepSamples || !AllocateSharedReductions(file))
        return;
    int takers = PfWorkerShareRoom(file->rowWriter, TakersWanted(file));
    while (file->takerCount < takers && AddShareTaker(file, fileName))
        continue;
    if (file->takerCount > 0)
        PfWorkerShare(file->rowWriter, SearchSharedSweep, file->lastSweep, SHARE_LEAD, SHARE_AHEAD,
                      file->takerCount);
}

static size_t SlotBytes(const SweepResult *result)
{
    size_t bytes = 0;
    for (const SpikeList &list : result->spikes)
        bytes += (size_t)list.capacity * 2 * sizeof(float);
    for (const SpikeRejections &list : result->rejects)
        bytes += (size_t)list.capacity * sizeof(RejectedCandidate);
    return bytes;
}

// Keeps the ring within SWEEP_RING_SPIKE_BYTES: when the slots hold more,
// the rows of every posted sweep are written first and the lists of every
// slot but the one just filled are given back.
static void BoundRingMemory(FileAnalysis *file, int filled, size_t filledBefore)
{
    file->ringBytes = file->ringBytes - filledBefore + SlotBytes(&file->results[filled]);
    if (file->ringBytes <= SWEEP_RING_SPIKE_BYTES)
        return;
    PfWorkerDrain(file->rowWriter);
    for (int slot = 0; slot < SWEEP_RING; ++slot)
        if (slot != filled) {
            for (SpikeList &list : file->results[slot].spikes)
                SpikeListFree(&list);
            for (SpikeRejections &list : file->results[slot].rejects)
                SpikeRejectionsFree(&list);
        }
    file->ringBytes = SlotBytes(&file->results[filled]);
}

// Reads and searches the sweep here, or takes it from the row writer, into result.
static int AnalyseSweepInto(FileAnalysis *file, unsigned sweep, SweepResult *result)
{
    if (PfWorkerTakeShared(file->rowWriter, sweep))
        return TakeSharedSweep(file, sweep, result);
    return AnalyseSweepHere(file, sweep, result);
}

static int AnalyseSweep(FileAnalysis *file, unsigned sweep)
{
    if (file->rowWriter == nullptr) {
        if (!AnalyseSweepInto(file, sweep, &file->results[0]) || file->tagsFailed)
            return 0;
        WriteSweepRows(file, &file->results[0]);
        return !OutputsFailed(&file->outputs);
    }
    int slot = PfWorkerAcquire(file->rowWriter);
    size_t before = SlotBytes(&file->results[slot]);
    if (!AnalyseSweepInto(file, sweep, &file->results[slot]) || file->tagsFailed)
        return 0;
    BoundRingMemory(file, slot, before);
    PfWorkerPost(file->rowWriter);
    return !file->rowsFailed;
}

// One buffer of frameLength + 1 samples per listed channel.
static int AllocateSweepInput(FileAnalysis *file)
{
    size_t channelSamples = (size_t)file->frameLength + 1;
    size_t buffers = file->channelCount > 0 ? (size_t)file->channelCount : 1;
    file->inputStorage = (int16_t *)malloc(channelSamples * sizeof(int16_t) * buffers);
    if (!file->inputStorage)
        return 0;
    if (ReducedBytes(file) > 0 && !(file->inputReduced = (unsigned char *)malloc(ReducedBytes(file) * buffers)))
        return 0;
    for (int k = 0; k < file->channelCount; ++k)
        file->input.samples[k] = file->inputStorage + (size_t)k * channelSamples;
    return 1;
}

// ---- the whole file -----------------------------------------------------------------

static int AnyEpochOn(const AbfHeader *header, int dac)
{
    for (int e = 0; e < ABF_EPOCH_COUNT; ++e)
        if (AbfEpochType(header, dac, e) != 0)
            return 1;
    return 0;
}

int CountspikeStimulusDac(const AbfHeader *header)
{
    if (!AbfWaveformEnable(header, 1))
        return 0;
    // A protocol may enable the second output's waveform and leave it empty
    // while the first one plays the steps: its levels would all read 0.
    if (!AnyEpochOn(header, 1) && AbfWaveformEnable(header, 0) && AnyEpochOn(header, 0))
        return 0;
    return 1;
}

static void PrepareSweeps(FileAnalysis *file)
{
    const SpikeParams *p = file->params;
    file->onsetSample = FirstSampleAtOrAfter(file->timebase, (int)file->frameLength, p->countOnsetMs);
    file->dac = CountspikeStimulusDac(&file->header);
    AbfGetText(&file->header, AbfOffDacChannelUnit(file->dac), ABF_CHANNEL_UNIT_LEN, file->dacUnit,
               sizeof file->dacUnit);
    file->onsetChannel = CountspikeSampledChannelOr(&file->header, file->dac);
    file->startChannel = CountspikeSampledChannelOr(&file->header, 0);
}

// Counted from an onset later than the last sample of the longest sweep (or
// frame), nothing can be counted: the note says so, where the outputs would
// only show zeros.
static void NoteOnsetPastTheSweeps(FileAnalysis *file)
{
    const SpikeParams *p = file->params;
    if (CountspikeChosenEpoch(p) >= 0 || file->frameLength == 0)
        return;
    double lastMs = file->timebase[file->frameLength - 1];
    if (p->countOnsetMs > lastMs)
        AddNote(file, "the counting onset of %g ms lies past the end of every %s (the last sample is at %.1f ms), "
                "so nothing is counted",
                p->countOnsetMs, AbfOperationMode(&file->header) == ABF_MODE_GAPFREE ? "frame" : "sweep", lastMs);
}

// The share of a gap-free recording that lies before the counting onset of
// its frames, in percent; -1 when there is none.
static double UncountedPercent(const FileAnalysis *file)
{
    if (AbfOperationMode(&file->header) != ABF_MODE_GAPFREE || file->onsetSample <= 0 ||
        file->lastSweep == 0)
        return -1;
    uint64_t uncounted = 0, total = 0;
    for (unsigned sweep = 1; sweep <= file->lastSweep; ++sweep) {
        unsigned samples = 0;
        if (!AbfGetSweepLength(file->fileNumber, sweep, &samples, nullptr))
            continue;
        samples /= (unsigned)AbfChannelCount(&file->header);
        total += samples;
        uncounted += samples < (unsigned)file->onsetSample ? samples : (unsigned)file->onsetSample;
    }
    return total > 0 ? 100.0 * (double)uncounted / (double)total : -1;
}

// What the file is, for its facts; the explanation of the misses starts here.
static void GatherFacts(FileAnalysis *file)
{
    const SpikeParams *p = file->params;
    const AnalysisEvents *events = file->events->events;
    file->explain = events && events->explainMisses;
    AnalysisFileFacts *facts = file->facts;
    if (!facts)
        return;
    facts->explained = file->explain;
    facts->sweepCount = file->sweepCount;
    facts->channelCount = file->channelCount;
    facts->unitsRecorded = AbfHasAbfSections(&file->header);
    for (int k = 0; k < file->channelCount; ++k) {
        facts->channels[k] = file->channels[k];
        TextCopy(facts->units[k], file->unit[k]);
    }
    facts->noiseSweepsPastEnd =
        p->detectionMethod == 'R' && ((int64_t)p->lastNoiseSweep > (int64_t)file->sweepCount ||
                                      (int64_t)p->firstNoiseSweep > (int64_t)file->sweepCount);
}

static int WorthARowWriter(const FileAnalysis *file)
{
    uint64_t samples = (uint64_t)file->lastSweep * file->frameLength * (uint64_t)file->channelCount;
    return gRowWriterForEveryFile || samples >= ROW_WRITER_MIN_SAMPLES;
}

static int AnalyseFile(const SpikeParams *params, const char *fileName, const char *outputFolder,
                       ProgressInfo *progress, FileEvents *events, OutputsMemory *memory,
                       AnalysisFileEnd *end)
{
    if (!outputFolder)
        outputFolder = "";
    FileAnalysis *file = NewFileAnalysis(params, fileName, progress, events);
    if (file) {
        file->facts = end->facts;
        file->end = end;
        file->outputs.memory = memory;
    }
    if (!file) {
        printf("Could not allocate memory for sweeps\n");
        return 0;
    }
    if (!OpenDataFile(file, fileName))
        return StopFileAnalysis(file);
    AbfShortfall shortfall;
    NoteWhatIsMissing(file, &shortfall);
    // The analysis ends with the first sweep not wholly in the file (its box
    // and its row without counts): the sweeps past it get no rows and no
    // work, so that a damaged header claiming millions costs what the file
    // holds, not what it claims. The note says which sweeps have no counts.
    file->lastSweep = shortfall.firstCutSweep > 0 ? shortfall.firstCutSweep : file->sweepCount;
    if (!ReadTags(file, &shortfall))
        return StopFileAnalysis(file);
    if (!AllocateSweepStorage(file))
        return StopForMemory(file);
    PrepareSweeps(file);
    NoteOnsetPastTheSweeps(file);
    file->timeLimits = DetectNewTimeLimits(file->timebase, (int)file->frameLength, file->params);
    double uncounted = UncountedPercent(file);
    end->hasUncountedShare = uncounted >= 0;
    end->uncountedPercent = end->hasUncountedShare ? uncounted : 0;
    BuildChannelList(file);
    GatherFacts(file);
    if (!OpenOutputs(file, fileName, outputFolder))
        return StopFileAnalysis(file);
    if (params->detectionMethod == 'R' && !EstimateNoiseLevels(file))
        return StopFileAnalysis(file);
    if (!AllocateSweepInput(file))
        return StopForMemory(file);
    file->rowWriter = WorthARowWriter(file) ? PfWorkerStart(SWEEP_RING, WriteSweepRowsOnWorker, file) : nullptr;
    ShareSearches(file, fileName);
    for (unsigned sweep = 1; sweep <= file->lastSweep; ++sweep) {
        if (!AnalyseSweep(file, sweep))
            return StopFileAnalysis(file);
    }
    PfWorkerStop(file->rowWriter);
    file->rowWriter = nullptr;
    if (file->damagedLevels > 0)
        AddNote(file, "the stimulus level of %d sweeps is no number in the header; written as 0",
                file->damagedLevels);
    OutputTagSource tags = {file->tagCount, ReadTagForOutputs, file};
    if (!OutputsFinish(&file->outputs, &tags, progress) || file->tagsFailed)
        return StopFileAnalysis(file);
    return ReleaseFileAnalysis(file);
}

int Countspike(const SpikeParams *params, const char *fileName, const char *outputFolder,
               ProgressInfo *progress, const AnalysisEvents *events, OutputsMemory *memory)
{
    FileEvents told;
    FileEventsInit(&told, events, fileName);
    AnalysisFileEnd end{};
    end.dataFile = fileName;
    end.onsetMs = params->countOnsetMs;
    // Only a front end that is told of the file's end learns its facts.
    end.facts = events && events->fileEnd ? (AnalysisFileFacts *)calloc(1, sizeof *end.facts) : nullptr;
    end.analysed = AnalyseFile(params, fileName, outputFolder, progress, &told, memory, &end);
    if (end.facts)
        NoteFileFacts(params, end.facts, &end);
    TellFileEnd(&told, &end);
    free(end.facts);
    return end.analysed;
}
