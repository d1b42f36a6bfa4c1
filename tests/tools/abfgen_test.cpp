// The generator on its own: the bytes it writes at the documented offsets,
// its spike time file against its trace, and reproducibility. These checks do
// not use the reading layer, so they hold the generator to the file layout.
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"
#include "tools_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// One data line of the spike time file. Sweeps count from 1, sample is the index within one
// channel's samples of that sweep (not a multiplexed index), and ms is the same moment as a time
// within the sweep.
struct SpikeRow {
    unsigned sweep;
    int channel;
    long long sample;
    double ms;
};

// Splits the text at each CR LF. The first line goes to *heading and is not parsed; the others
// become rows in file order. Trouble is recorded with ADD_FAILURE, which does not return, so the
// caller still gets the rows that could be read. If there is no complete line, *heading keeps its
// old value and the result is empty.
std::vector<SpikeRow> ReadSpikeFile(const std::string &path, std::string *heading)
{
    std::vector<unsigned char> bytes = ReadBytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::vector<SpikeRow> rows;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // Without the line end there is no position to resume from, so the loop stops here and the
        // unfinished piece is not parsed.
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF at byte " << at;
            break;
        }
        std::string line = text.substr(at, end - at);
        at = end + 2;
        if (first) {
            *heading = line;
            first = false;
            continue;
        }
        SpikeRow r;
        // All four conversions must succeed before r is stored, since its fields start out unset.
        // A line holding only "1", "0" and "500" converts three fields and is reported instead of
        // giving a row with a random ms.
        if (std::sscanf(line.c_str(), "%u\t%d\t%lld\t%lf", &r.sweep, &r.channel, &r.sample, &r.ms) != 4) {
            ADD_FAILURE() << "bad line: " << line;
            continue;
        }
        rows.push_back(r);
    }
    return rows;
}

// Raw 16-bit sample k of position p of sweep data starting at byte `at`.
int RawSample(const std::vector<unsigned char> &b, size_t at, int channels, int p, size_t k)
{
    // Samples of one moment lie together, one per channel, two bytes each. With 3 channels,
    // position 2 and k = 25 the offset is 2 * (25 * 3 + 2) = 154 bytes after `at`. p is the place
    // in the sampling sequence, not the channel number.
    return ToolsI16(b, at + 2 * (k * (size_t)channels + (size_t)p));
}

// Custom sample source whose value tells channel, sweep and index apart, so a sample stored in the
// wrong place shows up as a wrong number. Channel 5, sweep 1, index 25 gives 5000 + 100 + 25 -
// 2000 = 3125. The index part repeats after 100 samples. The context pointer is ignored, which
// lets the test call it directly with nullptr for the expected value.
double HandValue(void *, int channel, unsigned sweep, uint64_t index)
{
    return (double)(channel * 1000 + (int)sweep * 100 + (int)(index % 100)) - 2000.0;
}

}  // namespace

