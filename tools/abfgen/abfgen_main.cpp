// abfgen: the command line over the recording generator.
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a command line into one AbfGenSpec, then has the generator check that description and
// write the recording from it. The arguments are read twice: the first pass applies the file kind
// and then the sampling sequence, the second applies the other options from left to right.
// Everything parsed lands in a single static Options object, and the description points into
// arrays held there, so that object has to stay in place until the write is done. Defaults that
// depend on several options, and the sweep count derived from a size in MiB, are settled after
// parsing and before the check. Parsers return 1 for success and 0 for refusal, and a refused
// value ends the run before a file is created.
static const unsigned MAX_TAGS = 256;
static const unsigned MAX_LISTED_SWEEPS = 4096;
static const unsigned MAX_OLDER_SYNCH = 4096;

static const char USAGE[] =
    "usage: abfgen [options] OUT.abf\n"
    "Writes an ABF 1.x or ABF 2 recording, or one of the two older kinds, made up from the\n"
    "options (reproducible by --seed).\n"
    "\n"
    "Format and layout:\n"
    "  --kind K               1 ABF (default); 2 older continuous kind (gap-free, or slots with\n"
    "                         --synch); 3 older episodic kind (epochs A..D); older kinds have\n"
    "                         version 5.3 unless --version says otherwise, 1..8 channels\n"
    "  --mbf                  older kinds: the float block in MBF instead of IEEE\n"
    "  --older-synch LIST     older kinds: synch entries COUNT:LENGTH_BYTES,... one a slot\n"
    "  --comment TEXT         file comment\n"
    "  --format F             with kind 1: 1 ABF 1.x (default), 2 ABF 2 (one sample interval,\n"
    "                         epochs of two DACs, the comment as a string)\n"
    "  --version V            file version: 1.3 or 1.5 (2048-byte header), 1.65, 1.83 (6144); default 1.83;\n"
    "                         ABF 2: 2.0 .. 2.9 (default 2.9)\n"
    "  --mode M               1 variable-length events, 2 fixed-length events, 3 gap-free,\n"
    "                         4 fixed-length without overlap check, 5 episodic (default)\n"
    "  --channels LIST        sampling sequence of physical channels, e.g. 0,2 (default 0)\n"
    "  --names LIST           channel names in sampling order (up to 10 characters)\n"
    "  --units LIST           units in sampling order; mV channels get a neuron, others the\n"
    "                         injected current, each with its default scaling\n"
    "  --scale LIST           channel scale factors (volts per unit) in sampling order\n"
    "  --offset LIST          channel offsets (user units) in sampling order\n"
    "  --adc-gain LIST        ADC gains in sampling order\n"
    "  --telegraph LIST       telegraph gains in sampling order (0 = telegraph off)\n"
    "  --adc-range V          ADC range in volts (10.24)\n"
    "  --adc-resolution N     ADC counts for the range (32768)\n"
    "  --interval-us F        interval between two multiplexed samples, us (50)\n"
    "  --second-interval-us F second sample interval of episodic sweeps (0 = none)\n"
    "  --second-start N       sample (all channels) where the second interval starts\n"
    "  --samples N            samples per channel in a sweep (gap-free: per written chunk) (10000)\n"
    "  --sweeps N             number of sweeps (gap-free: chunks) (10)\n"
    "  --size-mb N            as many sweeps as make N MiB of samples (overrides --sweeps)\n"
    "  --float                32-bit float samples (a format the analysis refuses)\n"
    "  --date N               start date as stored, e.g. 20260115, 991231, -1\n"
    "\n"
    "Sweep timing and synch array:\n"
    "  --inter-sweep-ms F     start-to-start time (0 = back to back; events: 1.5 sweeps)\n"
    "  --synch, --no-synch    write a synch array or not (default: every mode but 3)\n"
    "  --synch-unit-us F      us per synch time unit (0 = samples of all channels)\n"
    "  --sweep-list LIST      hand-given sweeps START:SAMPLES,... (START x = unavailable,\n"
    "                         SAMPLES 0 = --samples); gaps and overlaps as the starts say\n"
    "\n"
    "Stimulus (episodic):\n"
    "  --dac D                DAC whose epochs are written (0)\n"
    "  --active-dac D         the header's active DAC (default: --dac)\n"
    "  --epoch T:L:LI:D:DI    next epoch (A, B, ...): type (0 off, 1 step), level pA, level\n"
    "                         increment, duration (samples per channel), duration increment\n"
    "  --user-list P:TEXT     user list: P = 21+e level of epoch e, 31+e its duration\n"
    "  --other-epoch T:L:LI:D:DI  next epoch of the other DAC (ABF 2 only; not injected)\n"
    "\n"
    "Traces:\n"
    "  --trace KIND | CH=KIND neuron, stimulus, flat or ramp for all or one physical channel\n"
    "  --flat LEVEL           level of flat traces\n"
    "  --ramp FROM:TO         ramp of every sweep\n"
    "  --noise SD             noise of every channel in user units (default: neuron 0.2, else 0)\n"
    "  --current PA           injected current of files without stimulus (150)\n"
    "  --holding-current PA   current outside the epochs (0)\n"
    "  --rheobase PA          current at which the neuron starts to fire (50)\n"
    "  --rate-gain HZ         firing rate per pA above rheobase (0.1)\n"
    "  --jitter F             interval jitter as a fraction (0.1)\n"
    "  --seed N               seed of noise and jitter (1)\n"
    "\n"
    "Other:\n"
    "  --tag TIME:COMMENT     a tag at TIME synch units (repeatable)\n"
    "  --set OFF:TYPE:VALUE   poke a header value after building (TYPE b, s, i, f), for\n"
    "                         damaged-file fixtures (repeatable)\n"
    "  --spike-times FILE     write the true spike peak times (sweep, channel, sample, ms)\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 written, 1 the file could not be written, 2 a bad command line.\n";

