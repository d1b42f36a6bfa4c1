// abfinfo: prints what a user needs to know of a recording, as text or JSON,
// or one sweep of one channel in user units. Reads through the ABF layer, so
// it shows the file exactly as the analysis sees it.
#include "abf/abf.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

// Printed whole by main, to stdout for --help and to stderr for a bad command line, so wording and
// exit codes here must follow main.
static const char USAGE[] =
    "usage: abfinfo FILE                       recording summary as text\n"
    "       abfinfo --json FILE                the same as one JSON object\n"
    "       abfinfo --samples CHANNEL SWEEP FILE\n"
    "                                          one sweep (from 1) of one physical channel in user\n"
    "                                          units, one value a line, 7 significant digits\n"
    "Errors print the layer's message and exit with status 1; a bad command line exits with 2.\n";

// Texts in data files are Windows-1252; the terminal and JSON want UTF-8.
static const unsigned short CP1252_HIGH[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Writes one to three bytes, so code must not exceed 0xFFFF; the table above and single file bytes
// stay well below. Example: 0x20AC takes the last branch and becomes E2 82 AC.
static void AppendUtf8(std::string *out, unsigned code)
{
    if (code < 0x80) {
        out->push_back((char)code);
    } else if (code < 0x800) {
        out->push_back((char)(0xC0 | (code >> 6)));
        out->push_back((char)(0x80 | (code & 0x3F)));
    } else {
        out->push_back((char)(0xE0 | (code >> 12)));
        out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (code & 0x3F)));
    }
}

// Stops at length bytes or at the first NUL, whichever comes first, so it serves both fixed-width
// fields and terminated strings.
static std::string FromFileText(const char *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length && text[i]; ++i) {
        // Plain char may be signed; without this cast a high byte would turn negative and fail the
        // range test below.
        unsigned char c = (unsigned char)text[i];
        // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F, so only these go through the
        // table; every other byte is already its own Unicode code. Example: 0xB5 stays 0xB5 and is
        // written as C2 B5. Slots without a character give U+FFFD.
        AppendUtf8(&out, c >= 0x80 && c < 0xA0 ? CP1252_HIGH[c - 0x80] : c);
    }
    return out;
}

// A fixed-width blank-padded field without its trailing blanks, as UTF-8.
static std::string Trimmed(const char *field, size_t width)
{
    // The field need not end in NUL, so width bounds the scan; a NUL inside it ends the text
    // early.
    size_t length = 0;
    while (length < width && field[length]) {
        ++length;
    }
    // Only trailing blanks go; leading and inner ones stay, and an all-blank field gives an empty
    // string.
    while (length > 0 && field[length - 1] == ' ') {
        --length;
    }
    return FromFileText(field, length);
}

// Returns the text with its surrounding quotes. Bytes from 0x80 up pass unchanged, so the text
// must be UTF-8 already, as FromFileText and Trimmed return it.
static std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes are not taken for control characters by the c < 0x20 test.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back((char)c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.push_back((char)c);
        }
    }
    return out + "\"";
}

// A number as JSON: the shortest text that reads back as the same value
// (as the same float for values that are floats), at most 12 digits.
static std::string JsonNumber(double value)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[40];
    // Tries one more digit each round until the text reads back. Example: 1234567 gives
    // 1.23457e+06 with six digits, which differs, then 1234567 with seven. A value that never
    // matches, such as 1/3, leaves the loop with its 12-digit text.
    for (int digits = 6; digits <= 12; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        double back = std::strtod(text, nullptr);
        // Header floats arrive widened to double. 0.1f is then about 0.10000000149, which "0.1"
        // does not equal as a double but does as a float, so the short text is accepted.
        bool isFloat = (double)(float)value == value;
        if (back == value || (isFloat && (float)back == (float)value)) {
            break;
        }
    }
    return text;
}

// The state of one open file, filled by OpenRecording and passed to all the printing functions. It
// owns no memory for path, which must outlive it; main passes a pointer from argv.
struct Recording {
    const char *path;
    int fileNumber;
    AbfHeader header;
    // The most samples one channel can have in one sweep; PrintSamples sizes its buffer by it.
    unsigned maxSamples;
    unsigned sweepCount;
};

