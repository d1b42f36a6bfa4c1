#include "analysis/noise.h"

#include "abf/abf.h"
#include "analysis/detect.h"
#include "countspike_fixture.h"

#include <gtest/gtest.h>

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

// Five sweeps of 1000 raw samples on channel 0.
std::string WriteRawRecording(const ScratchFolder &folder, AbfGenSampleFunction trace)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sweepCount = 5;
    gen.samplesPerSweep = 1000;
    gen.channels[0].trace = ABFGEN_TRACE_CUSTOM;
    gen.customSample = trace;
    gen.customIsRaw = 1;
    std::string path = folder.File("raw.abf");
    WriteRecording(gen, path);
    return path;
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
        AbfInitialize(nullptr);
        AbfHeader header;
        AbfInitializeHeader(&header);
        int fileNumber = -1, error = 0;
        unsigned maxSamples = 0, sweeps = 0;
        ASSERT_TRUE(AbfOpenForRead(path.c_str(), &fileNumber, 0, &header, &maxSamples, &sweeps, &error));
        std::vector<int16_t> buffer(maxSamples + 1);
        ProgressInfo progress;
        ProgressInfoSetDefaults(&progress);

        double rms = EstimateRmsSlope(fileNumber, c.firstSweep, c.lastSweep, 0, c.pretrigger, buffer.data(),
                                      SLOPE_WINDOW, 0.1f, &header, &progress);

        EXPECT_DOUBLE_EQ(rms, c.expected);
        std::string log = ui.Log();
        if (c.box) {
            EXPECT_EQ(log, std::string(c.box) + "\n");
        } else {
            EXPECT_EQ(log.find("box|"), std::string::npos) << log;
        }
        EXPECT_TRUE(AbfClose(fileNumber, &error));
    }
}

} // namespace