// One table row per header form: where the header ends, where the old and the
// extended stimulus fields lie, and which header length is written.
TEST(AbfGen, HeaderBytesAtTheDocumentedOffsets)
{
    // dac is 1 in one of the extended rows, so the per-DAC offsets are checked with a non-zero
    // index too and not only at the start of each array.
    struct Row { float version; unsigned headerBytes; int dac; bool extended; };
    const Row rows[] = {
        {1.3f, 2048, 0, false},
        {1.5f, 2048, 0, false},
        {1.65f, 6144, 1, true},
        {1.83f, 6144, 0, true},
    };
    static const AbfGenTag tags[] = {{400, "first tag", 1}, {1234, "second", 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.fileVersion = row.version;
        s.operationMode = 5;
        s.channelCount = 2;
        // The order 3, 0 is deliberately not ascending. It separates fields stored by sampling
        // position (410, 412) from those stored by channel number (names, units, scales), which
        // would look alike with channels 0, 1.
        s.samplingSequence[0] = 3;
        s.samplingSequence[1] = 0;
        AbfGenSetChannel(&s, 3, "Vm_prime", "mV");
        AbfGenSetChannel(&s, 0, "Im", "pA");
        s.channels[0].channelOffset = 1.5f;
        s.sweepCount = 3;
        s.samplesPerSweep = 1000;
        s.sampleIntervalUs = 25.0f;
        s.startDate = 991231;
        // Written in two parts: whole seconds at offset 24 (45296, which is 12:34:56) and the
        // remaining 789 milliseconds at offset 366.
        s.startTimeMs = 45296789;
        s.preTriggerSamples = 40;
        s.stimulusDac = row.dac;
        s.waveformEnabled = 1;
        // An epoch is {type, first level, level increment, first duration, duration increment}.
        // Epoch 1 is left unset, so epoch 2 also shows that each epoch keeps its own slot in the
        // header arrays.
        s.epochs[0] = {1, -20.0f, 10.0f, 100, 5};
        // A header without the extended fields has only 16-bit durations, and 40000 exceeds 32767,
        // so such a spec would be refused. The short rows therefore use 20000, while the extended
        // rows keep 40000 to exercise both the 32-bit field and the narrowed old one.
        s.epochs[2] = {1, 40.0f, 0.0f, 40000 / (row.extended ? 1 : 2), -3};
        s.userListEnabled = 1;
        s.userListParameter = 21;
        TextCopy(s.userList, "10,20,30");
        s.tags = tags;
        s.tagCount = 2;
        std::string path = ToolsTempPath("header.abf");
        int error = -1;
        ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, &error), 1) << AbfGenErrorText(error);
        std::vector<unsigned char> b = ReadBytes(path);
        // All checks work on the bytes in memory, so the file is removed first and a failed check
        // leaves nothing behind.
        std::remove(path.c_str());

        int dataBlock = (int)row.headerBytes / 512;
        EXPECT_EQ(ToolsText(b, 0, 4), "ABF ");
        EXPECT_FLOAT_EQ(ToolsF32(b, 4), row.version);
        EXPECT_EQ(ToolsI16(b, 8), 5);
        // Counts in this header are of multiplexed samples: 3 sweeps of 1000 samples on 2 channels
        // make 6000 here, and one sweep is 2000 at offset 138.
        EXPECT_EQ(ToolsI32(b, 10), 3 * 1000 * 2);
        EXPECT_EQ(ToolsI32(b, 16), 3);
        EXPECT_EQ(ToolsI32(b, 20), 991231);
        EXPECT_EQ(ToolsI32(b, 24), 45296);
        EXPECT_EQ(ToolsI16(b, 366), 789);
        EXPECT_EQ(ToolsI16(b, 36), 1);
        EXPECT_EQ(ToolsI32(b, 40), dataBlock);
        EXPECT_EQ(ToolsI16(b, 100), 0);
        EXPECT_EQ(ToolsI16(b, 120), 2);
        EXPECT_FLOAT_EQ(ToolsF32(b, 122), 25.0f);
        EXPECT_EQ(ToolsI32(b, 138), 2000);
        EXPECT_EQ(ToolsI32(b, 142), 40);
        EXPECT_EQ(ToolsI16(b, 410), 3);
        EXPECT_EQ(ToolsI16(b, 412), 0);
        // Places in the sampling sequence beyond the channel count hold -1, which cannot be
        // mistaken for channel 0.
        EXPECT_EQ(ToolsI16(b, 414), -1);
        // Names take 10 bytes, units 8 and the numeric fields 4 per channel, indexed by channel
        // number. Channel 3 is therefore found at 442 + 30, 602 + 24 and 922 + 12. Texts are
        // padded with blanks, not zeros.
        EXPECT_EQ(ToolsText(b, 442 + 30, 10), "Vm_prime  ");
        EXPECT_EQ(ToolsText(b, 602 + 24, 8), "mV      ");
        EXPECT_EQ(ToolsText(b, 602, 8), "pA      ");
        EXPECT_FLOAT_EQ(ToolsF32(b, 922 + 12), 0.05f);
        EXPECT_FLOAT_EQ(ToolsF32(b, 922), 0.005f);
        EXPECT_FLOAT_EQ(ToolsF32(b, 986), 1.5f);
        EXPECT_FLOAT_EQ(ToolsF32(b, 244), 10.24f);
        EXPECT_EQ(ToolsI32(b, 252), 32768);
        EXPECT_EQ(ToolsI16(b, 1440), row.dac);
        EXPECT_EQ(ToolsI32(b, 2034), (int)row.headerBytes);
        // The old single-DAC fields always describe the active DAC.
        EXPECT_EQ(ToolsI16(b, 1438), 1);
        EXPECT_EQ(ToolsI16(b, 1444), 1);
        EXPECT_FLOAT_EQ(ToolsF32(b, 1464), -20.0f);
        EXPECT_FLOAT_EQ(ToolsF32(b, 1504), 10.0f);
        EXPECT_EQ(ToolsI16(b, 1544), 100);
        EXPECT_EQ(ToolsI16(b, 1564), 5);
        EXPECT_EQ(ToolsI16(b, 1548), row.extended ? 30000 : 20000);   // narrowed like copy-out
        EXPECT_EQ(ToolsI16(b, 1966), 1);
        EXPECT_EQ(ToolsI16(b, 1762), 21);
        EXPECT_EQ(ToolsText(b, 1764, 9), "10,20,30 ");
        if (row.extended) {
            // The extended arrays step by DAC: 2 bytes for single 16-bit fields, 20 for ten 16-bit
            // epoch values, 40 for ten 32-bit ones and 256 for the user list. Inside a DAC's part
            // the epoch index is added, so the duration of epoch 2 on DAC 1 lies at 2508 + 40 + 8
            // = 2556.
            int d = row.dac;
            EXPECT_EQ(ToolsI16(b, 2296 + 2 * d), 1);
            EXPECT_EQ(ToolsI16(b, 2300 + 2 * d), 1);
            EXPECT_EQ(ToolsI16(b, 2308 + 20 * d), 1);
            EXPECT_EQ(ToolsI16(b, 2308 + 20 * d + 2), 0);
            EXPECT_FLOAT_EQ(ToolsF32(b, 2348 + 40 * d), -20.0f);
            EXPECT_FLOAT_EQ(ToolsF32(b, 2428 + 40 * d), 10.0f);
            EXPECT_EQ(ToolsI32(b, 2508 + 40 * d + 8), 40000);
            EXPECT_EQ(ToolsI32(b, 2588 + 40 * d + 8), -3);
            EXPECT_EQ(ToolsI16(b, 3360 + 2 * d), 1);
            EXPECT_EQ(ToolsI16(b, 3368 + 2 * d), 21);
            EXPECT_EQ(ToolsText(b, 3376 + 256 * d, 9), "10,20,30 ");
            // The DAC that is not in use must stay switched off, so the waveform is not described
            // as playing on both.
            EXPECT_EQ(ToolsI16(b, 2296 + 2 * (1 - d)), 0);
            EXPECT_EQ(ToolsI16(b, 4512 + 6), 0);
            EXPECT_FLOAT_EQ(ToolsF32(b, 4576), 1.0f);
        }
        // Data, then the synch array, then the tags, each on a block boundary.
        int synchBlock = ToolsI32(b, 92);
        int tagBlock = ToolsI32(b, 44);
        // 6000 samples of 2 bytes follow the header. With the 2048-byte header the data ends at
        // byte 14048, which rounds up to block 28 for the synch array; with 6144 bytes it ends at
        // 18144, giving block 36.
        size_t dataEnd = (size_t)dataBlock * 512 + 6000 * 2;
        EXPECT_EQ(synchBlock, (int)((dataEnd + 511) / 512));
        EXPECT_EQ(ToolsI32(b, 96), 3);
        // A synch entry is 8 bytes: start, then length, both in multiplexed samples here. The
        // sweeps follow each other without gaps, hence starts 0, 2000 and 4000.
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(ToolsI32(b, (size_t)synchBlock * 512 + 8 * n), n * 2000) << "sweep " << n + 1;
            EXPECT_EQ(ToolsI32(b, (size_t)synchBlock * 512 + 8 * n + 4), 2000) << "sweep " << n + 1;
        }
        EXPECT_EQ(tagBlock, (int)(((size_t)synchBlock * 512 + 24 + 511) / 512));
        EXPECT_EQ(ToolsI32(b, 48), 2);
        // A tag record is 64 bytes: a 4-byte time, 56 bytes of text padded with blanks and a
        // 16-bit type at byte 60. The second tag's time is therefore 64 bytes into the block.
        EXPECT_EQ(ToolsI32(b, (size_t)tagBlock * 512 + 64), 1234);
        EXPECT_EQ(ToolsText(b, (size_t)tagBlock * 512 + 4, 56), std::string("first tag") + std::string(47, ' '));
        EXPECT_EQ(ToolsI16(b, (size_t)tagBlock * 512 + 60), 1);
        // The file ends right after the second tag. The last section is not filled up to a block
        // boundary.
        EXPECT_EQ(b.size(), (size_t)tagBlock * 512 + 128);
    }
}