// Always returns 1, the exit status for a failed read, so callers can return its result directly.
static int ReportError(const char *path, int error)
{
    char text[600];
    AbfFormatError(error, path, text, sizeof text);
    // The layer's message may already name the file; the path is put in front only when it does
    // not.
    if (std::strstr(text, path)) {
        std::fprintf(stderr, "%s\n", text);
    } else {
        std::fprintf(stderr, "%s: %s\n", path, text);
    }
    return 1;
}

// Returns the layer's result, zero on failure with *error set for ReportError. The header is
// initialized before the open call fills it. Only after success does main close the file number.
static int OpenRecording(Recording *r, const char *path, int *error)
{
    r->path = path;
    r->maxSamples = 0;
    r->sweepCount = 0;
    AbfInitialize(nullptr);
    AbfInitializeHeader(&r->header);
    return AbfOpenForRead(path, &r->fileNumber, 0, &r->header, &r->maxSamples, &r->sweepCount, error);
}

static const char *ModeName(int mode)
{
    // The mode comes from the file and may be any number, so values without a case fall through to
    // "unknown".
    switch (mode) {
    case ABF_MODE_VARLEN_EVENTS: return "event-driven, variable-length sweeps";
    case ABF_MODE_FIXLEN_EVENTS: return "event-driven, fixed-length sweeps";
    case ABF_MODE_GAPFREE: return "gap-free";
    case ABF_MODE_HIGH_SPEED_OSC: return "fixed-length sweeps without overlap check";
    case ABF_MODE_EPISODIC: return "episodic stimulation";
    }
    return "unknown";
}

// The tags that lie wholly in the file, and how many the header claims: a
// damaged or cut header may claim millions more than its file holds, and
// like the analysis this shows only the ones there.
struct TagCounts {
    unsigned inFile;
    unsigned declared;
};

// If the shortfall cannot be found, both counts are 0: no tags are then read or listed, and the
// note about a cut tag array does not appear either.
static TagCounts CountTags(const Recording *r)
{
    AbfShortfall s;
    if (!AbfGetShortfall(r->fileNumber, &r->header, &s, nullptr))
        return TagCounts{0, 0};
    return TagCounts{s.tagsInFile, s.tagsDeclared};
}

// Passes every tag in the file to each, read a chunk at a time, so that no
// count from the header sizes a buffer. 0 on a read error.
template <typename Each>
static int ForEachTag(const Recording *r, Each each, int *error)
{
    const unsigned chunk = 1024;
    std::vector<AbfTag> tags(chunk);
    unsigned count = CountTags(r).inFile;
    for (unsigned first = 0; first < count; first += chunk) {
        // The last chunk is only what remains: 2500 tags are read as 1024, 1024 and 452.
        unsigned n = count - first < chunk ? count - first : chunk;
        // A failure here comes after the earlier chunks were already handed to each, so a caller
        // that prints from each may have printed part of the list.
        if (!AbfReadTags(r->fileNumber, &r->header, first, tags.data(), n, error)) {
            return 0;
        }
        for (unsigned i = 0; i < n; ++i) {
            each(tags[i]);
        }
    }
    return 1;
}

// Checks that every tag in the file can be read, before anything is printed.
static int TagsReadable(const Recording *r, int *error)
{
    // Reads through the same loop as the real listing, with a callback that does nothing, so both
    // passes cover the same tags.
    return ForEachTag(r, [](const AbfTag &) {}, error);
}

struct SweepInfo {
    double startMs;
    unsigned length;
};