// The tag, sweep and synch lists are stored here because gen holds bare pointers to them and
// copies nothing. An Options that was copied or moved would leave those pointers aimed at the old
// object.
struct Options {
    AbfGenSpec gen;
    AbfGenTag tags[MAX_TAGS];
    AbfGenSweep sweeps[MAX_LISTED_SWEEPS];
    AbfGenOlderSynchEntry olderSynch[MAX_OLDER_SYNCH];
    const char *output;
    const char *spikeTimes;
    // Zero means --size-mb was not given, in which case ApplySize leaves the sweep count alone.
    double sizeMb;
    int epochCount;
    int otherEpochCount;
    // Records that --synch or --no-synch was given. Without it main could not tell a chosen value
    // from the initial one, and would replace it with the default for the kind and mode.
    int synchSet;
    int versionSet;
};

// Returns 0, the parsers' failure value, so that a caller can report and fail in one expression.
static int Bad(const char *option, const char *value)
{
    std::fprintf(stderr, "abfgen: bad value for %s: '%s' (see abfgen --help)\n", option, value ? value : "");
    return 0;
}

// Accepts a number only when it fills the whole text, so "1.5x" and an empty text are refused.
// strtod also reads "inf" and "nan", so callers that need a finite value must test the range
// themselves. *out may be written even when the result is 0.
static int ParseDouble(const char *text, double *out)
{
    if (!text || !*text) {
        return 0;
    }
    char *end = nullptr;
    *out = std::strtod(text, &end);
    return end && *end == '\0';
}

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. ParseWhole, used for the
// plain number options, reads decimal digits instead.
static int ParseLong(const char *text, long long *out)
{
    if (!text || !*text) {
        return 0;
    }
    char *end = nullptr;
    *out = std::strtoll(text, &end, 0);
    return end && *end == '\0';
}

// Splits text at sep into pieces (in place). Returns the count, or -1 when
// there are more than max.
static int Split(char *text, char sep, char **pieces, int max)
{
    // Empty pieces are kept and counted: "a,,b" gives three pieces with an empty middle one, and
    // an empty text gives one empty piece. Callers that need content have to refuse empty pieces
    // themselves.
    int count = 0;
    char *p = text;
    for (;;) {
        // Tested before the store, so exactly max pieces fit and one more gives -1. By then the
        // text has already been cut at the earlier separators.
        if (count == max) {
            return -1;
        }
        pieces[count++] = p;
        char *next = std::strchr(p, sep);
        if (!next) {
            return count;
        }
        *next = '\0';
        p = next + 1;
    }
}

// A comma list of numbers into values (at most max). Returns the count or -1.
static int ParseNumberList(const char *text, double *values, int max)
{
    // Split writes terminators into its text, so it works on a copy and the argument stays whole
    // for the error message.
    char copy[512];
    if (TextCopy(copy, text) >= sizeof copy) {
        return -1;
    }
    // This array bounds max: a caller may not ask for more than ABFGEN_MAX_CHANNELS numbers.
    char *pieces[ABFGEN_MAX_CHANNELS];
    int count = Split(copy, ',', pieces, max);
    // A count of -1 from Split skips the loop and is passed on as the failure result. An empty
    // piece fails in ParseDouble, so "1,,2" is refused.
    for (int i = 0; i < count; ++i) {
        if (!ParseDouble(pieces[i], &values[i])) {
            return -1;
        }
    }
    return count;
}

static int ParseChannels(Options *o, const char *value)
{
    double numbers[ABFGEN_MAX_CHANNELS];
    int count = ParseNumberList(value, numbers, ABFGEN_MAX_CHANNELS);
    if (count < 1) {
        return 0;
    }
    o->gen.channelCount = count;
    for (int p = 0; p < ABFGEN_MAX_CHANNELS; ++p) {
        // The range is tested before the cast, which keeps the conversion to int defined, and the
        // negated form also refuses NaN. Comparing with the truncated value then turns away
        // fractions such as 1.5.
        if (p < count && !(numbers[p] >= 0 && numbers[p] <= 15 && numbers[p] == (int)numbers[p])) {
            return 0;
        }
        // Positions past the count get -1, so a stale entry cannot pass for a physical channel.
        o->gen.samplingSequence[p] = p < count ? (int)numbers[p] : -1;
    }
    return 1;
}

