#include "analysis/outputs.h"

#include "platform/text.h"
#include "platform/ui.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static void ShowWarning(const OutputSet *set, const char *format, const char *name)
{
    char text[OUTPUT_PATH_MAX + 64];
    TextFormat(text, sizeof text, format, name);
    TellWarningText(set->events, text);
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

static void ShowWarning2(const OutputSet *set, const char *format, const char *first, const char *second)
{
    char text[3 * OUTPUT_PATH_MAX + 128];
    TextFormat(text, sizeof text, format, first, second);
    TellWarningText(set->events, text);
}

int OutputsProtectInputs(OutputsInputs *inputs, const char *const *names, int count)
{
    return OutputsProtectInputIds(inputs, nullptr, 0, names, count);
}

int OutputsProtectInputIds(OutputsInputs *inputs, const PfFileId *ids, int idCount,
                           const char *const *names, int count)
{
    OutputsInputsFree(inputs);
    size_t slots = (size_t)idCount + (size_t)count;
    inputs->ids = static_cast<PfFileId *>(malloc(sizeof(PfFileId) * (slots > 0 ? slots : 1)));
    if (!inputs->ids)
        return 0;
    for (int i = 0; i < idCount; ++i)
        inputs->ids[inputs->count++] = ids[i];
    for (int i = 0; i < count; ++i)
        if (names[i] && PfGetFileId(names[i], &inputs->ids[inputs->count]))
            inputs->count++;
    return 1;
}

void OutputsInputsFree(OutputsInputs *inputs)
{
    free(inputs->ids);
    *inputs = OutputsInputs{};
}

static int SameId(const PfFileId &a, const PfFileId &b);

int OutputsNamesInput(const OutputsInputs *inputs, const char *name)
{
    PfFileId id;
    if (!inputs || inputs->count == 0 || !PfGetFileId(name, &id))
        return 0;
    for (int i = 0; i < inputs->count; ++i)
        if (SameId(inputs->ids[i], id))
            return 1;
    return 0;
}

// 1 when name is, or leads to, one of the run's inputs.
static int IsInput(const OutputSet *set, const char *name)
{
    return OutputsNamesInput(set->memory ? set->memory->inputs : nullptr, name);
}

// One output a data file is to write: where it goes, its letters, and
// whether its name under the rule of the outputs was free when looked up.
struct PlannedOutput {
    OutputFile *file;
    char letter;
    char channelLetter;
    int nameFree;
};

static int OpenOne(OutputSet *set, const PlannedOutput *planned)
{
    OutputFile *file = planned->file;
    // Outputs are created new; one that named the data file itself (a
    // recording kept with the extension "prn") would destroy the recording.
    // A name where nothing stood names neither it nor another input, and is
    // not looked up again.
    char name[OUTPUT_PATH_MAX];
    int named = OutputFileName(name, sizeof name, set->prnName, set->useNewRule, planned->letter,
                               planned->channelLetter);
    int taken = named && !planned->nameFree;
    if (taken && PfSameFile(name, set->dataName)) {
        TextCopy(set->failedName, name);
        ShowWarning(set, "Error! Could not open the file %s", name);
        return 0;
    }
    if (taken && IsInput(set, name)) {
        TextCopy(set->failedName, name);
        ShowWarning(set, "Error! Could not open the file %s: it is a file this run reads", name);
        return 0;
    }
    if (!named)
        TextCopy(name, set->prnName);  // too long to name: the box shows what it could
    int created = named && (taken ? OutputFileCreateStaged(file, name, nullptr)
                                  : OutputFileCreateStagedAtFreeName(file, name, nullptr));
    if (!created) {
        TextCopy(file->name, name);
        TextCopy(set->failedName, name);
        ShowWarning(set, "Error! Could not open the file %s", name);
        return 0;
    }
    if (WantsOutputDigests(set->events))
        OutputFileHash(file);
    return 1;
}

// ---- the outputs of one run ------------------------------------------------

void OutputsMemoryFree(OutputsMemory *memory)
{
    free(memory->outputs);
    for (int i = 0; i < memory->dataCount; ++i)
        free(memory->dataFiles[i].name);
    free(memory->dataFiles);
    *memory = OutputsMemory{};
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

static int SameId(const PfFileId &a, const PfFileId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Remembers the committed outputs of set for the rest of the run. Without
// memory for it, later collisions with these outputs go unnoticed; the
// outputs themselves are sound.
static void RememberOutputs(const OutputSet *set, OutputFile *const *files, int count)
{
    OutputsMemory *run = set->memory;
    if (!run || !Grow(&run->dataFiles, run->dataCount, &run->dataCapacity))
        return;
    OutputsMemoryDataFile *data = &run->dataFiles[run->dataCount];
    data->name = strdup(set->dataName);
    if (!data->name)
        return;
    if (!PfGetFileId(set->dataName, &data->id))
        data->id = PfFileId{0, 0};
    for (int i = 0; i < count; ++i) {
        PfFileId id;
        if (!files[i]->replacement.target[0] || !PfGetFileId(files[i]->replacement.target, &id) ||
            !Grow(&run->outputs, run->outputCount, &run->outputCapacity))
            continue;
        run->outputs[run->outputCount++] = OutputsMemoryOutput{id, run->dataCount};
    }
    run->dataCount++;
}

int OutputsRunEntryCount(const OutputsMemory *run) { return run->dataCount; }

int OutputsGetRunEntry(const OutputsMemory *run, int index, OutputsRunEntry *entry)
{
    if (index < 0 || index >= run->dataCount)
        return 0;
    entry->data = run->dataFiles[index].id;
    TextCopy(entry->dataName, run->dataFiles[index].name);
    entry->outputCount = 0;
    for (int i = 0; i < run->outputCount && entry->outputCount < OUTPUT_FILES_MAX; ++i)
        if (run->outputs[i].dataFile == index)
            entry->outputs[entry->outputCount++] = run->outputs[i].output;
    return 1;
}

size_t OutputsRunEntrySize(const OutputsRunEntry *entry)
{
    return offsetof(OutputsRunEntry, dataName) + strnlen(entry->dataName, sizeof entry->dataName) + 1;
}

int OutputsAddRunEntry(OutputsMemory *run, const OutputsRunEntry *entry)
{
    if (entry->outputCount < 0 || entry->outputCount > OUTPUT_FILES_MAX ||
        !Grow(&run->dataFiles, run->dataCount, &run->dataCapacity))
        return 0;
    char *name = strndup(entry->dataName, sizeof entry->dataName - 1);
    if (!name)
        return 0;
    for (int i = 0; i < entry->outputCount; ++i) {
        if (!Grow(&run->outputs, run->outputCount, &run->outputCapacity)) {
            free(name);
            return 0;
        }
        run->outputs[run->outputCount++] = OutputsMemoryOutput{entry->outputs[i], run->dataCount};
    }
    OutputsMemoryDataFile *data = &run->dataFiles[run->dataCount++];
    data->id = entry->data;
    data->name = name;
    return 1;
}

// The outputs the parameters ask for, in the order they are opened.
static int PlanOutputs(OutputSet *set, PlannedOutput *plan)
{
    const SpikeParams *p = set->params;
    int count = 0;
    if (Yes(p->rawDataOutput))
        plan[count++] = {&set->u, 'U', 0, 0};
    if (set->gapFree)
        plan[count++] = {&set->b, 'B', 0, 0};
    if (Yes(p->tagfileOutput))
        plan[count++] = {&set->m, 'M', 0, 0};
    if (Yes(p->summaryOutput))
        plan[count++] = {&set->v, 'V', 0, 0};
    if (Yes(p->doFrequencies))
        plan[count++] = {&set->k, 'K', 0, 0};
    for (int k = 0; Yes(p->doRasters) && k < set->channelCount; ++k)
        plan[count++] = {&set->l[k], 'L', ChannelLetter(set, k), 0};
    if (Yes(p->ratemeterOutput))
        plan[count++] = {&set->n, 'N', 0, 0};
    for (int k = 0; Yes(p->channelOutputs) && k < set->channelCount; ++k)
        plan[count++] = {&set->x[k], 'X', ChannelLetter(set, k), 0};
    return count;
}

// The letters of the outputs PlanOutputs may plan: one file each, and one
// per channel.
static const char SINGLE_LETTERS[] = "UBMVKN";
static const char CHANNEL_LETTERS[] = "LX";

void OutputsEachPossibleName(const char *prnName, void (*each)(void *context, const char *name),
                             void *context)
{
    auto add = [&](char letter, char channelLetter) {
        for (int newRule = 0; newRule <= 1; ++newRule) {
            char name[OUTPUT_PATH_MAX];
            if (OutputFileName(name, sizeof name, prnName, newRule, letter, channelLetter))
                each(context, name);
        }
    };
    for (const char *letter = SINGLE_LETTERS; *letter; ++letter)
        add(*letter, 0);
    for (const char *letter = CHANNEL_LETTERS; *letter; ++letter) {
        add(*letter, 0);
        for (int channel = 0; channel < OUTPUT_CHANNELS_MAX; ++channel)
            add(*letter, (char)('A' + channel));
    }
}

// The first planned output, under the rule set->useNewRule, that another
// data file of this run wrote: its name into name and that data file's index,
// or -1 when there is none.
// Looks up each planned output's name under the rule set->useNewRule, once
// for every check before it is created.
static void LookUpNames(const OutputSet *set, PlannedOutput *plan, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[OUTPUT_PATH_MAX];
        plan[i].nameFree = OutputFileName(name, sizeof name, set->prnName, set->useNewRule, plan[i].letter,
                                          plan[i].channelLetter) &&
                           PfNameIsFree(name);
    }
}

static int FindCollision(const OutputSet *set, const PlannedOutput *plan, int count, char *name,
                         size_t cap)
{
    const OutputsMemory *run = set->memory;
    if (!run || run->outputCount == 0)
        return -1;
    PfFileId data = {0, 0};
    int dataKnown = PfGetFileId(set->dataName, &data);
    for (int i = 0; i < count; ++i) {
        PfFileId id;
        if (plan[i].nameFree ||
            !OutputFileName(name, cap, set->prnName, set->useNewRule, plan[i].letter,
                            plan[i].channelLetter) ||
            !PfGetFileId(name, &id))
            continue;
        // Newest first: an identity that the system gave out again belongs
        // to the later file.
        for (int j = run->outputCount - 1; j >= 0; --j) {
            const OutputsMemoryOutput &o = run->outputs[j];
            // The same recording analysed again replaces its own outputs.
            if (SameId(o.output, id) && !(dataKnown && SameId(run->dataFiles[o.dataFile].id, data)))
                return o.dataFile;
        }
    }
    return -1;
}

// Settles the naming rule against the outputs of this run's earlier data
// files. Returns 0, after its box, when even the new rule collides.
static int AvoidRunCollisions(OutputSet *set, PlannedOutput *plan, int count)
{
    char name[OUTPUT_PATH_MAX];
    LookUpNames(set, plan, count);
    int earlier = FindCollision(set, plan, count, name, sizeof name);
    if (earlier >= 0 && !set->useNewRule) {
        ShowWarning2(set, "The outputs of %s would replace those of %s; they are named by the new "
                     "rule instead",
                     set->dataName, set->memory->dataFiles[earlier].name);
        set->useNewRule = 1;
        LookUpNames(set, plan, count);
        earlier = FindCollision(set, plan, count, name, sizeof name);
    }
    if (earlier < 0)
        return 1;
    TextCopy(set->failedName, name);
    ShowWarning2(set, "Error! Could not open the file %s: it holds the outputs of %s", name,
                 set->memory->dataFiles[earlier].name);
    return 0;
}

int OutputsOpen(OutputSet *set, const char *prnName)
{
    const SpikeParams *p = set->params;
    if (TextCopy(set->prnName, prnName) >= sizeof set->prnName) {
        // A cut name would put the outputs somewhere else.
        TextCopy(set->failedName, prnName);
        ShowWarning(set, "Error! Could not open the file %s", prnName);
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
        if (!OpenOne(set, &plan[i]))
            return 0;
    return 1;
}

// ---- the layouts, one header and one row writer for each letter -------------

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

// "%d" of the sweep, then the optional start time and stimulus columns.
static void WriteRowStart(OutputFile *file, const OutputSet *set)
{
    OutputInt(file, set->sweep, "\t");
    if (Yes(set->params->episodeTimes))
        OutputFixed(file, set->startSeconds, 2, "\t");
    if (Yes(set->params->stimuliOutput))
        OutputFixed(file, set->stimulusLevel, 0, "\t");
}

// The count as V, K and L show it: empty for no spikes.
static void WriteCountText(OutputFile *file, int count)
{
    if (count == 0)
        OutputWrite(file, "\t");
    else
        OutputInt(file, count, "\t");
}

// The counts of the channels read in this sweep, each as WriteCountText.
static void WriteCountTexts(OutputFile *file, const OutputSet *set)
{
    for (int k = 0; k < set->channelCount; ++k)
        if (set->row[k].counted)
            WriteCountText(file, set->row[k].count);
}

// Formats each channel's latencies once for the sweep in the two forms the
// rows use: with 2 decimals (U and X) and with 1 (K, L and the last spike of V).
static void FormatSharedTexts(OutputSet *set)
{
    for (int k = 0; k < set->channelCount; ++k) {
        const OutputRowChannel *c = &set->row[k];
        FixedTextListClear(&set->latencyTexts2[k]);
        FixedTextListClear(&set->latencyTexts1[k]);
        if (set->u.isOpen || set->x[k].isOpen)
            FixedTextListFormat(&set->latencyTexts2[k], c->latencies, c->spikes, 2);
        if (set->k.isOpen || set->l[k].isOpen)
            FixedTextListFormat(&set->latencyTexts1[k], c->latencies, c->spikes, 1);
    }
}

// Channel k's latencies, each followed by separator: the texts formatted for
// the sweep, or number by number when there was no memory for them.
static void WriteLatencies(OutputFile *f, const FixedTextList *texts, const OutputRowChannel *c,
                           int decimals, char separator)
{
    if (texts->ready) {
        OutputWriteSeparated(f, texts->text, texts->length, separator);
        return;
    }
    OutputFloats(f, c->latencies, c->spikes, decimals, separator);
}

// U: the counts of all channels, then each channel's latencies and amplitudes.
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

static void WriteRowU(OutputSet *set)
{
    OutputFile *f = &set->u;
    if (!f->isOpen)
        return;
    OutputInt(f, set->sweep, ",");
    for (int k = 0; k < set->channelCount; ++k)
        if (set->row[k].counted)
            OutputInt(f, set->row[k].count, ",");
    for (int k = 0; k < set->channelCount; ++k) {
        const OutputRowChannel *c = &set->row[k];
        WriteLatencies(f, &set->latencyTexts2[k], c, 2, ',');
        if (Yes(set->params->exportAmplitudes))
            OutputFloats(f, c->amplitudes, c->spikes, 1, ',');
    }
    OutputWrite(f, "\n");
}

// B (gap-free recordings): every spike's time from the start of the recording.
static void WriteHeaderB(OutputSet *set)
{
    OutputFormat(&set->b, "\"%s\"\n", set->path);
}

static void WriteRowB(OutputSet *set)
{
    OutputFile *f = &set->b;
    if (!f->isOpen)
        return;
    // Double precision: in single precision the hundredths are lost after
    // about 100 s of recording.
    double frameStartMs = static_cast<double>(set->frameLength) *
                          static_cast<double>(set->sampleIntervalUs) * (set->sweep - 1) / 1000.0;
    for (int k = 0; k < set->channelCount; ++k) {
        const OutputRowChannel *c = &set->row[k];
        for (int i = 0; i < c->spikes; ++i)
            OutputFixed(f, frameStartMs + c->originMs + static_cast<double>(c->latencies[i]), 2, "\n");
    }
}

// M: the sweep's start time, its tag and its stimulus.
static void WriteHeaderM(OutputSet *set)
{
    OutputFormat(&set->m, "\"%s\"\n", set->path);
    OutputWrite(&set->m, "\"epi or tag #\",\"episode time (sec)\",\"tag time (sec)\","
                         "\"tag comment\",\"stimulus\"\n");
}

static void WriteRowM(OutputSet *set)
{
    OutputFile *f = &set->m;
    if (!f->isOpen)
        return;
    OutputInt(f, set->sweep, ",");
    OutputFixed(f, set->startSeconds, 2, ",");
    if (set->hasTag) {
        OutputFixed(f, set->tag.seconds, 1, ",\"");
        OutputWrite(f, set->tag.comment);
        OutputWrite(f, "\",");
    } else {
        OutputWrite(f, ",,");
    }
    OutputFixed(f, set->stimulusLevel, 0, "\n");
}

// V: the counts, then the last spike and the last burst of each channel.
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

static void WriteRowV(OutputSet *set)
{
    OutputFile *f = &set->v;
    if (!f->isOpen)
        return;
    const SpikeParams *p = set->params;
    WriteRowStart(f, set);
    WriteCountTexts(f, set);
    for (int k = 0; Yes(p->lastSpikeInSummary) && k < set->channelCount; ++k) {
        const OutputRowChannel *c = &set->row[k];
        const FixedTextList *texts = &set->latencyTexts1[k];
        if (c->spikes > 0 && texts->ready)
            OutputWriteSeparated(f, texts->text + texts->lastStart, texts->length - texts->lastStart,
                                 '\t');
        else
            OutputFloat(f, c->spikes > 0 ? c->latencies[c->spikes - 1] : 0.0f, 1, '\t');
    }
    for (int k = 0; Yes(p->lastBurstInSummary) && k < set->channelCount; ++k) {
        const OutputRowChannel *c = &set->row[k];
        float burst = LastBurstMs(c->latencies, c->spikes, p->spikesPerBurst, p->burstWindowMs);
        // The N file's total duration follows the latest burst.
        if (burst > set->frequency.largestLastBurstMs)
            set->frequency.largestLastBurstMs = burst;
        OutputFixed(f, burst, 1, "\t");
    }
    OutputWrite(f, "\n");
}

// K: the counts, then each channel's frequency block; the fits follow at the end.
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

static void WriteRowK(OutputSet *set)
{
    OutputFile *f = &set->k;
    if (!f->isOpen)
        return;
    WriteRowStart(f, set);
    WriteCountTexts(f, set);
    for (int k = 0; k < set->channelCount; ++k)
        if (set->row[k].given)
            FrequencyWriteBlock(&set->frequency, f, set->params, set->row[k].latencies,
                                set->row[k].spikes, set->stimulusLevel, &set->latencyTexts1[k]);
    OutputWrite(f, "\n");
}

// L (one a channel): the latencies, and a line of vertical offsets for a raster plot.
static void WriteHeaderL(OutputSet *set, int k)
{
    OutputFile *f = &set->l[k];
    OutputFormat(f, "\"%s\"\t", set->path);
    OutputFormat(f, "\"%s\"\n\"Sweep #\"\t", set->channels[k].name);
    WriteOptionalTitles(f, set->params);
    OutputWrite(f, "\"Number of Spikes\"\t\"Latencies...., paired next lines vertical offsets "
                   "for raster plots\"\n");
}

static void WriteRowL(OutputSet *set, int k)
{
    OutputFile *f = &set->l[k];
    if (!f->isOpen)
        return;
    const SpikeParams *p = set->params;
    const OutputRowChannel *c = &set->row[k];
    WriteRowStart(f, set);
    if (c->counted)
        WriteCountText(f, c->count);
    if (!c->given)
        return;
    WriteLatencies(f, &set->latencyTexts1[k], c, 1, '\t');
    OutputWrite(f, "\n\t\t");
    if (Yes(p->episodeTimes))
        OutputWrite(f, "\t");
    if (Yes(p->stimuliOutput))
        OutputWrite(f, "\t");
    // One offset for every spike of the row, formatted once: a float's "%.1f"
    // text is at most 42 characters.
    float offset = static_cast<float>(set->sweep) * p->rasterOffset;
    char text[64];
    size_t length = OutputFixedText(text, sizeof text - 1, offset, 1);
    text[length++] = '\t';
    OutputWriteRepeated(f, text, length, c->spikes);
    OutputWrite(f, "\n");
}

// X (one a channel): the count and the latencies; each row ends where the next begins.
static void WriteHeaderX(OutputSet *set, int k)
{
    OutputFile *f = &set->x[k];
    OutputFormat(f, "\"%s\"\t", set->path);
    OutputFormat(f, "\"%s\"", set->channels[k].name);
    OutputWrite(f, "\n\"Sweep #\"\t\"Number of Spikes\"\t\"Latencies...\"");
}

static void WriteRowX(OutputSet *set, int k)
{
    OutputFile *f = &set->x[k];
    if (!f->isOpen)
        return;
    const OutputRowChannel *c = &set->row[k];
    if (c->counted) {
        OutputWrite(f, "\n");
        OutputInt(f, set->sweep, "\t");
        OutputInt(f, c->count, "\t");
    }
    WriteLatencies(f, &set->latencyTexts2[k], c, 2, '\t');
}

void OutputsWriteHeaders(OutputSet *set)
{
    if (set->u.isOpen)
        WriteHeaderU(set);
    if (set->b.isOpen)
        WriteHeaderB(set);
    if (set->m.isOpen)
        WriteHeaderM(set);
    if (set->v.isOpen)
        WriteHeaderV(set);
    if (set->k.isOpen)
        WriteHeaderK(set);
    for (int k = 0; k < set->channelCount; ++k) {
        if (set->l[k].isOpen)
            WriteHeaderL(set, k);
        if (set->x[k].isOpen)
            WriteHeaderX(set, k);
    }
}

// ---- the rows of one sweep -------------------------------------------------

static void RecordStartTime(OutputSet *set, double startSeconds)
{
    // The groups cannot be computed without every start time.
    if (!StartTimesAdd(&set->starts, startSeconds) && !set->n.error)
        set->n.error = PF_ERROR_NO_MEMORY;
}

void OutputsBeginSweep(OutputSet *set, int sweep, double startSeconds, float stimulusLevel,
                       const OutputTag *tag)
{
    set->sweep = sweep;
    set->startSeconds = startSeconds;
    set->stimulusLevel = stimulusLevel;
    set->hasTag = tag != nullptr;
    if (tag)
        set->tag = *tag;
    for (int k = 0; k < OUTPUT_CHANNELS_MAX; ++k)
        set->row[k] = OutputRowChannel{};
    if (set->n.isOpen && !set->starts.lost)
        RecordStartTime(set, startSeconds);
}

void OutputsWriteCount(OutputSet *set, int k, int count)
{
    if (k < 0 || k >= set->channelCount)
        return;
    set->row[k].counted = 1;
    set->row[k].count = count;
}

void OutputsWriteSpikeData(OutputSet *set, int k, const float *latencies,
                           const float *amplitudes, int count)
{
    if (k < 0 || k >= set->channelCount)
        return;
    OutputRowChannel *c = &set->row[k];
    c->given = 1;
    c->latencies = latencies;
    c->amplitudes = amplitudes;
    c->spikes = count > 0 ? count : 0;
}

void OutputsSetLatencyOrigin(OutputSet *set, int k, double originMs)
{
    if (k >= 0 && k < set->channelCount)
        set->row[k].originMs = originMs;
}

void OutputsEndSweep(OutputSet *set)
{
    FormatSharedTexts(set);
    WriteRowU(set);
    WriteRowB(set);
    WriteRowM(set);
    WriteRowV(set);
    WriteRowK(set);
    for (int k = 0; k < set->channelCount; ++k) {
        WriteRowL(set, k);
        WriteRowX(set, k);
    }
}

// ---- the ratemeter file ----------------------------------------------------

// The lowest sweep (1-based) that starts later than seconds, or 0 when none does.
static int FirstSweepAfter(OutputSet *set, double seconds)
{
    // Start times come from the data file and need not rise, so the search
    // runs over their running maximum: the first entry above seconds is the
    // first sweep above it. A file with many tags stays fast.
    int first = StartTimesFirstAfter(&set->starts, seconds);
    if (set->starts.lost && !set->n.error)
        set->n.error = PF_ERROR_GENERIC;
    return first;
}

static int ReadTagInMemory(void *context, int index, OutputTag *tag)
{
    *tag = static_cast<const OutputTag *>(context)[index];
    return 1;
}

OutputTagSource OutputTagsInMemory(const OutputTag *tags, int count)
{
    return OutputTagSource{tags ? count : 0, ReadTagInMemory, const_cast<OutputTag *>(tags)};
}

void OutputsWriteRatemeter(OutputSet *set, const OutputTagSource *tags)
{
    const SpikeParams *p = set->params;
    OutputFile *f = &set->n;
    int tagCount = tags ? tags->count : 0;
    OutputWrite(f, "\"total duration (ms)\",\"Autocorr. Bin width (ms)\","
                   "\"Ratemeter bin width (ms)\"\n");
    double burst = set->frequency.largestLastBurstMs;
    if (burst == 0)
        burst = 4000;
    int duration = static_cast<int>(burst * 0.8 * 2 / 1000 + 0.9) * 500;
    OutputFormat(f, "%d,                  10,                    50\n", duration);
    OutputWrite(f, "\"Number of Groups\"\n-1\n");
    OutputWrite(f, "\"GROUP\",\"First sweep #\",\"Last sweep #\"\n");

    OutputTag tag = {}, next = {};
    if (tagCount > 0 && !tags->read(tags->context, 0, &tag))
        return;
    double after = static_cast<double>(p->minutesAfterTag) * 60;
    double length = static_cast<double>(p->minutesPerGroup) * 60;
    // Without tags the control group is placed as if tag 1 were at 0 s.
    double end = after + (tagCount > 0 ? tag.seconds : 0.0);
    int first = FirstSweepAfter(set, end - length);
    int span = FirstSweepAfter(set, end) - first;
    OutputFormat(f, "\"%s\",%d,%d\n", "Control", first, first + span);

    for (int t = 0; t < tagCount; ++t) {
        OutputFormat(f, "\"%s\",", tag.comment);
        if (t + 1 < tagCount) {
            if (!tags->read(tags->context, t + 1, &next))
                return;
            first = FirstSweepAfter(set, after + next.seconds - length);
        } else {
            first = set->sweep - span;
        }
        OutputFormat(f, "%d,%d\n", first, first + span);
        tag = next;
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

// A commit that failed after its first rename: the outputs are all new (a
// second try made the rest), or wait for the next run to complete them.
static void SayOutputsPartlyCommitted(const OutputSet *set, int allPlaced)
{
    char text[OUTPUT_PATH_MAX + 160];
    TextFormat(text, sizeof text,
               allPlaced ? "The outputs of %s are all in place, but a step of putting them there "
                           "failed"
                         : "Only some outputs of %s are in place; the next run into their folder "
                           "completes them",
               set->dataName);
    TellWarningText(set->events, text);
}

// Renames every written output over its final name, all as one: a crash or
// a failed rename leaves every output of the data file old or every one new.
static int CommitAll(OutputSet *set)
{
    OutputFile *order[OUTPUT_FILES_MAX];
    OutputFile *staged[OUTPUT_FILES_MAX];
    int count = FilesInOpeningOrder(set, order);
    int stagedCount = 0;
    for (int i = 0; i < count; ++i)
        if (OutputFileIsStaged(order[i]))
            staged[stagedCount++] = order[i];
    int placed = 0;
    int ok = OutputFilesCommitAll(staged, stagedCount, &placed);
    for (int i = 0; i < placed; ++i)
        TellOutputCommitted(set->events, staged[i]);
    RememberOutputs(set, staged, placed);
    if (!ok && placed > 0)
        SayOutputsPartlyCommitted(set, placed == stagedCount);
    return ok;
}

int OutputsFinish(OutputSet *set, const OutputTagSource *tags, ProgressInfo *progress)
{
    OutputFile *order[OUTPUT_FILES_MAX];
    int count = FilesInOpeningOrder(set, order);
    for (int i = 0; i < count; ++i)
        OutputFileStartWriteback(order[i]);
    for (int k = 0; k < set->channelCount; ++k)
        OutputFileClose(&set->l[k]);
    if (set->k.isOpen) {
        FrequencyFitAndPlot(&set->frequency, &set->k, set->path, &set->graph, progress, set->events);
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
        OutputsWriteRatemeter(set, tags);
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
    StartTimesFree(&set->starts);
    for (int k = 0; k < OUTPUT_CHANNELS_MAX; ++k) {
        FixedTextListFree(&set->latencyTexts2[k]);
        FixedTextListFree(&set->latencyTexts1[k]);
    }

    // A file that could not be opened has had its box already.
    const OutputFile *failed = FirstFailed(set);
    if (failed && !set->failedName[0]) {
        TextCopy(set->failedName, failed->name);
        ShowWarning(set, "Error! Could not write the file %s", failed->name);
    }
    return set->failedName[0] ? 0 : 1;
}