// Start time (first channel) and length (all channels) of every sweep.
static int ReadSweeps(const Recording *r, std::vector<SweepInfo> *sweeps, int *error)
{
    // Position 0 of the sampling sequence gives the physical channel number, which the layer's
    // calls take instead of the position.
    int first = AbfSamplingSequence(&r->header, 0);
    sweeps->clear();
    // The layer numbers sweeps from 1, so entry i of the vector describes sweep i + 1.
    for (unsigned n = 1; n <= r->sweepCount; ++n) {
        SweepInfo info = {0.0, 0};
        // On failure the vector holds only the sweeps before the failing one; PrintJson discards
        // it and reports the error.
        if (!AbfGetSweepStartTime(r->fileNumber, &r->header, first, n, &info.startMs, error) ||
            !AbfGetSweepLength(r->fileNumber, n, &info.length, error)) {
            return 0;
        }
        sweeps->push_back(info);
    }
    return 1;
}

// Fetches the unit when unit is true, otherwise the name, and converts it from the file's code
// page. Both PrintText and JsonChannels use it, so the two outputs agree.
static std::string ChannelText(const AbfHeader *h, int channel, bool unit)
{
    char text[16];
    if (unit) {
        AbfChannelUnit(h, channel, text, sizeof text);
    } else {
        AbfChannelName(h, channel, text, sizeof text);
    }
    return FromFileText(text, std::strlen(text));
}

// Prints nothing unless the recording is episodic. A DAC is shown only if its waveform source is
// 1, its waveform is enabled and at least one of its epochs has a type other than 0.
static void PrintEpochs(const AbfHeader *h)
{
    if (AbfOperationMode(h) != ABF_MODE_EPISODIC) {
        return;
    }
    for (int d = 0; d < ABF_DAC_COUNT; ++d) {
        // Counted before the heading is printed, so that a DAC without epochs leaves no empty
        // heading.
        int used = 0;
        for (int e = 0; e < ABF_EPOCH_COUNT; ++e) {
            used += AbfEpochType(h, d, e) != 0;
        }
        if (AbfWaveformSource(h, d) != 1 || !AbfWaveformEnable(h, d) || used == 0) {
            continue;
        }
        std::printf("Epochs of DAC %d%s (holding %d samples, all channels):\n", d,
                    d == AbfActiveDac(h) ? ", active" : "", AbfGetHoldingSamples(h));
        for (int e = 0; e < ABF_EPOCH_COUNT; ++e) {
            if (AbfEpochType(h, d, e) == 0) {
                continue;
            }
            // Epochs are lettered by their index, so index 0 prints as A and 1 as B; unused ones
            // are skipped without closing the gap. JSON gives the plain index instead.
            std::printf("  %c: type %d, level %g (%+g per sweep), duration %d samples (%+d per sweep)\n", 'A' + e,
                        AbfEpochType(h, d, e), (double)AbfEpochInitLevel(h, d, e), (double)AbfEpochLevelInc(h, d, e),
                        (int)AbfEpochInitDuration(h, d, e), (int)AbfEpochDurationInc(h, d, e));
        }
        if (AbfUserListEnable(h, d)) {
            // One byte more than the list length, for the terminating NUL. Items are numbered from
            // 1.
            char item[ABF_USER_LIST_LEN + 1];
            AbfGetUserListItem(h, d, 1, item, sizeof item);
            std::printf("  user list for parameter %d, first item %s\n", AbfUserListParam(h, d), item);
        }
    }
}

// PrintText handles ABF_KIND_ABF2 before calling this, so the default covers the remaining kinds.
static const char *KindName(int kind)
{
    switch (kind) {
    case ABF_KIND_OLD_CONTINUOUS: return "older continuous kind";
    case ABF_KIND_OLD_EPISODIC: return "older episodic kind";
    }
    return "ABF";
}

// Gap-free recordings and variable-length events are cut into frames, here
// of the layer's default length; the analysis cuts them by its own frame
// length (gapFreeFrameLength), so it may count other sweeps: say so.
static void PrintSweepCount(const Recording *r)
{
    int mode = AbfOperationMode(&r->header);
    if (mode != ABF_MODE_GAPFREE && mode != ABF_MODE_VARLEN_EVENTS) {
        std::printf("Sweeps: %u\n", r->sweepCount);
        return;
    }
    // The parenthesis opened here is closed by the last printf of the function, after the optional
    // event count.
    std::printf("Sweeps: %u (frames of at most %u samples per channel", r->sweepCount, r->maxSamples);
    AbfShortfall s;
    if (mode == ABF_MODE_VARLEN_EVENTS && AbfGetShortfall(r->fileNumber, &r->header, &s, nullptr) &&
        s.synchInFile > 0)
        std::printf(", cut from %u event%s", s.synchInFile, s.synchInFile == 1 ? "" : "s");
    std::printf("; the analysis cuts frames of gapFreeFrameLength)\n");
}