// Lists on the command line follow the sampling order, while gen.channels is indexed by physical
// number. With --channels 0,2 the second item of a list belongs to position 1 and so to channel 2.
// The position must be below channelCount, since later entries hold -1.
static int PhysicalAt(const Options *o, int position)
{
    return o->gen.samplingSequence[position];
}

static int ParseTextList(Options *o, const char *value, bool units)
{
    char copy[512];
    if (TextCopy(copy, value) >= sizeof copy) {
        return 0;
    }
    char *pieces[ABFGEN_MAX_CHANNELS];
    // The limit is the number of sampled channels, so a longer list is refused. A shorter one
    // leaves the remaining channels as they were.
    int count = Split(copy, ',', pieces, o->gen.channelCount);
    if (count < 0) {
        return 0;
    }
    for (int p = 0; p < count; ++p) {
        AbfGenChannel &c = o->gen.channels[PhysicalAt(o, p)];
        if (units) {
            // AbfGenSetChannel sets name, unit and default scaling together. The present name is
            // copied out and handed back, so a --names earlier on the line survives --units. The
            // scaling does not: --scale has to follow --units to take effect.
            char name[ABFGEN_NAME_SIZE + 1];
            TextCopy(name, c.name);
            AbfGenSetChannel(&o->gen, PhysicalAt(o, p), name, pieces[p]);
        } else {
            TextCopy(c.name, pieces[p]);
        }
    }
    return 1;
}

enum FloatField { FIELD_SCALE, FIELD_OFFSET, FIELD_ADC_GAIN, FIELD_TELEGRAPH };

static int ParseChannelFloats(Options *o, const char *value, FloatField field)
{
    double numbers[ABFGEN_MAX_CHANNELS];
    int count = ParseNumberList(value, numbers, o->gen.channelCount);
    if (count < 1) {
        return 0;
    }
    for (int p = 0; p < count; ++p) {
        AbfGenChannel &c = o->gen.channels[PhysicalAt(o, p)];
        float v = (float)numbers[p];
        switch (field) {
        case FIELD_SCALE: c.channelScale = v; break;
        case FIELD_OFFSET: c.channelOffset = v; break;
        case FIELD_ADC_GAIN: c.adcGain = v; break;
        case FIELD_TELEGRAPH:
            // Zero switches the telegraph off and stores a neutral gain of 1 instead of 0. For
            // "0,2" the first sampled channel is off with gain 1, and the second is on with gain
            // 2.
            c.telegraphEnabled = v != 0.0f;
            c.telegraphGain = v != 0.0f ? v : 1.0f;
            break;
        }
    }
    return 1;
}

// The index found is used directly as an AbfGenTraceKind, so the names must stay in the order of
// that enum. The custom trace has no name here because it needs a function or an array that a
// command line cannot supply.
static int TraceKind(const char *name)
{
    static const char *const names[] = {"neuron", "stimulus", "flat", "ramp"};
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(name, names[k]) == 0) {
            return k;
        }
    }
    return -1;
}

static int ParseTrace(Options *o, const char *value)
{
    const char *eq = std::strchr(value, '=');
    if (!eq) {
        int kind = TraceKind(value);
        // Without "CH=" the kind goes to all physical channels, sampled or not. Options apply in
        // order, so "--trace flat --trace 2=ramp" leaves channel 2 a ramp and the others flat. An
        // unknown name gives -1, which stops the loop before it changes a channel.
        for (int c = 0; c < ABFGEN_MAX_CHANNELS && kind >= 0; ++c) {
            o->gen.channels[c].trace = kind;
        }
        return kind >= 0;
    }
    char number[8];
    size_t length = (size_t)(eq - value);
    if (length == 0 || length >= sizeof number) {
        return 0;
    }
    std::memcpy(number, value, length);
    number[length] = '\0';
    long long channel;
    int kind = TraceKind(eq + 1);
    // Here the number is a physical channel, not a position in the sampling sequence as in the
    // list options.
    if (!ParseLong(number, &channel) || channel < 0 || channel > 15 || kind < 0) {
        return 0;
    }
    o->gen.channels[channel].trace = kind;
    return 1;
}