// Hand-given samples land in the multiplexed data exactly, in sampling order,
// both as raw counts and through the scaling the header describes.
TEST(AbfGen, SamplesAreMultiplexedAndScaledAsTheHeaderSays)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.channelCount = 3;
    s.samplingSequence[0] = 5;
    s.samplingSequence[1] = 1;
    s.samplingSequence[2] = 9;
    s.channels[5].trace = ABFGEN_TRACE_CUSTOM;
    s.channels[1].trace = ABFGEN_TRACE_FLAT;
    // Channel 1 exercises every term of the scaling. Its scale is 10.24 / (2 * 0.05 * 5) / 32768 =
    // 0.000625 per count and its shift 2.5, so the level -12.5 is stored as (-12.5 - 2.5) /
    // 0.000625 = -24000, well inside 16 bits.
    s.channels[1].flatLevel = -12.5;
    s.channels[1].channelOffset = 2.5f;
    s.channels[1].adcGain = 2.0f;
    s.channels[1].telegraphEnabled = 1;
    s.channels[1].telegraphGain = 5.0f;
    s.channels[9].trace = ABFGEN_TRACE_RAMP;
    s.channels[9].rampFrom = -100.0;
    s.channels[9].rampTo = 100.0;
    s.customSample = HandValue;
    // The custom values are taken as counts and bypass the scaling, which is why channel 5 can be
    // compared for equality below.
    s.customIsRaw = 1;
    s.sweepCount = 2;
    // With 101 samples the ramp reaches its end value at index 100, so it climbs exactly 2 units
    // per sample: index 25 is -50 and index 100 is +100.
    s.samplesPerSweep = 101;
    std::string path = ToolsTempPath("mux.abf");
    ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
    std::vector<unsigned char> b = ReadBytes(path);
    std::remove(path.c_str());
    size_t data = 6144;
    float scale1, shift1, scale9, shift9;
    AbfGenChannelScaling(&s, 1, &scale1, &shift1);
    AbfGenChannelScaling(&s, 9, &scale9, &shift9);
    EXPECT_FLOAT_EQ(scale1, 10.24f / (2.0f * 0.05f * 5.0f) / 32768.0f);
    EXPECT_FLOAT_EQ(shift1, 2.5f);
    for (unsigned sweep = 1; sweep <= 2; ++sweep) {
        // One sweep takes 101 * 3 * 2 = 606 bytes, so sweep 2 starts 606 bytes after the header.
        // The sweeps are packed without padding between them.
        size_t at = data + (sweep - 1) * 101 * 3 * 2;
        for (size_t k = 0; k < 101; k += 25) {
            SCOPED_TRACE(testing::Message() << "sweep " << sweep << " sample " << k);
            EXPECT_EQ(RawSample(b, at, 3, 0, k), (int)HandValue(nullptr, 5, sweep, k));
            // Rounding to the nearest count can move a value by at most half a count, which is the
            // tolerance here. The ramp check adds 1e-6 for the limited precision of the float
            // scale and shift.
            EXPECT_NEAR(RawSample(b, at, 3, 1, k) * scale1 + shift1, -12.5, scale1 / 2);
            double ramp = -100.0 + 200.0 * (double)k / 100.0;
            EXPECT_NEAR(RawSample(b, at, 3, 2, k) * scale9 + shift9, ramp, scale9 / 2 + 1e-6);
        }
    }
}

// With sampleFormat 1 the data section holds 4-byte floats already in user units, so the level is
// read back without scale or shift. Sample 9 is the last of the ten, which also shows that the
// stride is 4 bytes.
TEST(AbfGen, FloatSamplesHoldTheUserValues)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.sampleFormat = 1;
    s.channels[0].trace = ABFGEN_TRACE_FLAT;
    s.channels[0].flatLevel = 3.25;
    s.sweepCount = 1;
    s.samplesPerSweep = 10;
    std::string path = ToolsTempPath("float.abf");
    ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
    std::vector<unsigned char> b = ReadBytes(path);
    std::remove(path.c_str());
    EXPECT_EQ(ToolsI16(b, 100), 1);
    EXPECT_FLOAT_EQ(ToolsF32(b, 6144 + 4 * 9), 3.25f);
    EXPECT_EQ(ToolsI32(b, 92) * 512, 6144 + 512);   // 40 bytes of data fill one block
}

// Every listed spike is a peak near +30 mV in the trace, and every excursion
// above 0 mV of the trace is a listed spike; the firing follows the current.
TEST(AbfGen, SpikeTimeFileMatchesTheTrace)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.sweepCount = 4;
    s.samplesPerSweep = 20000;
    // 20000 samples of 50 us make a sweep of one second, and the 15000-sample epoch drives the
    // cell for 0.75 s of it. The level rises by 100 pA per sweep: 60, 160, 260 and 360.
    s.sampleIntervalUs = 50.0f;
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 60.0f, 100.0f, 15000, 0};   // 1, 11, 21, 31 Hz at 0.1 Hz/pA above 50 pA
    std::string path = ToolsTempPath("spikes.abf");
    std::string spikePath = ToolsTempPath("spikes.txt");
    ASSERT_EQ(AbfGenWrite(&s, path.c_str(), spikePath.c_str(), nullptr), 1);
    std::string heading;
    std::vector<SpikeRow> rows = ReadSpikeFile(spikePath, &heading);
    std::remove(path.c_str());
    std::remove(spikePath.c_str());
    EXPECT_EQ(heading, "sweep\tchannel\tsample\tms");
    std::vector<double> values(20000);
    // Starts below zero so that the first sweep passes the "more spikes" check even if its weak
    // current produces no spike at all.
    int previousCount = -1;
    for (unsigned sweep = 1; sweep <= 4; ++sweep) {
        SCOPED_TRACE(testing::Message() << "sweep " << sweep);
        uint64_t count = 0;
        // The trace is computed again from the same description instead of being read from the
        // file. It comes as doubles, free of the rounding to 16-bit counts, so the peak can be
        // compared with 30.0 itself.
        ASSERT_EQ(AbfGenSweepValues(&s, sweep, 0, values.data(), values.size(), &count, nullptr), 1);
        ASSERT_EQ(count, 20000u);
        std::vector<long long> listed;
        for (const SpikeRow &r : rows) {
            if (r.sweep == sweep) {
                EXPECT_EQ(r.channel, 0);
                // 0.05 is the 50 us interval in milliseconds: a spike at sample 1200 must be
                // listed at 60 ms.
                EXPECT_NEAR(r.ms, (double)r.sample * 0.05, 1e-3);
                listed.push_back(r.sample);
            }
        }
        for (long long k : listed) {
            // A fatal check, because the next lines read the neighbours k - 1 and k + 1, which
            // must lie inside the 20000 values.
            ASSERT_TRUE(k > 0 && k < 19999);
            EXPECT_DOUBLE_EQ(values[(size_t)k], 30.0);
            EXPECT_LT(values[(size_t)k - 1], 30.0);
            EXPECT_LT(values[(size_t)k + 1], 30.0);
        }
        // Finds the spikes a second way, from the trace alone: each step from below 0 mV to 0 or
        // above counts once. The search starts at 1 because it looks at the sample before.
        std::vector<long long> crossings;
        for (size_t k = 1; k < values.size(); ++k) {
            if (values[k] >= 0.0 && values[k - 1] < 0.0) {
                crossings.push_back((long long)k);
            }
        }
        // Fatal, since the loop pairs both lists by index. Together with the limits below it rules
        // out a spike missing from the file as well as one listed without an upstroke.
        ASSERT_EQ(crossings.size(), listed.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_GE(listed[i], crossings[i]);
            EXPECT_LE(listed[i] - crossings[i], 4);   // the peak follows the upstroke within 0.2 ms
        }
        // The rise and fall make a spike about a millisecond wide above -30 mV.
        if (!listed.empty()) {
            size_t k = (size_t)listed[0];
            // Both ends walk outwards from the peak while the next sample is still above -30 mV,
            // stopping at the edges of the sweep. The width counts both end samples, hence the +
            // 1: 9 samples make 0.45 ms.
            size_t left = k, right = k;
            while (left > 0 && values[left - 1] > -30.0) --left;
            while (right + 1 < values.size() && values[right + 1] > -30.0) ++right;
            double widthMs = (double)(right - left + 1) * 0.05;
            EXPECT_GT(widthMs, 0.3);
            EXPECT_LT(widthMs, 1.2);
        }
        EXPECT_GT((int)listed.size(), previousCount);   // more current, more spikes
        previousCount = (int)listed.size();
        // Away from spikes the membrane rests near -65 mV.
        EXPECT_NEAR(values[10], -65.0, 1.5);
    }
}

