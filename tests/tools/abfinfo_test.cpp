// abfinfo on generated and real recordings: the JSON keys and values, the
// sample listing in user units, and errors that name the file.
#include "abf/abf.h"
#include "tools/abfgen/abfgen.h"
#include "tools_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The arguments are pasted into the command line as they stand, so one string may hold several
// options and a path. Standard error is joined to the output, which lets the tests look for error
// messages in the same text. The exit code goes to *status.
std::string Abfinfo(const std::string &arguments, int *status)
{
    std::string out;
    *status = ToolsRun(std::string(QUELDO_BINARY_DIR) + "/tools/abfinfo " + arguments + " 2>&1", &out);
    return out;
}

// Writes a recording of two channels, three sweeps and two tags, and returns its path; the caller
// removes the file. The channels are sampled in the order 3, 0, so a mix-up of channel number and
// position in the sequence shows up in the results.
std::string GenerateTwoChannels(const char *name)
{
    // At 50 us a sample, positions 2000 and 6000 are 0.1 s and 0.3 s. The quotes in the second
    // comment make the JSON output escape them.
    static const AbfGenTag tags[] = {{2000, "first", 1}, {6000, "second \"quoted\"", 1}};
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.channelCount = 2;
    s.samplingSequence[0] = 3;
    s.samplingSequence[1] = 0;
    AbfGenSetChannel(&s, 3, "Vm", "mV");
    AbfGenSetChannel(&s, 0, "Im", "pA");
    // Indexed by channel number, not by position in the sequence: this is the shift of 2 that the
    // JSON shows for "Im", channel 0.
    s.channels[0].channelOffset = 2.0f;
    s.sweepCount = 3;
    // Counted per channel. With two channels a sweep holds 3000 samples in the file, which is the
    // length the JSON gives.
    s.samplesPerSweep = 1500;
    s.sampleIntervalUs = 50.0f;
    // Measured from start to start, so the three sweeps begin at 0, 500 and 1000 ms.
    s.interSweepMs = 500.0;
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 100.0f, 25.0f, 800, 0};
    s.tags = tags;
    s.tagCount = 2;
    std::string path = ToolsTempPath(name);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
    return path;
}

}  // namespace

TEST(Abfinfo, JsonHasTheHeaderFieldsSweepsChannelsAndTags)
{
    std::string path = GenerateTwoChannels("info.abf");
    // Starts at a value no test expects, so a status that was never filled in cannot pass for
    // success.
    int status = -1;
    std::string json = Abfinfo("--json " + path, &status);
    // Removed before the first assertion, so that a failure leaves no file behind.
    std::remove(path.c_str());
    ASSERT_EQ(status, 0) << json;
    // Most entries end with the comma that follows the value, which pins the whole number: "2,"
    // does not match 20.
    const char *expected[] = {
        "\"fileVersion\": 1.83,",
        "\"fileKind\": 1,",
        "\"operationMode\": 5,",
        "\"channelCount\": 2,",
        "\"samplingSequence\": [3, 0],",
        "\"sampleIntervalUs\": 50,",
        "\"samplesPerSweep\": 3000,",
        "\"sweepCount\": 3,",
        "\"tagCount\": 2,",
        "\"synchTimeUnitUs\": 0,",
        ("\"sweeps\": [{\"startMs\": 0, \"length\": 3000}, {\"startMs\": 500, \"length\": 3000}, "
         "{\"startMs\": 1000, \"length\": 3000}]"),
        "{\"channel\": 0, \"name\": \"Im\", \"unit\": \"pA\", \"scale\": 0.0625, \"shift\": 2}",
        "\"tags\": [{\"timeS\": 0.1, \"comment\": \"first\"}, {\"timeS\": 0.3, \"comment\": \"second \\\"quoted\\\"\"}]",
    };
    for (const char *e : expected) {
        EXPECT_NE(json.find(e), std::string::npos) << "missing " << e << " in\n" << json;
    }
    // Scales are printed so that they read back as the very float the layer uses.
    std::string vm = "{\"channel\": 3, \"name\": \"Vm\", \"unit\": \"mV\", \"scale\": ";
    size_t at = json.find(vm);
    ASSERT_NE(at, std::string::npos) << json;
    // strtof stops at the first character after the number. The comparison is exact, with no
    // tolerance, so too few printed digits would fail it; the value is about 0.00625.
    EXPECT_EQ(std::strtof(json.c_str() + at + vm.size(), nullptr), 10.24f / 0.05f / 32768.0f);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
}