// T:L:LI:D:DI into one epoch.
static int ParseEpochFields(const char *value, AbfGenEpoch *e)
{
    char copy[128];
    char *pieces[5];
    double v[5];
    // Exactly five fields are needed: a sixth makes Split return -1, and a missing one gives a
    // smaller count.
    if (TextCopy(copy, value) >= sizeof copy || Split(copy, ':', pieces, 5) != 5) {
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        // The bounds keep the casts to 32-bit integers below defined, and the negated test also
        // refuses NaN. Type and durations lose any fraction, so a duration of 100.7 becomes 100,
        // while the levels keep theirs.
        if (!ParseDouble(pieces[i], &v[i]) || !(v[i] >= -2147483648.0 && v[i] < 2147483648.0)) {
            return 0;
        }
    }
    e->type = (int)v[0];
    e->firstLevel = (float)v[1];
    e->levelIncrement = (float)v[2];
    e->firstDuration = (int32_t)v[3];
    e->durationIncrement = (int32_t)v[4];
    return 1;
}

static int ParseEpoch(Options *o, const char *value)
{
    // The count is tested first, so the address of an epoch past the array is never formed. Each
    // accepted --epoch fills the next letter: the first is A, the second B.
    if (o->epochCount >= ABFGEN_MAX_EPOCHS || !ParseEpochFields(value, &o->gen.epochs[o->epochCount])) {
        return 0;
    }
    o->epochCount++;
    o->gen.waveformEnabled = 1;
    return 1;
}

// An epoch of the DAC that does not drive the neuron (ABF 2 files carry both).
static int ParseOtherEpoch(Options *o, const char *value)
{
    if (o->otherEpochCount >= ABFGEN_MAX_EPOCHS ||
        !ParseEpochFields(value, &o->gen.otherDacEpochs[o->otherEpochCount])) {
        return 0;
    }
    // waveformEnabled stays untouched, because these epochs do not drive the injected current.
    o->otherEpochCount++;
    return 1;
}

static int ParseUserList(Options *o, const char *value)
{
    // The split is at the first colon, so the list text itself may contain more of them.
    const char *colon = std::strchr(value, ':');
    long long parameter;
    char number[16];
    size_t length = colon ? (size_t)(colon - value) : 0;
    if (!colon || length == 0 || length >= sizeof number) {
        return 0;
    }
    std::memcpy(number, value, length);
    number[length] = '\0';
    if (!ParseLong(number, &parameter)) {
        return 0;
    }
    o->gen.userListEnabled = 1;
    // With the numbering in abfgen.h, 21 selects the level of the first epoch and 33 the duration
    // of the third.
    o->gen.userListParameter = (int)parameter;
    TextCopy(o->gen.userList, colon + 1);
    return 1;
}

static int ParseTag(Options *o, const char *value)
{
    const char *colon = std::strchr(value, ':');
    char number[24];
    // The comment is optional: without a colon the whole text is the time, and the tag gets an
    // empty comment.
    size_t length = colon ? (size_t)(colon - value) : std::strlen(value);
    long long time;
    if (o->gen.tagCount >= MAX_TAGS || length == 0 || length >= sizeof number) {
        return 0;
    }
    std::memcpy(number, value, length);
    number[length] = '\0';
    if (!ParseLong(number, &time)) {
        return 0;
    }
    // gen.tagCount serves as both the count and the next free slot. It moves on only once the time
    // has parsed, so a refused tag takes no slot.
    AbfGenTag &tag = o->tags[o->gen.tagCount++];
    tag.time = (int32_t)time;
    TextCopy(tag.comment, colon ? colon + 1 : "");
    tag.kind = 1;
    o->gen.tags = o->tags;
    return 1;
}

static int ParseSweepList(Options *o, const char *value)
{
    const char *p = value;
    unsigned count = 0;
    // The loop also stops when the array is full. Text is then left over at p, and the return
    // value below turns that into a refusal rather than a silently shortened list.
    while (*p && count < MAX_LISTED_SWEEPS) {
        // Each item is copied out on its own, so the whole list may be far longer than this
        // buffer.
        char item[48];
        const char *comma = std::strchr(p, ',');
        size_t length = comma ? (size_t)(comma - p) : std::strlen(p);
        if (length == 0 || length >= sizeof item) {
            return 0;
        }
        std::memcpy(item, p, length);
        item[length] = '\0';
        char *pieces[2];
        if (Split(item, ':', pieces, 2) != 2) {
            return 0;
        }
        long long start = 0;
        long long samples = 0;
        bool unavailable = std::strcmp(pieces[0], "x") == 0;
        // The bounds make the casts to uint32_t below exact. A start of 4294967295 is accepted and
        // equals ABFGEN_START_UNAVAILABLE, so it means the same as "x".
        if ((!unavailable && (!ParseLong(pieces[0], &start) || start < 0 || start > 0xFFFFFFFFll)) ||
            !ParseLong(pieces[1], &samples) || samples < 0 || samples > 0x7FFFFFFFll) {
            return 0;
        }
        o->sweeps[count].start = unavailable ? ABFGEN_START_UNAVAILABLE : (uint32_t)start;
        o->sweeps[count].samples = (uint32_t)samples;
        ++count;
        // After the last item p rests on the terminator, which ends the loop. A comma at the very
        // end gives the same state and is accepted, while an empty item between two commas fails
        // the length test.
        p = comma ? comma + 1 : p + length;
    }
    // Items are stored from index 0 each time, so a repeated --sweep-list replaces the earlier
    // one. Repeated --tag options, by contrast, add up.
    o->gen.sweepList = o->sweeps;
    o->gen.sweepListCount = count;
    return count > 0 && *p == '\0';
}