// The same description must give the same bytes on a second run, and changing only the seed must
// change them. Without the second half, a generator that ignored the seed would pass.
TEST(AbfGen, SeedMakesTheFileReproducible)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.sweepCount = 2;
    s.samplesPerSweep = 5000;
    std::string a = ToolsTempPath("seed_a.abf");
    std::string b = ToolsTempPath("seed_b.abf");
    ASSERT_EQ(AbfGenWrite(&s, a.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(AbfGenWrite(&s, b.c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(ReadBytes(a) == ReadBytes(b));
    s.seed = 2;
    ASSERT_EQ(AbfGenWrite(&s, b.c_str(), nullptr, nullptr), 1);
    EXPECT_FALSE(ReadBytes(a) == ReadBytes(b));
    std::remove(a.c_str());
    std::remove(b.c_str());
}

// The program's numeric options reach the description whole: a seed keeps
// every bit, integers refuse fractions, bounded values refuse what is out of range.
TEST(AbfGen, NumericOptionsKeepTheirValues)
{
    // Ends in a blank because options are appended directly. The common options come before those
    // of the case, so a bad "--sweeps 2.5" must be refused even though a valid --sweeps was
    // already given.
    const std::string abfgen = std::string(QUELDO_BINARY_DIR) + "/tools/abfgen/abfgen ";
    const std::string common = "--sweeps 2 --samples 3000 ";
    // One run of the program. Since 0 in seed stands for a refusal, an accepted seed of 0 cannot
    // be a row of this table.
    struct Case {
        const char *options;
        uint64_t seed;      // the library's seed for the same file; 0: the program refuses
    };
    // The values sit at the edges of their types: 2^64 - 1 is the largest seed and 2^64 one too
    // many, and 2147483648 is 2^31, one more than a 32-bit int holds. For 2^53 + 1 the neighbour
    // tested below is 2^53, exactly what a detour through a double would give.
    const Case cases[] = {
        {"--seed 7", 7},
        {"--seed 9007199254740993", 9007199254740993ull},     // 2^53 + 1: lost in a double
        {"--seed 18446744073709551615", 18446744073709551615ull},
        {"--seed 18446744073709551616", 0},
        {"--seed -1", 0},
        {"--seed 1e3", 0},
        {"--sweeps 2.5", 0},
        {"--samples 0", 0},
        {"--mode 2147483648", 0},
        {"--size-mb 0", 0},
    };
    std::string viaProgram = ToolsTempPath("numeric_program.abf");
    std::string viaLibrary = ToolsTempPath("numeric_library.abf");
    std::string out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        int status = ToolsRun(abfgen + common + c.options + " " + viaProgram + " 2>/dev/null", &out);
        if (c.seed == 0) {
            EXPECT_NE(status, 0);
            continue;
        }
        // Fatal, because after a failed run the program's path could still hold the file of an
        // earlier row, and the comparison would be about the wrong bytes.
        ASSERT_EQ(status, 0);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.sweepCount = 2;
        s.samplesPerSweep = 3000;
        s.seed = c.seed;
        ASSERT_EQ(AbfGenWrite(&s, viaLibrary.c_str(), nullptr, nullptr), 1);
        EXPECT_TRUE(ReadBytes(viaProgram) == ReadBytes(viaLibrary));
        // The neighbouring seed makes another file, so the row proves every bit arrived.
        s.seed = c.seed - 1;
        ASSERT_EQ(AbfGenWrite(&s, viaLibrary.c_str(), nullptr, nullptr), 1);
        EXPECT_FALSE(ReadBytes(viaProgram) == ReadBytes(viaLibrary));
    }
    std::remove(viaProgram.c_str());
    std::remove(viaLibrary.c_str());
}

// Sweep layouts: regular starts per mode, varying event lengths, hand-given
// gaps, overlaps and unavailable starts, all as written in the synch array.
TEST(AbfGen, SynchArrayFollowsTheLayout)
{
    // Pairs of start and length, the length in samples per channel. A length of 0 means a full
    // sweep, so with 2 channels the lengths 100, 0, 50, 0 are written as 200, 400, 100, 400. The
    // third sweep starts at 150, inside the first, which runs to 200; the overlap must be written
    // as given.
    static const AbfGenSweep handGiven[] = {{0, 100}, {ABFGEN_START_UNAVAILABLE, 0}, {150, 50}, {5000, 0}};
    // starts are in the synch unit while lengths remain counts of multiplexed samples. In the row
    // with 1 us units, interSweepMs = 10 runs from start to start, so the starts step by 10000
    // although the lengths stay at 400. With unit 0 the starts are in samples too.
    struct Row {
        const char *name; int mode; float unitUs; double interSweepMs; const AbfGenSweep *list;
        unsigned listCount; uint32_t starts[4]; uint32_t lengths[4];
    };
    // 2 channels, 200 samples per channel, 10 us between multiplexed samples.
    const Row rows[] = {
        {"episodic back to back", 5, 0.0f, 0.0, nullptr, 0, {0, 400, 800, 1200}, {400, 400, 400, 400}},
        {"episodic in us units", 5, 1.0f, 10.0, nullptr, 0, {0, 10000, 20000, 30000}, {400, 400, 400, 400}},
        {"fixed events with gaps", 2, 0.0f, 0.0, nullptr, 0, {0, 600, 1200, 1800}, {400, 400, 400, 400}},
        {"variable events", 1, 0.0f, 0.0, nullptr, 0, {0, 600, 1200, 1800}, {400, 350, 300, 250}},
        {"gap-free chunks", 3, 0.0f, 0.0, nullptr, 0, {0, 400, 800, 1200}, {400, 400, 400, 400}},
        {"hand-given", 2, 0.0f, 0.0, handGiven, 4, {0, 0xFFFFFFFFu, 150, 5000}, {200, 400, 100, 400}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.operationMode = row.mode;
        s.channelCount = 2;
        s.samplingSequence[1] = 1;
        s.samplesPerSweep = 200;
        s.sweepCount = 4;
        s.sampleIntervalUs = 10.0f;
        s.synchTimeUnitUs = row.unitUs;
        s.interSweepMs = row.interSweepMs;
        s.sweepList = row.list;
        s.sweepListCount = row.listCount;
        s.synchArray = 1;
        std::string path = ToolsTempPath("synch.abf");
        ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
        std::vector<unsigned char> b = ReadBytes(path);
        std::remove(path.c_str());
        size_t synch = (size_t)ToolsI32(b, 92) * 512;
        int64_t total = 0;
        for (int n = 0; n < 4; ++n) {
            // Compared unsigned because the unavailable start is 0xFFFFFFFF, which reads as -1
            // from a signed 32-bit field.
            EXPECT_EQ((uint32_t)ToolsI32(b, synch + 8 * n), row.starts[n]) << "sweep " << n + 1;
            EXPECT_EQ((uint32_t)ToolsI32(b, synch + 8 * n + 4), row.lengths[n]) << "sweep " << n + 1;
            total += row.lengths[n];
        }
        // The sample count must be the sum of the lengths actually written, not sweeps times the
        // full length: the variable row has 400 + 350 + 300 + 250 = 1300, not 1600.
        EXPECT_EQ(ToolsI32(b, 10), total);
        EXPECT_EQ(ToolsI32(b, 96), 4);
        EXPECT_EQ(ToolsI32(b, 138), 400);   // the longest sweep
    }
}

// The ABF 2 header: the fixed block with its section map, then each section on
// a block of its own, the input channels in sampling order.
TEST(AbfGen, Abf2HeaderAtTheDocumentedOffsets)
{
    static const AbfGenTag tags[] = {{400, "first tag", 1}};
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.format = 2;
    s.fileVersion = 2.6f;
    s.channelCount = 2;
    s.samplingSequence[0] = 3;
    s.samplingSequence[1] = 0;
    AbfGenSetChannel(&s, 3, "Vm", "mV");
    AbfGenSetChannel(&s, 0, "Im", "pA");
    s.channels[3].adcGain = 2.0f;
    s.sweepCount = 3;
    s.samplesPerSweep = 1000;
    s.sampleIntervalUs = 25.0f;
    s.synchTimeUnitUs = 5.0f;
    s.stimulusDac = 1;
    s.waveformEnabled = 1;
    s.epochs[2] = {1, 40.0f, -5.0f, 300, 7};
    // These epochs belong to the output that is not the stimulus DAC. As stimulusDac is 1, they
    // end up on DAC 0 and come first among the epoch items.
    s.otherDacEpochs[0] = {2, 1.0f, 0.0f, 20, 0};
    s.tags = tags;
    s.tagCount = 1;
    TextCopy(s.comment, "comment");
    s.startTimeMs = 45296789;
    s.preTriggerSamples = 40;
    s.holdingCurrentPa = -20.0;
    std::string path = ToolsTempPath("abf2.abf");
    int error = -1;
    ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, &error), 1) << AbfGenErrorText(error);
    AbfGenLayout layout;
    // The blocks of data, tags and synch array are taken from the library's own layout for the
    // same description, so the section map is held against it and not against fixed numbers.
    ASSERT_EQ(AbfGenGetLayout(&s, &layout, nullptr), 1);
    std::vector<unsigned char> b = ReadBytes(path);
    std::remove(path.c_str());
    EXPECT_EQ(ToolsText(b, 0, 4), "ABF2");
    // The version is packed into bytes, major number on top: 2.6 becomes 02 06 00 00.
    EXPECT_EQ(ToolsI32(b, 4), 0x02060000);
    EXPECT_EQ(ToolsI32(b, 12), 3);
    EXPECT_EQ(ToolsI32(b, 16), 20260115);
    EXPECT_EQ(ToolsI32(b, 20), 45296789);
    // Section map: {entry offset, block, item size, count}.
    struct Entry { size_t at; int block, itemSize, count; } entries[] = {
        {76, 1, 512, 1}, {92, 2, 128, 2}, {108, 3, 256, 8}, {156, 7, 48, 2},
        {236, layout.dataBlock, 2, 6000}, {252, layout.tagBlock, 64, 1}, {316, layout.synchBlock, 8, 3},
    };
    // The count in a map entry is 64 bits wide, so its upper half at + 12 must be zero. The fixed
    // blocks follow from the sizes: two 128-byte inputs fit in block 2, eight 256-byte outputs
    // fill blocks 3 to 6, and the epochs start at block 7.
    for (const Entry &e : entries) {
        EXPECT_EQ(ToolsI32(b, e.at), e.block) << e.at;
        EXPECT_EQ(ToolsI32(b, e.at + 4), e.itemSize) << e.at;
        EXPECT_EQ(ToolsI32(b, e.at + 8), e.count) << e.at;
        EXPECT_EQ(ToolsI32(b, e.at + 12), 0) << e.at;
    }
    // The strings section has a 44-byte head holding the string count at + 8 and the size of the
    // text at + 16. Head and text together make the item size in the map, and the texts themselves
    // are separated by zero bytes.
    size_t strings = 512 * (size_t)ToolsI32(b, 220);
    EXPECT_EQ(ToolsText(b, strings, 4), "SSCH");
    EXPECT_EQ(ToolsI32(b, strings + 8), ToolsI32(b, 228));
    EXPECT_EQ(ToolsI32(b, strings + 16) + 44, ToolsI32(b, 224));
    // The length 17 is passed explicitly because the zero between the two texts would otherwise
    // end the string after "abfgen". The closing zero is the 18th byte.
    EXPECT_EQ(ToolsText(b, strings + 44, 18), std::string("abfgen\0(untitled)", 17) + '\0');
    // Protocol: mode, one full sampling cycle, synch unit, samples per sweep,
    // pre-trigger samples, sweeps per run, comment.
    EXPECT_EQ(ToolsI16(b, 512), 5);
    // The interval here covers both channels: 2 * 25 us = 50 us.
    EXPECT_FLOAT_EQ(ToolsF32(b, 514), 50.0f);
    EXPECT_FLOAT_EQ(ToolsF32(b, 526), 5.0f);
    EXPECT_EQ(ToolsI32(b, 534), 2000);
    EXPECT_EQ(ToolsI32(b, 538), 40);
    EXPECT_EQ(ToolsI32(b, 542), 3);
    EXPECT_EQ(ToolsI32(b, 512 + 132), 3);
    EXPECT_EQ(ToolsI16(b, 512 + 142), 1);
    // The first input item is channel 3, name and unit as string indexes.
    EXPECT_EQ(ToolsI16(b, 1024), 3);
    EXPECT_FLOAT_EQ(ToolsF32(b, 1024 + 28), 2.0f);
    EXPECT_FLOAT_EQ(ToolsF32(b, 1024 + 40), 0.05f);
    // Texts are referred to by their place in the strings section, counted from 1. After the two
    // texts checked above the comment is 3, so the name of the first input is 4.
    EXPECT_EQ(ToolsI32(b, 1024 + 74), 4);
    EXPECT_EQ(ToolsI16(b, 1024 + 128), 0);
    // Outputs 0 and 1 both play epochs; epoch items DAC by DAC. The stimulus
    // DAC holds its holding level.
    EXPECT_FLOAT_EQ(ToolsF32(b, 1536 + 256 + 12), -20.0f);
    EXPECT_EQ(ToolsI16(b, 1536 + 40), 1);
    EXPECT_EQ(ToolsI16(b, 1536 + 256 + 40), 1);
    EXPECT_EQ(ToolsI16(b, 1536 + 512 + 40), 0);
    // An epoch item is 48 bytes and names its epoch at + 0 and its DAC at + 2. Items exist for the
    // epochs in use only, so epoch 2 of DAC 1 directly follows epoch 0 of DAC 0.
    const size_t epoch = 7 * 512;
    EXPECT_EQ(ToolsI16(b, epoch + 2), 0);
    EXPECT_EQ(ToolsI16(b, epoch + 4), 2);
    EXPECT_EQ(ToolsI16(b, epoch + 48), 2);
    EXPECT_EQ(ToolsI16(b, epoch + 48 + 2), 1);
    EXPECT_FLOAT_EQ(ToolsF32(b, epoch + 48 + 10), -5.0f);
    EXPECT_EQ(ToolsI32(b, epoch + 48 + 18), 7);
}

TEST(AbfGen, RefusesWhatAnAbf1FileCannotHold)
{
    // change makes a default spec invalid in one respect, and error is the code expected for it.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    struct Row { const char *name; void (*change)(AbfGenSpec *); int error; };
    // The large case is exact: 0x40000000 samples in 2 sweeps make 2^31, one more than the signed
    // 32-bit sample count in the header can hold. It has its own error code, apart from the specs
    // that contradict themselves.
    const Row rows[] = {
        {"17 channels", [](AbfGenSpec *s) { s->channelCount = 17; }, ABFGEN_ERROR_BAD_SPEC},
        {"channel 16", [](AbfGenSpec *s) { s->samplingSequence[0] = 16; }, ABFGEN_ERROR_BAD_SPEC},
        {"mode 6", [](AbfGenSpec *s) { s->operationMode = 6; }, ABFGEN_ERROR_BAD_SPEC},
        {"no interval", [](AbfGenSpec *s) { s->sampleIntervalUs = 0.0f; }, ABFGEN_ERROR_BAD_SPEC},
        {"custom without source", [](AbfGenSpec *s) { s->channels[0].trace = ABFGEN_TRACE_CUSTOM; },
         ABFGEN_ERROR_BAD_SPEC},
        {"old header, long epoch", [](AbfGenSpec *s) { s->fileVersion = 1.5f; s->epochs[0].firstDuration = 40000; },
         ABFGEN_ERROR_BAD_SPEC},
        {"old header, other DAC", [](AbfGenSpec *s) {
             s->fileVersion = 1.3f; s->waveformEnabled = 1; s->stimulusDac = 1; s->activeDac = 0; },
         ABFGEN_ERROR_BAD_SPEC},
        {"2^31 samples", [](AbfGenSpec *s) { s->samplesPerSweep = 0x40000000; s->sweepCount = 2; },
         ABFGEN_ERROR_TOO_LARGE},
        {"older, 9 channels", [](AbfGenSpec *s) { AbfGenSetOlderKind(s, 2); s->channelCount = 9;
             for (int p = 0; p < 9; ++p) s->samplingSequence[p] = p; }, ABFGEN_ERROR_BAD_SPEC},
        {"older, epoch E", [](AbfGenSpec *s) { AbfGenSetOlderKind(s, 3); s->epochs[4].type = 1; },
         ABFGEN_ERROR_BAD_SPEC},
        {"older, float samples", [](AbfGenSpec *s) { AbfGenSetOlderKind(s, 3); s->sampleFormat = 1; },
         ABFGEN_ERROR_BAD_SPEC},
        {"older continuous, episodic mode", [](AbfGenSpec *s) { AbfGenSetOlderKind(s, 2); s->operationMode = 5; },
         ABFGEN_ERROR_BAD_SPEC},
        {"MBF in an ABF file", [](AbfGenSpec *s) { s->mbfFloats = 1; }, ABFGEN_ERROR_BAD_SPEC},
        {"ABF 2, version 1.83", [](AbfGenSpec *s) { s->format = 2; }, ABFGEN_ERROR_BAD_SPEC},
        {"ABF 2, second interval", [](AbfGenSpec *s) {
             s->format = 2; s->fileVersion = 2.9f; s->secondSampleIntervalUs = 100.0f; },
         ABFGEN_ERROR_BAD_SPEC},
        {"ABF 2 of an older kind", [](AbfGenSpec *s) {
             AbfGenSetOlderKind(s, 3); s->format = 2; s->fileVersion = 2.9f; }, ABFGEN_ERROR_BAD_SPEC},
    };
    for (const Row &row : rows) {
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        row.change(&s);
        char why[120];
        int error = 0;
        // The check alone must refuse with a code and a readable reason. The write below must then
        // refuse by itself, without relying on the caller to have checked, and before a file
        // appears.
        EXPECT_EQ(AbfGenCheckSpec(&s, why, sizeof why, &error), 0) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_NE(why[0], '\0') << row.name;
        std::string path = ToolsTempPath("refused.abf");
        EXPECT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, &error), 0) << row.name;
        EXPECT_FALSE(ReadBytes(path).size() > 0) << row.name << ": nothing is written";
    }
}