// A recording cut short: where its data end.
static void PrintDataEnd(const Recording *r)
{
    unsigned cut = 0;
    // The layer is asked first, since it can name the sweep. Only if it fails or finds no cut
    // sweep is the file size compared with the header's sample count.
    if (AbfFirstCutSweep(r->fileNumber, &cut, nullptr) && cut > 0) {
        std::printf("Note: data end inside sweep %u of %u\n", cut, r->sweepCount);
        return;
    }
    struct stat st;
    const AbfHeader *h = &r->header;
    int64_t total = AbfTotalSampleCount(h);
    // The data should end at the offset plus all samples times their size. Example: offset 6144
    // and 100000 two-byte samples need 206144 bytes; a file of 106144 bytes holds 50000 of them.
    // The 64-bit total keeps the product from overflowing an int. If stat fails, no note is
    // printed.
    if (stat(r->path, &st) != 0 || AbfDataOffset(h) + total * AbfSampleSize(h) <= (int64_t)st.st_size)
        return;
    int64_t present = ((int64_t)st.st_size - AbfDataOffset(h)) / AbfSampleSize(h);
    std::printf("Note: data end after %lld of %lld samples\n", (long long)present, (long long)total);
}

static int PrintText(Recording *r)
{
    const AbfHeader *h = &r->header;
    int error = 0;
    // Done before the first printf, so that unreadable tags give just the error message and not
    // half a summary.
    if (!TagsReadable(r, &error)) {
        return ReportError(r->path, error);
    }
    std::printf("File: %s\n", r->path);
    if (AbfFileKind(h) == ABF_KIND_ABF2) {
        std::printf("Format: ABF %.1f, kind %d (ABF 2 header converted to %.2f)\n", (double)AbfFileVersion(h),
                    AbfFileKind(h), (double)AbfHeaderVersion(h));
        std::printf("User lists: not carried from ABF 2 files; epochs show their table values\n");
    } else {
        std::printf("Format: %s %.2f%s (header %.2f)\n", KindName(AbfFileKind(h)), (double)AbfFileVersion(h),
                    AbfMbfFloats(h) ? ", MBF floats" : "", (double)AbfHeaderVersion(h));
    }
    std::printf("Mode: %d (%s)\n", AbfOperationMode(h), ModeName(AbfOperationMode(h)));
    int32_t date = AbfStartDate(h);
    // The date is one decimal number, year first: 20240315 gives month 3 and day 15, and dividing
    // by 10000 leaves 2024.
    int month = (date / 100) % 100;
    int day = date % 100;
    // The lower bound asks for a four-digit year. Values that fail, such as 0 or 990315, are shown
    // as the raw number so that the user still sees what the header holds.
    if (date >= 10000101 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        std::printf("Date: %04d-%02d-%02d\n", date / 10000, month, day);
    } else {
        std::printf("Date: %d (not a calendar date)\n", (int)date);
    }
    int channels = AbfChannelCount(h);
    std::printf("Channels: %d\n", channels);
    for (int p = 0; p < channels; ++p) {
        // p is the place in the sampling order and c the physical channel; scaling, name and unit
        // are looked up by c, and c is also what --samples expects.
        int c = AbfSamplingSequence(h, p);
        float scale = 0.0f, shift = 0.0f;
        AbfGetChannelScaling(h, c, &scale, &shift);
        std::printf("  %d: channel %d \"%s\" in %s, scale %.7g, shift %.7g\n", p, c, ChannelText(h, c, false).c_str(),
                    ChannelText(h, c, true).c_str(), (double)scale, (double)shift);
    }
    // Channels are sampled in turn, so one channel gets a sample every interval times the channel
    // count: 10 us with 4 channels is 40 us per channel.
    std::printf("Sample interval: %g us (%g us per channel)\n", (double)AbfSampleIntervalUs(h),
                (double)AbfSampleIntervalUs(h) * channels);
    // The first number counts the samples of all channels together, the second those of one
    // channel.
    std::printf("Samples per sweep: %d (%u per channel)\n", (int)AbfSamplesPerSweep(h), r->maxSamples);
    PrintSweepCount(r);
    PrintDataEnd(r);
    std::printf("Sample format: %s\n", AbfSampleFormat(h) ? "32-bit float" : "16-bit integer");
    TagCounts tags = CountTags(r);
    std::printf("Tags: %u\n", tags.inFile);
    if (tags.inFile < tags.declared) {
        std::printf("Note: the tag array is cut short: %u of its %u tags are in the file\n", tags.inFile,
                    tags.declared);
    }
    // The tags are read a second time here. The earlier check makes a failure unlikely but not
    // impossible, so the result is still tested.
    if (!ForEachTag(r, [h](const AbfTag &t) {
            std::printf("  %.6f s: %s\n", AbfTagSeconds(h, t.tagTime), Trimmed(t.tagComment, ABF_TAG_COMMENT_LEN).c_str());
        }, &error)) {
        return ReportError(r->path, error);
    }
    PrintEpochs(h);
    return 0;
}