static int ParseOlderSynch(Options *o, const char *value)
{
    const char *p = value;
    unsigned count = 0;
    while (*p && count < MAX_OLDER_SYNCH) {
        char item[32];
        const char *comma = std::strchr(p, ',');
        size_t length = comma ? (size_t)(comma - p) : std::strlen(p);
        char *pieces[2];
        long long c = 0;
        long long l = 0;
        if (length == 0 || length >= sizeof item) {
            return 0;
        }
        std::memcpy(item, p, length);
        item[length] = '\0';
        // The bounds are those of int16_t, so both casts below are exact. Negative values are let
        // through on purpose, since a negative length marks an entry the reader drops.
        if (Split(item, ':', pieces, 2) != 2 || !ParseLong(pieces[0], &c) || !ParseLong(pieces[1], &l) ||
            c < -32768 || c > 32767 || l < -32768 || l > 32767) {
            return 0;
        }
        o->olderSynch[count].count = (int16_t)c;
        o->olderSynch[count].lengthBytes = (int16_t)l;
        ++count;
        p = comma ? comma + 1 : p + length;
    }
    o->gen.olderSynch = o->olderSynch;
    o->gen.olderSynchCount = count;
    // As in ParseSweepList, text left over after a full array makes the option fail.
    return count > 0 && *p == '\0';
}

static int ParseKind(Options *o, const char *value)
{
    long long kind;
    if (!ParseLong(value, &kind) || kind < ABFGEN_KIND_ABF || kind > ABFGEN_KIND_OLDER_EPISODIC) {
        return 0;
    }
    if (kind != ABFGEN_KIND_ABF) {
        AbfGenSetOlderKind(&o->gen, (int)kind);
    }
    return 1;
}

static int ParseComment(Options *o, const char *value)
{
    // A comment that does not fit with its terminator is refused instead of being shortened, so at
    // most 77 characters are accepted.
    return TextCopy(o->gen.comment, value) < sizeof o->gen.comment;
}

static int ParsePatch(Options *o, const char *value)
{
    char copy[64];
    char *pieces[3];
    long long offset;
    double number;
    // strchr also finds the terminator of "bsif", so the length test has to come before it, or an
    // empty type would pass. The offset limit is the size of the larger ABF 1.x header, whatever
    // header this recording will have. A valid value looks like "4:f:1.5".
    if (o->gen.patchCount >= ABFGEN_MAX_PATCHES || TextCopy(copy, value) >= sizeof copy ||
        Split(copy, ':', pieces, 3) != 3 || !ParseLong(pieces[0], &offset) || offset < 0 || offset >= 6144 ||
        std::strlen(pieces[1]) != 1 || !std::strchr("bsif", pieces[1][0]) || !ParseDouble(pieces[2], &number)) {
        return 0;
    }
    AbfGenPatch &patch = o->gen.patches[o->gen.patchCount++];
    patch.offset = (unsigned)offset;
    patch.type = pieces[1][0];
    patch.value = number;
    return 1;
}

static int SetAllChannels(Options *o, const char *option, const char *value)
{
    double v;
    if (std::strcmp(option, "--ramp") == 0) {
        char copy[64];
        char *pieces[2];
        double to;
        if (TextCopy(copy, value) >= sizeof copy || Split(copy, ':', pieces, 2) != 2 || !ParseDouble(pieces[0], &v) ||
            !ParseDouble(pieces[1], &to)) {
            return 0;
        }
        // All physical channels get the values, not just the sampled ones, so the order of this
        // option and the channel list does not matter.
        for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
            o->gen.channels[c].rampFrom = v;
            o->gen.channels[c].rampTo = to;
        }
        return 1;
    }
    if (!ParseDouble(value, &v)) {
        return 0;
    }
    for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
        // The caller passes --flat, --ramp or --noise, and the ramp has returned above, so the
        // other branch is --noise. Another option sent here would end up in noiseSd.
        if (std::strcmp(option, "--flat") == 0) {
            o->gen.channels[c].flatLevel = v;
        } else {
            o->gen.channels[c].noiseSd = v;
        }
    }
    return 1;
}

// Options that take a plain number into a description field: one row each,
// with the field's kind and the values it takes. Integers are read as
// integers, so that every bit of a large seed arrives.
enum NumberKind { NUMBER_FLOAT, NUMBER_DOUBLE, NUMBER_INT, NUMBER_INT32, NUMBER_UINT32, NUMBER_UINT64 };

