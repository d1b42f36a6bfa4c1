#include "analysis/noise.h"

#include "abf/abf.h"
#include "analysis/detect.h"
#include "countspike_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <string>
#include <vector>

using namespace countspike_test;

namespace {

double ConstantRaw(void *, int, unsigned, uint64_t) { return 120.0; }
// Four counts per sample, starting again in every sweep of 1000 samples.
double RampRaw(void *, int, unsigned, uint64_t index) { return -2000.0 + 4.0 * (double)(index % 1000); }

struct NoiseCase {
    const char *name;
    AbfGenSampleFunction trace;
    int firstSweep, lastSweep;
    int pretrigger;
    double expected;
    const char *box;  // the warning box text, or null for none
};

// Five sweeps of 1000 raw samples on channel 0 (or as many as asked for).
std::string WriteRawRecording(const ScratchFolder &folder, AbfGenSampleFunction trace,
                              int sweeps = 5, int samplesPerSweep = 1000)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sweepCount = sweeps;
    gen.samplesPerSweep = samplesPerSweep;
    gen.channels[0].trace = ABFGEN_TRACE_CUSTOM;
    gen.customSample = trace;
    gen.customIsRaw = 1;
    std::string path = folder.File("raw.abf");
    WriteRecording(gen, path);
    return path;
}

// EstimateRmsSlope over channel 0 of the recording at path, with a buffer of
// the longest sweep, as the analysis calls it; the file is closed again.
double EstimateOnFile(const std::string &path, int firstSweep, int lastSweep, int pretrigger, float scale)
{
    AbfInitialize(nullptr);
    AbfHeader header;
    AbfInitializeHeader(&header);
    int fileNumber = -1, error = 0;
    unsigned maxSamples = 0, sweeps = 0;
    if (!AbfOpenForRead(path.c_str(), &fileNumber, 0, &header, &maxSamples, &sweeps, &error)) {
        ADD_FAILURE() << path << " does not open: " << error;
        return NAN;
    }
    std::vector<int16_t> buffer(maxSamples + 1);
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    double rms = EstimateRmsSlope(fileNumber, firstSweep, lastSweep, 0, pretrigger, buffer.data(), SLOPE_WINDOW,
                                  scale, &header, &progress, nullptr);
    EXPECT_TRUE(AbfClose(fileNumber, &error));
    return rms;
}

TEST(EstimateRmsSlope, CasesOfTheEstimate)
{
    const NoiseCase cases[] = {
        {"constant signal", ConstantRaw, 1, 5, 0, 0.0, nullptr},
        {"ramp of 4 counts a sample", RampRaw, 1, 5, 0, 4.0, nullptr},
        {"pretrigger period only", RampRaw, 2, 3, 500, 4.0, nullptr},
        {"sweep 6 of 5", RampRaw, 1, 10, 0, -1.0, "box|Error|Error reading episode 6 from channel 0\n|48"},
        {"period longer than the sweep", RampRaw, 1, 2, 1001, -1.0,
         "box|Error|Not enough samples to compute RMS norm\n|48"},
        {"no slope fits the period", RampRaw, 1, 2, 3, -1.0,
         "box|Error|Not enough samples to compute RMS norm\n|48"},
        {"first sweep after the last", RampRaw, 3, 2, 0, -1.0,
         "box|Error|Not enough samples to compute RMS norm\n|48"},
    };
    for (const NoiseCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = WriteRawRecording(folder, c.trace);
        ScriptedUi ui;

        double rms = EstimateOnFile(path, c.firstSweep, c.lastSweep, c.pretrigger, 0.1f);

        EXPECT_DOUBLE_EQ(rms, c.expected);
        std::string log = ui.Log();
        if (c.box) {
            EXPECT_EQ(log, std::string(c.box) + "\n");
        } else {
            EXPECT_EQ(log.find("box|"), std::string::npos) << log;
        }
    }
}

// Noise of a few counts around a level that moves from sweep to sweep.
double NoisyRaw(void *, int, unsigned sweep, uint64_t index)
{
    uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ull ^ sweep * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return -3000.0 + 700.0 * sweep + (double)(x % 41) - 20.0;
}
// Full-scale steps every two samples: each slope is the largest there is.
double ClippedRaw(void *, int, unsigned, uint64_t index) { return (index / 2) % 2 ? 32767.0 : -32768.0; }

// The estimate as its definition reads: each slope of the window through
// LocalSlope, squared and added in turn as a double.
double PlainRmsSlope(const std::string &path, int firstSweep, int lastSweep, int pretrigger)
{
    AbfHeader header;
    AbfInitializeHeader(&header);
    int fileNumber = -1, error = 0;
    unsigned maxSamples = 0, sweeps = 0;
    EXPECT_TRUE(AbfOpenForRead(path.c_str(), &fileNumber, 0, &header, &maxSamples, &sweeps, &error));
    std::vector<int16_t> buffer(maxSamples + 1);
    double sum = 0.0;
    long long taken = 0;
    for (int sweep = firstSweep; sweep <= lastSweep; ++sweep) {
        unsigned samples = 0;
        EXPECT_TRUE(AbfReadChannel(fileNumber, &header, 0, (unsigned)sweep, buffer.data(), &samples, &error));
        double limit = (pretrigger ? pretrigger : (int)samples) * 0.95 - SLOPE_WINDOW;
        taken = 0;
        for (int k = 0; k < limit; ++k, ++taken) {
            double slope = LocalSlope(buffer.data() + k, SLOPE_WINDOW);
            sum += slope * slope;
        }
    }
    EXPECT_TRUE(AbfClose(fileNumber, &error));
    return sqrt(sum / ((double)(lastSweep - firstSweep + 1) * (double)taken));
}

TEST(EstimateRmsSlope, SameBitsAsTheSlopeBySlopeSum)
{
    // The clipped recording's squares pass 2^51 in its second sweep, where a
    // sum of doubles starts to round; the estimate must round as it does.
    const struct {
        const char *name;
        AbfGenSampleFunction trace;
        int sweeps, samples, firstSweep, lastSweep, pretrigger;
    } cases[] = {
        {"noise, whole sweeps", NoisyRaw, 4, 3000, 1, 4, 0},
        {"noise, pretrigger period", NoisyRaw, 4, 3000, 2, 3, 1234},
        {"clipped, beyond exact integers in doubles", ClippedRaw, 2, 1200000, 1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = WriteRawRecording(folder, c.trace, c.sweeps, c.samples);
        ScriptedUi ui;

        double rms = EstimateOnFile(path, c.firstSweep, c.lastSweep, c.pretrigger, 1.0f);

        double plain = PlainRmsSlope(path, c.firstSweep, c.lastSweep, c.pretrigger);
        EXPECT_GT(rms, 0.0);
        EXPECT_EQ(memcmp(&rms, &plain, sizeof rms), 0) << rms << " against " << plain;
    }
}

} // namespace