static std::string JsonSweeps(const std::vector<SweepInfo> &sweeps)
{
    std::string out = "[";
    for (size_t i = 0; i < sweeps.size(); ++i) {
        // The explicit std::string is needed because C++ cannot add two plain character pointers.
        // The separator goes before every entry but the first, so an empty list comes out as [].
        out += (i ? ", " : "") + std::string("{\"startMs\": ") + JsonNumber(sweeps[i].startMs) +
               ", \"length\": " + std::to_string(sweeps[i].length) + "}";
    }
    return out + "]";
}

static std::string JsonChannels(const AbfHeader *h)
{
    std::string out = "[";
    for (int p = 0; p < AbfChannelCount(h); ++p) {
        int c = AbfSamplingSequence(h, p);
        float scale = 0.0f, shift = 0.0f;
        AbfGetChannelScaling(h, c, &scale, &shift);
        // Scale and shift are floats widened to double on the call; JsonNumber recognizes that and
        // keeps them short.
        out += (p ? ", " : "") + std::string("{\"channel\": ") + std::to_string(c) +
               ", \"name\": " + JsonString(ChannelText(h, c, false)) +
               ", \"unit\": " + JsonString(ChannelText(h, c, true)) + ", \"scale\": " + JsonNumber(scale) +
               ", \"shift\": " + JsonNumber(shift) + "}";
    }
    return out + "]";
}

// The tags as a JSON list, written out as they are read.
static int PrintJsonTags(const Recording *r, int *error)
{
    // Captured by reference, so it holds across chunks and only the very first tag goes without a
    // comma.
    bool first = true;
    std::printf("[");
    int read = ForEachTag(r, [&](const AbfTag &t) {
        std::printf("%s{\"timeS\": %s, \"comment\": %s}", first ? "" : ", ",
                    JsonNumber(AbfTagSeconds(&r->header, t.tagTime)).c_str(),
                    JsonString(Trimmed(t.tagComment, ABF_TAG_COMMENT_LEN)).c_str());
        first = false;
    }, error);
    // The bracket is closed even after a read error; the caller learns of the failure from the
    // return value.
    std::printf("]");
    return read;
}