struct NumberOption {
    const char *name;
    // Counted from the start of Options rather than of gen, so that a row can also reach sizeMb,
    // which lies outside the description.
    size_t offset;             // of the field in Options
    // Must match the real type of the field. StoreNumber writes through a cast on the strength of
    // this value, and a wider kind would overwrite the neighbouring field.
    NumberKind kind;
    double low, high;          // accepted range (integers: whole numbers within it)
    int exclusiveLow;          // 1: low itself is refused
};

#define GEN_FIELD(member) (offsetof(Options, gen) + offsetof(AbfGenSpec, member))
constexpr double ANY = HUGE_VAL;   // no bound: infinities and NaN pass too
constexpr double INT32_LOW = -2147483648.0, INT32_HIGH = 2147483647.0;

// A new numeric option needs a row here and a line in USAGE. These ranges mainly keep a value
// within its field's type; the rules of the recording are left to AbfGenCheckSpec. The bounds in
// the --seed row are not consulted, because StoreNumber handles 64-bit values before its range
// test.
static const NumberOption NUMBER_OPTIONS[] = {
    {"--version", GEN_FIELD(fileVersion), NUMBER_FLOAT, -ANY, ANY, 0},
    {"--format", GEN_FIELD(format), NUMBER_INT, 1, 2, 0},
    {"--mode", GEN_FIELD(operationMode), NUMBER_INT, INT32_LOW, INT32_HIGH, 0},
    {"--samples", GEN_FIELD(samplesPerSweep), NUMBER_UINT32, 1, INT32_HIGH, 0},
    {"--sweeps", GEN_FIELD(sweepCount), NUMBER_UINT32, 1, INT32_HIGH, 0},
    {"--interval-us", GEN_FIELD(sampleIntervalUs), NUMBER_FLOAT, -ANY, ANY, 0},
    {"--second-interval-us", GEN_FIELD(secondSampleIntervalUs), NUMBER_FLOAT, -ANY, ANY, 0},
    {"--second-start", GEN_FIELD(secondIntervalStart), NUMBER_INT32, INT32_LOW, INT32_HIGH, 0},
    {"--synch-unit-us", GEN_FIELD(synchTimeUnitUs), NUMBER_FLOAT, -ANY, ANY, 0},
    {"--inter-sweep-ms", GEN_FIELD(interSweepMs), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--adc-range", GEN_FIELD(adcRangeVolts), NUMBER_FLOAT, -ANY, ANY, 0},
    {"--adc-resolution", GEN_FIELD(adcResolution), NUMBER_INT32, INT32_LOW, INT32_HIGH, 0},
    {"--dac", GEN_FIELD(stimulusDac), NUMBER_INT, INT32_LOW, INT32_HIGH, 0},
    {"--active-dac", GEN_FIELD(activeDac), NUMBER_INT, INT32_LOW, INT32_HIGH, 0},
    {"--date", GEN_FIELD(startDate), NUMBER_INT32, INT32_LOW, INT32_HIGH, 0},
    {"--seed", GEN_FIELD(seed), NUMBER_UINT64, 0, 18446744073709551615.0, 0},
    {"--current", GEN_FIELD(baseCurrentPa), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--holding-current", GEN_FIELD(holdingCurrentPa), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--rheobase", GEN_FIELD(rheobasePa), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--rate-gain", GEN_FIELD(rateHzPerPa), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--jitter", GEN_FIELD(rateJitter), NUMBER_DOUBLE, -ANY, ANY, 0},
    {"--size-mb", offsetof(Options, sizeMb), NUMBER_DOUBLE, 0, ANY, 1},
};
#undef GEN_FIELD

// A whole number in decimal, as an unsigned magnitude and a sign.
static int ParseWhole(const char *text, int *negative, unsigned long long *magnitude)
{
    *negative = text[0] == '-';
    const char *digits = text + (text[0] == '-' || text[0] == '+');
    // strtoull would itself skip blanks and take another sign, so that "--5" could slip through.
    // Demanding a digit right after the one optional sign rules that out.
    if (*digits < '0' || *digits > '9')
        return 0;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error has to be
    // wiped first. 18446744073709551615 is then accepted and one more is refused.
    errno = 0;
    *magnitude = std::strtoull(digits, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Stores text into the row's field when it is a value of the row's kind and range.
static int InRange(const NumberOption &row, double v)
{
    // An infinite bound skips its comparison, which is how NaN passes in rows open at both ends.
    // The --size-mb row has a real lower bound, so NaN fails there, and so does 0 because that
    // bound is exclusive.
    if (row.low > -ANY && !(row.exclusiveLow ? v > row.low : v >= row.low))
        return 0;
    return row.high == ANY || v <= row.high;
}

static int StoreNumber(Options *o, const NumberOption &row, const char *text)
{
    char *field = reinterpret_cast<char *>(o) + row.offset;
    if (row.kind == NUMBER_FLOAT || row.kind == NUMBER_DOUBLE) {
        double v;
        // The range is tested on the double, before any narrowing to float.
        if (!ParseDouble(text, &v) || !InRange(row, v))
            return 0;
        if (row.kind == NUMBER_FLOAT)
            *reinterpret_cast<float *>(field) = (float)v;
        else
            *reinterpret_cast<double *>(field) = v;
        return 1;
    }
    int negative;
    unsigned long long magnitude;
    if (!ParseWhole(text, &negative, &magnitude))
        return 0;
    if (row.kind == NUMBER_UINT64) {
        // A negative seed is refused, except "-0", which is stored as 0.
        if (negative && magnitude != 0)
            return 0;
        *reinterpret_cast<uint64_t *>(field) = magnitude;
        return 1;
    }
    // Every other integer field lies within 32 bits: exact in a double.
    if (magnitude > 4294967296ull)
        return 0;
    // Magnitudes up to 2^32 are exact in a double, so the range test is exact too. For --sweeps,
    // 2147483647 passes and 2147483648 does not.
    double v = negative ? -(double)magnitude : (double)magnitude;
    if (!InRange(row, v))
        return 0;
    if (row.kind == NUMBER_UINT32)
        *reinterpret_cast<uint32_t *>(field) = (uint32_t)v;
    else if (row.kind == NUMBER_INT32)
        *reinterpret_cast<int32_t *>(field) = (int32_t)v;
    else
        *reinterpret_cast<int *>(field) = (int)v;
    return 1;
}

// *known separates two failures that both return 0: a bad value, already reported here, and a name
// not in the table, which the caller still has to report.
static int ParseNumberOption(Options *o, const char *option, const char *value, int *known)
{
    for (const NumberOption &row : NUMBER_OPTIONS) {
        if (std::strcmp(option, row.name) != 0)
            continue;
        *known = 1;
        if (!StoreNumber(o, row, value))
            return Bad(option, value);
        if (!std::strcmp(option, "--version"))
            o->versionSet = 1;
        return 1;
    }
    *known = 0;
    return 0;
}

// Tries each group of options in turn and leaves the numeric table for last, so a name that table
// does not know is unknown altogether. Each failure prints one message, and callers just pass the
// 0 on.
static int ParseValueOption(Options *o, const char *option, const char *value)
{
    struct Row { const char *name; int (*parse)(Options *, const char *); };
    static const Row rows[] = {
        {"--channels", ParseChannels}, {"--trace", ParseTrace}, {"--epoch", ParseEpoch},
        {"--user-list", ParseUserList}, {"--tag", ParseTag}, {"--sweep-list", ParseSweepList},
        {"--set", ParsePatch}, {"--older-synch", ParseOlderSynch}, {"--comment", ParseComment},
        {"--other-epoch", ParseOtherEpoch},
    };
    for (const Row &r : rows) {
        if (std::strcmp(option, r.name) == 0) {
            return r.parse(o, value) ? 1 : Bad(option, value);
        }
    }
    if (!std::strcmp(option, "--names") || !std::strcmp(option, "--units")) {
        // The third character tells "--units" from "--names".
        return ParseTextList(o, value, option[2] == 'u') ? 1 : Bad(option, value);
    }
    struct FloatRow { const char *name; FloatField field; };
    static const FloatRow floats[] = {{"--scale", FIELD_SCALE}, {"--offset", FIELD_OFFSET},
                                      {"--adc-gain", FIELD_ADC_GAIN}, {"--telegraph", FIELD_TELEGRAPH}};
    for (const FloatRow &r : floats) {
        if (std::strcmp(option, r.name) == 0) {
            return ParseChannelFloats(o, value, r.field) ? 1 : Bad(option, value);
        }
    }
    if (!std::strcmp(option, "--flat") || !std::strcmp(option, "--ramp") || !std::strcmp(option, "--noise")) {
        return SetAllChannels(o, option, value) ? 1 : Bad(option, value);
    }
    if (!std::strcmp(option, "--spike-times")) {
        // The pointer into argv stays valid for the whole run, so the path needs no copy.
        o->spikeTimes = value;
        return 1;
    }
    int known = 0;
    int ok = ParseNumberOption(o, option, value, &known);
    if (!known) {
        std::fprintf(stderr, "abfgen: unknown option %s (see abfgen --help)\n", option);
        return 0;
    }
    return ok;
}

// The kind and the sampling sequence first, so that the options the kind
// sets can be overridden, and the lists given per channel (names, units,
// scaling) find their channels, wherever they stand on the line.
static int ParseChannelOption(Options *o, int argc, char **argv)
{
    // The loop stops one short of the end, so a value is there to read. A trailing option without
    // one is left for ParseArguments to report. When --kind or --channels is repeated, the last
    // one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--kind") && !ParseKind(o, argv[i + 1])) {
            return Bad(argv[i], argv[i + 1]);
        }
    }
    // A separate loop, so that --kind takes effect before --channels whichever comes first on the
    // line.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--channels") && !ParseValueOption(o, argv[i], argv[i + 1])) {
            return 0;
        }
    }
    return 1;
}