// Takes the tool's listing of channel 0 in sweep 2 and checks it line by line against the same
// samples read directly through the ABF layer and scaled here.
TEST(Abfinfo, SamplesListOneSweepOfOneChannelInUserUnits)
{
    std::string path = GenerateTwoChannels("samples.abf");
    int status = -1;
    std::string text = Abfinfo("--samples 0 2 " + path, &status);
    ASSERT_EQ(status, 0) << text;
    AbfInitialize(nullptr);
    AbfHeader h;
    AbfInitializeHeader(&h);
    int file = -1;
    unsigned maxSamples = 0, sweeps = 0;
    ASSERT_EQ(AbfOpenForRead(path.c_str(), &file, 0, &h, &maxSamples, &sweeps, nullptr), 1);
    // Sized by the largest sweep that opening the file reported, so it has to be made after
    // AbfOpenForRead.
    std::vector<int16_t> raw(maxSamples);
    unsigned got = 0;
    // Channel 0 and sweep 2, the same pair and order as in the command line above.
    ASSERT_EQ(AbfReadChannel(file, &h, 0, 2, raw.data(), &got, nullptr), 1);
    float scale, shift;
    AbfGetChannelScaling(&h, 0, &scale, &shift);
    AbfClose(file, nullptr);
    std::remove(path.c_str());
    std::istringstream lines(text);
    std::string line;
    unsigned count = 0;
    while (std::getline(lines, line)) {
        // Stops the test before raw is read past the samples received, should the tool print more
        // lines than there are samples.
        ASSERT_LT(count, got);
        char want[32];
        // The text is compared, not the number, so this format has to stay the same as the tool's,
        // and the scaling has to be done in float before the value is widened.
        std::snprintf(want, sizeof want, "%.7g", (double)(raw[count] * scale + shift));
        ASSERT_EQ(line, want) << "line " << count + 1;
        ++count;
    }
    // One channel's share of the sweep, not the 3000 samples of both channels together. It also
    // catches a listing that ends early, which the loop alone would accept.
    EXPECT_EQ(count, 1500u);
}

// Problems with the file or with what is asked of it give exit code 1, and a command line that
// cannot be understood gives the usage text and exit code 2.
TEST(Abfinfo, ErrorsNameTheFileAndExitWithOne)
{
    struct Row { std::string arguments; const char *message; int status; };
    std::string missing = ToolsTempPath("missing.abf");
    std::string text = std::string(QUELDO_TESTDATA_DIR) + "/README.md";
    std::string good = GenerateTwoChannels("errors.abf");
    // The recording holds channels 3 and 0 and three sweeps, so channel 7 and sweep 9 are
    // well-formed requests that fail only once the file is looked at. The "x" is refused as an
    // argument.
    const Row rows[] = {
        {missing, "missing.abf", 1},
        {"--json " + text, "is of unknown file type.", 1},
        {"--samples 7 1 " + good, "invalid channel number", 1},
        {"--samples 0 9 " + good, "episode out of range", 1},
        {"--samples x 1 " + good, "usage", 2},
        {"", "usage", 2},
    };
    for (const Row &row : rows) {
        int status = -1;
        std::string out = Abfinfo(row.arguments, &status);
        // Expectations that do not end the test, so every row is tried and the shared recording is
        // removed at the end.
        EXPECT_EQ(status, row.status) << row.arguments << "\n" << out;
        EXPECT_NE(out.find(row.message), std::string::npos) << row.arguments << "\n" << out;
    }
    std::remove(good.c_str());
}

// A recording cut short inside its fourth sweep: shown, with where its data end.
TEST(Abfinfo, CutShortRecordingSaysWhereItsDataEnd)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.sweepCount = 5;
    s.samplesPerSweep = 1000;
    s.synchArray = 0;
    std::string path = ToolsTempPath("cut.abf");
    ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Keeps the 6144 bytes ahead of the data and 3500 samples of two bytes each. At 1000 samples a
    // sweep, three sweeps are whole and the fourth has only 500.
    std::vector<char> bytes(6144 + 3500 * 2);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // Opening with "wb" empties the file first, so writing back the kept bytes is what shortens
    // it.
    f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    int status = -1;
    std::string text = Abfinfo(path, &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << text;
    // The count stays at the 5 the header gives and the note counts sweeps from 1. A short
    // recording is still shown, so the exit code is 0.
    EXPECT_NE(text.find("Sweeps: 5\nNote: data end inside sweep 4 of 5\n"), std::string::npos) << text;
}