static std::string JsonEpochs(const AbfHeader *h)
{
    std::string out = "[";
    bool first = true;
    for (int d = 0; d < ABF_DAC_COUNT; ++d) {
        // The source test sits in the loop condition, so a DAC with another source is left at
        // once. Operation mode and waveform enable, which PrintEpochs does test, play no part
        // here.
        for (int e = 0; e < ABF_EPOCH_COUNT && AbfWaveformSource(h, d) == 1; ++e) {
            if (AbfEpochType(h, d, e) == 0) {
                continue;
            }
            out += (first ? "" : ", ") + std::string("{\"dac\": ") + std::to_string(d) +
                   ", \"epoch\": " + std::to_string(e) + ", \"type\": " + std::to_string(AbfEpochType(h, d, e)) +
                   ", \"level\": " + JsonNumber(AbfEpochInitLevel(h, d, e)) +
                   ", \"levelIncrement\": " + JsonNumber(AbfEpochLevelInc(h, d, e)) +
                   ", \"duration\": " + std::to_string(AbfEpochInitDuration(h, d, e)) +
                   ", \"durationIncrement\": " + std::to_string(AbfEpochDurationInc(h, d, e)) + "}";
            first = false;
        }
    }
    return out + "]";
}

static int PrintJson(Recording *r)
{
    const AbfHeader *h = &r->header;
    int error = 0;
    std::vector<SweepInfo> sweeps;
    // Everything that can fail is tried before the opening brace is printed. Sweeps are kept for
    // the output, while tags are only checked and read again later.
    if (!TagsReadable(r, &error) || !ReadSweeps(r, &sweeps, &error)) {
        return ReportError(r->path, error);
    }
    std::string sequence = "[";
    for (int p = 0; p < AbfChannelCount(h); ++p) {
        sequence += (p ? ", " : "") + std::to_string(AbfSamplingSequence(h, p));
    }
    sequence += "]";
    // value holds finished JSON, not raw text: a new string field must go through JsonString
    // first, as the value is printed as it stands.
    struct Field { const char *name; std::string value; };
    // The order here is the order of output. sweepCount and tagCount are the header's own figures,
    // while the sweeps list has r->sweepCount entries and tagsInFile counts the tags present, so
    // the pairs may differ.
    const Field fields[] = {
        {"fileVersion", JsonNumber(AbfFileVersion(h))},
        {"headerVersion", JsonNumber(AbfHeaderVersion(h))},
        {"headerLength", std::to_string(AbfHeaderLength(h))},
        {"fileKind", std::to_string(AbfFileKind(h))},
        {"mbfFloats", std::to_string(AbfMbfFloats(h))},
        {"operationMode", std::to_string(AbfOperationMode(h))},
        {"startDate", std::to_string(AbfStartDate(h))},
        {"totalSampleCount", std::to_string(AbfTotalSampleCount(h))},
        {"dataBlock", std::to_string(AbfDataBlock(h))},
        {"synchBlock", std::to_string(AbfSynchBlock(h))},
        {"synchCount", std::to_string(AbfSynchCount(h))},
        {"tagBlock", std::to_string(AbfTagBlock(h))},
        {"sampleFormat", std::to_string(AbfSampleFormat(h))},
        {"channelCount", std::to_string(AbfChannelCount(h))},
        {"samplingSequence", sequence},
        {"sampleIntervalUs", JsonNumber(AbfSampleIntervalUs(h))},
        {"secondSampleIntervalUs", JsonNumber(AbfSecondSampleIntervalUs(h))},
        {"samplesPerSweep", std::to_string(AbfSamplesPerSweep(h))},
        {"sweepCount", std::to_string(AbfSweepCount(h))},
        {"tagCount", std::to_string(AbfTagCount(h))},
        {"tagsInFile", std::to_string(CountTags(r).inFile)},
        {"synchTimeUnitUs", JsonNumber(AbfSynchTimeUnitUs(h))},
        {"adcRangeVolts", JsonNumber(AbfAdcRangeVolts(h))},
        {"adcResolution", std::to_string(AbfAdcResolution(h))},
        {"activeDac", std::to_string(AbfActiveDac(h))},
        {"userListsCarried", AbfFileKind(h) == ABF_KIND_ABF2 ? "false" : "true"},
        {"maxSamples", std::to_string(r->maxSamples)},
        {"sweeps", JsonSweeps(sweeps)},
        {"channels", JsonChannels(h)},
    };
    std::printf("{");
    bool first = true;
    for (const Field &f : fields) {
        std::printf("%s\n  \"%s\": %s", first ? "" : ",", f.name, f.value.c_str());
        first = false;
    }
    // The tags may be many: they are not gathered first.
    std::printf(",\n  \"tags\": ");
    // By now most of the object is out. On failure the newline ends the broken line, the object
    // stays unfinished, and the exit status of 1 tells the reader not to use it.
    if (!PrintJsonTags(r, &error)) {
        std::printf("\n");
        return ReportError(r->path, error);
    }
    std::printf(",\n  \"epochs\": %s\n}\n", JsonEpochs(h).c_str());
    return 0;
}