// Returns 1 to go on, 0 on a bad command line, 2 when help was shown.
static int ParseArguments(Options *o, int argc, char **argv)
{
    if (!ParseChannelOption(o, argc, argv)) {
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(USAGE, stdout);
            return 2;
        }
        if (!std::strcmp(a, "--synch") || !std::strcmp(a, "--no-synch")) {
            // The third character is 's' in "--synch" and 'n' in "--no-synch".
            o->gen.synchArray = a[2] == 's';
            o->synchSet = 1;
        } else if (!std::strcmp(a, "--float")) {
            o->gen.sampleFormat = 1;
        } else if (!std::strcmp(a, "--mbf")) {
            o->gen.mbfFloats = 1;
        } else if (a[0] == '-' && a[1] == '-') {
            // The next argument is taken as the value whatever it looks like, so negative numbers
            // such as "--date -1" work.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "abfgen: %s needs a value\n", a);
                return 0;
            }
            ++i;
            // These two were applied in the first pass. Their values must still be stepped over,
            // or "0,2" would be taken for the output file.
            if (std::strcmp(a, "--channels") != 0 && std::strcmp(a, "--kind") != 0 &&
                !ParseValueOption(o, a, argv[i])) {
                return 0;
            }
        } else if (!o->output) {
            o->output = a;
        } else {
            std::fprintf(stderr, "abfgen: more than one output file given\n");
            return 0;
        }
    }
    if (!o->output) {
        std::fputs(USAGE, stderr);
        return 0;
    }
    return 1;
}