// A header that claims millions of tags more than its file holds: the tags
// in the file are shown, with how many the header claims.
TEST(Abfinfo, TagsClaimedBeyondTheFileAreSaidNotShown)
{
    // The second value is the largest a 32-bit signed count can hold, where a size worked out from
    // it could overflow.
    const int32_t claims[] = {5000000, 0x7FFFFFFF};
    std::string path = GenerateTwoChannels("claims.abf");
    for (int32_t claim : claims) {
        SCOPED_TRACE(claim);
        // "r+b" changes the count in place and leaves the rest of the file as it is. The second
        // round overwrites the first one's claim, so one recording serves both.
        FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, ABF_OFF_TAG_COUNT, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&claim, sizeof claim, 1, f), 1u);
        std::fclose(f);
        int status = -1;
        std::string text = Abfinfo(path, &status);
        EXPECT_EQ(status, 0) << text;
        std::string note = "Tags: 2\nNote: the tag array is cut short: 2 of its " + std::to_string(claim) +
                           " tags are in the file\n  0.100000 s: first\n  0.300000 s: second \"quoted\"\n";
        EXPECT_NE(text.find(note), std::string::npos) << text;
        std::string json = Abfinfo("--json " + path, &status);
        EXPECT_EQ(status, 0) << json;
        // The JSON keeps the two numbers apart: tagCount repeats the header's claim, while
        // tagsInFile is the number that could be read.
        EXPECT_NE(json.find("\"tagCount\": " + std::to_string(claim) + ",\n  \"tagsInFile\": 2,"), std::string::npos)
            << json;
        EXPECT_NE(json.find("\"tags\": [{\"timeS\": 0.1, \"comment\": \"first\"}, {\"timeS\": 0.3,"), std::string::npos)
            << json;
    }
    std::remove(path.c_str());
}

TEST(Abfinfo, TextSummaryOfARealRecording)
{
    int status = -1;
    std::string text = Abfinfo(std::string(QUELDO_TESTDATA_DIR) + "/abf/gapfree_1ch_tags.abf", &status);
    ASSERT_EQ(status, 0) << text;
    // The last entry spells a non-ASCII letter as its two UTF-8 bytes. The hex escape ends there
    // only because the next letter, "s", is not a hex digit; one from a to f would be taken into
    // it.
    const char *expected[] = {"Format: ABF 1.83", "Mode: 3 (gap-free)", "Channels: 1", "\"10Vm\" in mV",
                              "Sample interval: 1000 us", "Tags: 4", "r\xc3\xa9sultats"};
    for (const char *e : expected) {
        EXPECT_NE(text.find(e), std::string::npos) << "missing " << e << " in\n" << text;
    }
}

TEST(Abfinfo, TextSummaryOfAnAbf2Recording)
{
    int status = -1;
    std::string text = Abfinfo(std::string(QUELDO_TESTDATA_DIR) + "/abf/abf2_episodic_4ch_epochs.abf", &status);
    ASSERT_EQ(status, 0) << text;
    // The version is that of the file itself, while the rest comes from a header converted to the
    // older layout; what the conversion does not carry, the user lists, is said in so many words.
    const char *expected[] = {"Format: ABF 2.9, kind 4 (ABF 2 header converted to 1.65)",
                              "User lists: not carried from ABF 2 files", "Channels: 4", "Epochs of DAC 1, active",
                              "B: type 1, level 100 (-10 per sweep), duration 500 samples"};
    for (const char *e : expected) {
        EXPECT_NE(text.find(e), std::string::npos) << "missing " << e << " in\n" << text;
    }
}