// Accepts a whole decimal number from low to 0x7FFFFFFF. The upper limit lets main cast the result
// to int or unsigned without loss. *out is written even when the answer is no.
static int ParseCount(const char *text, long long low, long long *out)
{
    char *end = nullptr;
    *out = std::strtoll(text, &end, 10);
    // end == text means no digits were found, and a character left at end means trailing text, so
    // "" and "12x" both fail. A number too large for long long is clamped by strtoll and then
    // fails the upper limit.
    return end != text && *end == '\0' && *out >= low && *out <= 0x7FFFFFFF;
}

static int PrintSamples(Recording *r, int channel, unsigned sweep)
{
    int error = 0;
    size_t sampleSize = (size_t)AbfSampleSize(&r->header);
    // Room for the longest sweep of one channel in its stored format, and for at least one sample
    // so that the buffer is never empty.
    std::vector<unsigned char> buffer(sampleSize * (size_t)(r->maxSamples > 0 ? r->maxSamples : 1));
    unsigned count = 0;
    if (!AbfReadChannel(r->fileNumber, &r->header, channel, sweep, buffer.data(), &count, &error)) {
        return ReportError(r->path, error);
    }
    float scale = 0.0f, shift = 0.0f;
    AbfGetChannelScaling(&r->header, channel, &scale, &shift);
    bool floats = AbfSampleFormat(&r->header) != 0;
    // Bounded by maxSamples as well as by the returned count, so the loop cannot run past the
    // buffer.
    for (unsigned i = 0; i < count && i < r->maxSamples; ++i) {
        float value;
        if (floats) {
            // Float samples are printed as stored, without scale or shift. memcpy is used because
            // the buffer is plain bytes; the strides of 4 here and 2 below must match
            // AbfSampleSize.
            std::memcpy(&value, buffer.data() + 4 * i, 4);
        } else {
            int16_t raw;
            std::memcpy(&raw, buffer.data() + 2 * i, 2);
            // Example: a raw value of 1000 with scale 0.5 and shift -10 gives 490.
            value = (float)raw * scale + shift;
        }
        std::printf("%.7g\n", (double)value);
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *path = nullptr;
    int mode = 0;   // 0 text, 1 json, 2 samples
    long long channel = 0;
    long long sweep = 0;
    // A single argument starting with a dash is never taken as a file name, so a mistyped option
    // gets the usage text.
    if (argc == 2 && std::strcmp(argv[1], "--help") != 0 && argv[1][0] != '-') {
        path = argv[1];
    } else if (argc == 3 && std::strcmp(argv[1], "--json") == 0) {
        mode = 1;
        path = argv[2];
    } else if (argc == 5 && std::strcmp(argv[1], "--samples") == 0 && ParseCount(argv[2], -1, &channel) &&
               ParseCount(argv[3], 1, &sweep)) {
        mode = 2;
        path = argv[4];
    } else {
        // Asking for help is a success: stdout and status 0. Every other command line that ends up
        // here goes to stderr with status 2.
        bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
        std::fputs(USAGE, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    Recording r;
    int error = 0;
    if (!OpenRecording(&r, path, &error)) {
        return ReportError(path, error);
    }
    // The casts lose nothing, since ParseCount has limited both numbers; outside mode 2 they are
    // still 0 and unused.
    int status = mode == 0 ? PrintText(&r) : (mode == 1 ? PrintJson(&r) : PrintSamples(&r, (int)channel, (unsigned)sweep));
    // Closed whether or not printing succeeded. The close takes no error pointer, so the exit
    // status is the one from printing.
    AbfClose(r.fileNumber, nullptr);
    return status;
}