// A float of an older kind's block, IEEE or MBF.
float OlderFloat(const std::vector<unsigned char> &b, int index, bool mbf)
{
    uint32_t bits = (uint32_t)ToolsI32(b, 4 * (size_t)index);
    if (mbf) {
        // MBF keeps the exponent in the top byte and the sign in bit 23, and its exponent is 2
        // higher than the IEEE one. So 1.0 has exponent 129, which becomes 127, and -4 turns from
        // 0x83800000 into 0xC0800000. Exponents below 2 would go negative and are read as zero.
        uint32_t exponent = bits >> 24;
        bits = exponent < 2 ? 0 : (((bits >> 23) & 1u) << 31) | ((exponent - 2) << 23) | (bits & 0x7FFFFFu);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(AbfGen, OlderKindsBlockTextsAndSections)
{
    static const AbfGenOlderSynchEntry slots[] = {{1, 0}, {0, 100}};
    static const AbfGenTag tags[] = {{7, "", 0}, {-1, "", 0}};
    // synchAt and tagAt are block numbers, 0 for a section that is absent. The data ends at byte
    // 3424, so the next section starts at block 7, byte 3584. Without slots that is the tags; with
    // slots the slots take block 7 and the tags move to block 8.
    struct Row {
        const char *name; int kind; bool mbf; bool withSlots;
        float selector, mode; int32_t synchAt, tagAt, fileBytes;
    };
    // 2 channels {2, 5}, 2 sweeps of 300 samples a channel: data 2400 bytes from byte 1024.
    const Row rows[] = {
        {"continuous, IEEE", ABFGEN_KIND_OLDER_CONTINUOUS, false, false, 10, 3, 0, 7, 3584 + 12},
        {"episodic, MBF", ABFGEN_KIND_OLDER_EPISODIC, true, false, 1, 5, 0, 7, 3584 + 12},
        {"continuous slots", ABFGEN_KIND_OLDER_CONTINUOUS, false, true, 10, 1, 7, 8, 4096 + 12 + 8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        AbfGenSetOlderKind(&s, row.kind);
        s.operationMode = (int)row.mode;
        s.mbfFloats = row.mbf;
        s.channelCount = 2;
        s.samplingSequence[0] = 2;
        s.samplingSequence[1] = 5;
        s.channels[5].channelOffset = -4.0f;
        s.samplesPerSweep = 300;
        s.sweepCount = 2;
        s.waveformEnabled = row.kind == ABFGEN_KIND_OLDER_EPISODIC;
        s.epochs[0] = {1, -20.0f, 5.0f, 100, 10};
        s.olderSynch = row.withSlots ? slots : nullptr;
        s.olderSynchCount = row.withSlots ? 2 : 0;
        s.tags = tags;
        s.tagCount = 2;
        TextCopy(s.comment, "older");
        std::string path = ToolsTempPath("older.dat");
        ASSERT_EQ(AbfGenWrite(&s, path.c_str(), nullptr, nullptr), 1);
        std::vector<unsigned char> b = ReadBytes(path);
        std::remove(path.c_str());
        ASSERT_EQ((int32_t)b.size(), row.fileBytes);
        // Pairs of float index and expected value; the whole block, counts and block numbers
        // included, is made of floats. Per-channel values go by sampling position here: the offset
        // of channel 5, second in the sequence, is at 32 + 1. Epoch fields step by 4, and a
        // continuous file leaves them zero.
        const struct { int index; float value; } floats[] = {
            {0, row.selector}, {1, 2}, {2, 1200}, {4, 600}, {5, 50}, {6, 2}, {8, 5.3f}, {10, 10.24f},
            {11, 32768}, {12, (float)row.synchAt}, {13, row.withSlots ? 2.0f : 0.0f}, {14, (float)row.tagAt},
            {15, 2}, {16, 2}, {17, 5}, {24, 0.05f}, {33, -4}, {40, 1}, {48, row.kind == 3 ? 1.0f : 0.0f},
            {56, row.kind == 3 ? -20.0f : 0.0f}, {68, row.kind == 3 ? 10.0f : 0.0f},
        };
        // Exact equality is justified even for 5.3f and 0.05f, because MBF and IEEE singles have
        // equally long mantissas and the conversion loses nothing.
        for (const auto &f : floats)
            EXPECT_EQ(OlderFloat(b, f.index, row.mbf), f.value) << "float " << f.index;
        EXPECT_EQ(ToolsText(b, 320, 77), "older" + std::string(72, ' '));
        // Names follow the 77-byte comment, 10 bytes each and in sampling order, so channels 2 and
        // 5 stand side by side.
        EXPECT_EQ(ToolsText(b, 397, 20), "IN 2      IN 5      ");
        EXPECT_EQ(b[477], 0);
        if (row.withSlots) {
            // A slot is two 16-bit numbers, so the second slot {0, 100} lies 4 bytes into the
            // block.
            EXPECT_EQ(ToolsI16(b, 7 * 512 + 4), 0);
            EXPECT_EQ(ToolsI16(b, 7 * 512 + 6), 100);
        }
        // The tag section is a 4-byte count followed by 4-byte times only. Texts and types of the
        // tags are not stored.
        EXPECT_EQ(ToolsI32(b, row.tagAt * 512), 2);
        EXPECT_EQ(ToolsI32(b, row.tagAt * 512 + 4), 7);
        EXPECT_EQ(ToolsI32(b, row.tagAt * 512 + 8), -1);
    }
}

TEST(AbfGen, UserListsAndIncrementsGiveTheEpochValues)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 5.0f, 2.5f, 200, 0};
    s.epochs[1] = {1, 0.0f, 0.0f, 500, 100};
    s.userListEnabled = 1;
    // 21 selects the level of the first epoch. The list then replaces level and increment
    // together: sweep 2 gives 20, not 5 + 2.5.
    s.userListParameter = 21;
    TextCopy(s.userList, "10,20,30");
    EXPECT_DOUBLE_EQ(AbfGenEpochLevel(&s, 2, 0), 20.0);
    EXPECT_DOUBLE_EQ(AbfGenEpochLevel(&s, 5, 0), 30.0);   // past the list: its last item
    // An epoch the list does not name keeps its increment, counted from sweep 1: 500 + 2 * 100 =
    // 700 in sweep 3.
    EXPECT_EQ(AbfGenEpochDuration(&s, 3, 1), 700);
    s.userListParameter = 32;   // duration of epoch B from the list
    EXPECT_DOUBLE_EQ(AbfGenEpochLevel(&s, 2, 0), 7.5);
    EXPECT_EQ(AbfGenEpochDuration(&s, 2, 1), 20);
    // Samples per channel: holding 10000 / 64 = 156, epoch A 200 samples.
    s.userListEnabled = 0;
    // A holding current of -1 differs from epoch B's level of 0, so the checks can tell the two
    // apart. In sweep 3 epoch A covers samples 156 to 355 at 5 + 2 * 2.5 = 10, epoch B the 700
    // samples from 356, and sample 1056 is back at holding.
    s.holdingCurrentPa = -1.0;
    EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, 1, 155), -1.0);
    EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, 1, 156), 5.0);
    EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, 3, 355), 10.0);
    EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, 3, 356), 0.0);
    EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, 3, 356 + 700), -1.0);
}