// Variable-length events are cut into frames like a gap-free recording, here
// of the layer's default length: the summary says so, since the analysis cuts
// them by its own frame length (two events of 22040 and 11040 samples make 5
// frames of 8192, and 3 of the analysis's default 16384).
TEST(Abfinfo, FramesOfEventsSayWhatTheyAre)
{
    int status = -1;
    std::string text = Abfinfo(std::string(QUELDO_TESTDATA_DIR) + "/abf/abf2_events_1ch.abf", &status);
    ASSERT_EQ(status, 0) << text;
    // Taken event by event, 22040 samples give frames of 8192, 8192 and 5656, and 11040 give 8192
    // and 2848, hence "at most".
    EXPECT_NE(text.find("Sweeps: 5 (frames of at most 8192 samples per channel, cut from 2 events; the analysis "
                        "cuts frames of gapFreeFrameLength)\n"),
              std::string::npos)
        << text;
}

TEST(Abfinfo, JsonOfEveryRealRecording)
{
    // Give four texts in each row: a shorter list would leave null pointers at its end, which the
    // loop below would pass to find.
    struct Row { const char *file; const char *expected[4]; };
    const Row rows[] = {
        {"episodic_2ch_steps.abf",
         {"\"operationMode\": 5,", "\"samplingSequence\": [0, 2],", "\"sweepCount\": 10,", "\"fileVersion\": 1.83,"}},
        {"gapfree_1ch_tags.abf",
         {"\"operationMode\": 3,", "\"tagCount\": 4,", "\"totalSampleCount\": 1200000,", "\"samplesPerSweep\": 8192,"}},
        {"episodic_v13_1ch.abf",
         {"\"fileVersion\": 1.3,", "\"sweepCount\": 3,", "\"samplesPerSweep\": 50000,", "\"headerLength\": 6144,"}},
        {"episodic_v13_odd_date.abf",
         {"\"sweepCount\": 50,", "\"samplesPerSweep\": 2400,", "\"channelCount\": 1,", "\"tags\": []"}},
        {"version2_format.abf",
         {"\"fileKind\": 4,", "\"fileVersion\": 2.9,", "\"sweepCount\": 10,", "\"userListsCarried\": false,"}},
        {"abf2_gapfree_2ch_tag.abf",
         {"\"samplingSequence\": [0, 2],", "\"sampleIntervalUs\": 50,", "\"tagCount\": 1,", "\"fileVersion\": 2.9,"}},
    };
    for (const Row &row : rows) {
        int status = -1;
        std::string json = Abfinfo("--json " + std::string(QUELDO_TESTDATA_DIR) + "/abf/" + row.file, &status);
        ASSERT_EQ(status, 0) << row.file << "\n" << json;
        for (const char *e : row.expected) {
            EXPECT_NE(json.find(e), std::string::npos) << row.file << ": missing " << e;
        }
    }
}

// The recordings are made by the abfgen program from command-line options, so this test needs both
// tools built. Both rows write to the same path, the second replacing the first, and the file is
// removed after the loop.
TEST(Abfinfo, OlderKindsAreShownWithTheirKind)
{
    struct Row { const char *options; const char *expected[4]; };
    const Row rows[] = {
        {"--kind 3 --mbf --samples 1024 --sweeps 3 --epoch 1:-50:10:200:0",
         {"Format: older episodic kind 5.30, MBF floats (header 1.65)", "Mode: 5 (episodic stimulation)",
          "Sweeps: 3", "Epochs of DAC 0, active (holding 12 samples"}},
        {"--kind 2 --channels 3,1 --samples 1000 --sweeps 1",
         {"Format: older continuous kind 5.30 (header 1.65)", "Mode: 3 (gap-free)", "Channels: 2",
          "  1: channel 1 \"IN 1\""}},
    };
    std::string path = ToolsTempPath("older.dat");
    for (const Row &row : rows) {
        std::string out;
        // Generating must succeed before abfinfo is run; otherwise the second row could be checked
        // against the recording left by the first.
        ASSERT_EQ(ToolsRun(std::string(QUELDO_BINARY_DIR) + "/tools/abfgen/abfgen " + row.options + " " + path, &out), 0)
            << row.options;
        int status = -1;
        std::string text = Abfinfo(path, &status);
        ASSERT_EQ(status, 0) << text;
        for (const char *e : row.expected) {
            EXPECT_NE(text.find(e), std::string::npos) << "missing " << e << " in\n" << text;
        }
    }
    std::remove(path.c_str());
}