// Runs after all options are read, because the bytes per sweep depend on the final sample count,
// channel count and format. A given size replaces the count from --sweeps.
static void ApplySize(Options *o)
{
    if (o->sizeMb <= 0) {
        return;
    }
    AbfGenSpec &s = o->gen;
    // The first factor is a double, so the product cannot overflow 32 bits. It is at least 2
    // bytes, since the parsers refuse zero samples and an empty channel list.
    double sweepBytes = (double)s.samplesPerSweep * s.channelCount * (s.sampleFormat ? 4 : 2);
    // The count is rounded up, so the file reaches the size asked for. With 10000 samples of one
    // 16-bit channel a sweep has 20000 bytes: 1 MiB gives 52.43, and adding 0.999999 and
    // truncating gives 53. An exact 2.0 stays 2.
    double sweeps = o->sizeMb * 1048576.0 / sweepBytes;
    // Beyond 32 bits the layout check refuses the recording as too large.
    s.sweepCount = sweeps < 1 ? 1 : sweeps >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)(sweeps + 0.999999);
}

int main(int argc, char **argv)
{
    // Static storage starts zeroed, which the flags, counters and null paths rely on, and it keeps
    // the large arrays off the stack.
    static Options options;
    AbfGenInitSpec(&options.gen);
    int parsed = ParseArguments(&options, argc, argv);
    if (parsed != 1) {
        // Maps the parser's result to the exit status: help ends with 0, a bad command line with
        // 2.
        return parsed == 2 ? 0 : 2;
    }
    AbfGenSpec &gen = options.gen;
    if (!options.synchSet) {
        // This waits until parsing is over because it needs the final kind and mode. The older
        // kinds get no synch array unless --synch asks for one.
        gen.synchArray = gen.fileKind == ABFGEN_KIND_ABF && gen.operationMode != 3;
    }
    // An older continuous file is gap-free, or made of slots when it has a synch array.
    if (gen.fileKind == ABFGEN_KIND_OLDER_CONTINUOUS) {
        // For this kind the mode follows from the synch data and replaces any --mode. A list from
        // --older-synch is enough to select slots, even without --synch.
        gen.operationMode = gen.synchArray || gen.olderSynchCount > 0 ? 1 : 3;
    }
    // Has to come before the check, which refuses a version other than 2.x for ABF 2. A version
    // given on the line is kept and judged there.
    if (options.gen.format == 2 && !options.versionSet) {
        options.gen.fileVersion = 2.9f;
    }
    ApplySize(&options);
    char why[160];
    int error = 0;
    // The description is checked before the output is created, so a refused one leaves an existing
    // file untouched. It counts as a bad command line and ends with 2, while a failure during
    // writing ends with 1.
    if (!AbfGenCheckSpec(&options.gen, why, sizeof why, &error)) {
        std::fprintf(stderr, "abfgen: %s: %s\n", AbfGenErrorText(error), why);
        return 2;
    }
    if (!AbfGenWrite(&options.gen, options.output, options.spikeTimes, &error)) {
        std::fprintf(stderr, "abfgen: %s: %s\n", options.output, AbfGenErrorText(error));
        return 1;
    }
    return 0;
}