// The program writes the same file as the library for the same description.
// The lists given per channel apply to the channels wherever --channels stands.
TEST(AbfGen, ProgramMatchesTheLibrary)
{
    std::string viaProgram = ToolsTempPath("program.abf");
    std::string viaReordered = ToolsTempPath("reordered.abf");
    std::string out;
    const std::string abfgen = std::string(QUELDO_BINARY_DIR) + "/tools/abfgen/abfgen ";
    const std::string common = "--mode 5 --sweeps 3 --samples 2000 --interval-us 50 --epoch 1:100:50:1000:0 "
                               "--tag 10:hello --seed 7 ";
    ASSERT_EQ(ToolsRun(abfgen + "--channels 0,2 --units mV,pA " + common + viaProgram, &out), 0);
    ASSERT_EQ(ToolsRun(abfgen + "--units mV,pA " + common + "--channels 0,2 " + viaReordered, &out), 0);
    // Mode and interval are given to the program but not set here, because 5 and 50 us are the
    // library's defaults. The same goes for channel 0 with its mV unit.
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.channelCount = 2;
    s.samplingSequence[1] = 2;
    AbfGenSetChannel(&s, 2, "IN 2", "pA");
    s.sweepCount = 3;
    s.samplesPerSweep = 2000;
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 100.0f, 50.0f, 1000, 0};
    AbfGenTag tag = {10, "hello", 1};
    s.tags = &tag;
    s.tagCount = 1;
    s.seed = 7;
    std::string viaLibrary = ToolsTempPath("library.abf");
    ASSERT_EQ(AbfGenWrite(&s, viaLibrary.c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(ReadBytes(viaProgram) == ReadBytes(viaLibrary));
    EXPECT_TRUE(ReadBytes(viaReordered) == ReadBytes(viaLibrary));
    std::remove(viaProgram.c_str());
    std::remove(viaReordered.c_str());
    std::remove(viaLibrary.c_str());

    // An older continuous file with slots: the kind stands last, yet sets the rest.
    ASSERT_EQ(ToolsRun(abfgen + "--samples 500 --sweeps 2 --mbf --older-synch 1:0,0:200 --comment c --kind 2 " +
                           viaProgram, &out), 0);
    // Starting over from the defaults drops the channels, epochs and tags of the previous
    // description, which would otherwise leak into this one.
    AbfGenInitSpec(&s);
    AbfGenSetOlderKind(&s, ABFGEN_KIND_OLDER_CONTINUOUS);
    // The command line names no mode, so the program has to arrive at mode 1 by itself when slots
    // are given for a continuous file.
    s.operationMode = 1;
    s.samplesPerSweep = 500;
    s.sweepCount = 2;
    s.mbfFloats = 1;
    static const AbfGenOlderSynchEntry slots[] = {{1, 0}, {0, 200}};
    s.olderSynch = slots;
    s.olderSynchCount = 2;
    TextCopy(s.comment, "c");
    ASSERT_EQ(AbfGenWrite(&s, viaLibrary.c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(ReadBytes(viaProgram) == ReadBytes(viaLibrary));
    std::remove(viaProgram.c_str());
    std::remove(viaLibrary.c_str());

    EXPECT_EQ(ToolsRun(std::string(QUELDO_BINARY_DIR) + "/tools/abfgen/abfgen --help", &out), 0);
    EXPECT_NE(out.find("--spike-times"), std::string::npos);
    // ABF 2 through the program and the library.
    ASSERT_EQ(ToolsRun(abfgen + "--format 2 --comment note --other-epoch 1:5:0:40:0 " + common + viaProgram, &out), 0);
    AbfGenInitSpec(&s);
    s.sweepCount = 3;
    s.samplesPerSweep = 2000;
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 100.0f, 50.0f, 1000, 0};
    s.tags = &tag;
    s.tagCount = 1;
    s.seed = 7;
    s.format = 2;
    // The program gets only --format 2, so it must choose version 2.9 on its own for the files to
    // match.
    s.fileVersion = 2.9f;
    s.otherDacEpochs[0] = {1, 5.0f, 0.0f, 40, 0};
    TextCopy(s.comment, "note");
    ASSERT_EQ(AbfGenWrite(&s, viaLibrary.c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(ReadBytes(viaProgram) == ReadBytes(viaLibrary));
    std::remove(viaProgram.c_str());
    std::remove(viaLibrary.c_str());

    // Each of these must end with a non-zero status: a mode that is no number, three units for two
    // channels, a size far beyond what the file can hold, and an unknown format.
    for (const char *refused : {"--mode x", "--channels 0,1 --units mV,pA,zz", "--size-mb 1e12", "--format 3"})
        EXPECT_NE(ToolsRun(abfgen + refused + " " + ToolsTempPath("refused.abf") + " 2>/dev/null", &out), 0)
            << refused;
}
