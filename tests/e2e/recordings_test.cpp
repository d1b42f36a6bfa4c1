// Whole analyses checked against what is known of the recordings: the
// generator's true spike times, and the real recordings of the test data.
#include "analysis/analysis.h"
#include "analysis/countspike_fixture.h"
#include "batch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace countspike_test;

namespace {

// The X file: after two heading lines, "sweep\tcount\tlatency\t...".
std::map<int, std::vector<double>> ReadChannelOutput(const std::string &path)
{
    std::map<int, std::vector<double>> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int sweep, count;
        fields >> sweep >> count;
        std::vector<double> &row = rows[sweep];
        double latency;
        while (fields >> latency)
            row.push_back(latency);
        EXPECT_EQ((int)row.size(), count) << line;
    }
    return rows;
}

// Clean traces (no noise) and the default threshold: every spike the
// generator made is found at its peak, and nothing else. The onset is 0, so a
// latency is the peak's time in the sweep.
TEST(Detection, EveryTrueSpikeFoundAndNothingElse)
{
    struct Case {
        const char *name;
        int channelCount;
        int sequence[2];
        const char *xFiles[2];
    };
    const Case cases[] = {
        {"one channel", 1, {0, 0}, {"99318X01.prn", nullptr}},
        {"channels 0 and 2", 2, {0, 2}, {"A9318X01.prn", "C9318X01.prn"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.channelCount = c.channelCount;
        for (int i = 0; i < c.channelCount; ++i) {
            gen.samplingSequence[i] = c.sequence[i];
            gen.channels[c.sequence[i]].noiseSd = 0;
        }
        gen.sweepCount = 8;
        gen.waveformEnabled = 1;
        gen.holdingCurrentPa = 0;
        gen.epochs[0] = {1, 100.0f, 60.0f, 8000, 0};
        gen.seed = 21;
        std::string data = folder.File("99318001.abf");
        std::string truth = folder.File("spikes.txt");
        WriteRecording(gen, data, truth.c_str());
        SpikeParams p;
        SpikeParamsSetDefaults(&p);
        p.countOnsetMs = 0;
        ScriptedUi ui;
        ProgressInfo progress;
        ProgressInfoSetDefaults(&progress);
        ASSERT_EQ(Countspike(&p, data.c_str(), nullptr, &progress), 1) << ui.Log();

        SpikeTimes expected = ReadTrueSpikes(truth);
        int total = 0;
        for (int k = 0; k < c.channelCount; ++k) {
            std::map<int, std::vector<double>> found = ReadChannelOutput(folder.File(c.xFiles[k]));
            for (int sweep = 1; sweep <= 8; ++sweep) {
                const std::vector<double> &want = expected[{sweep, c.sequence[k]}];
                const std::vector<double> &got = found[sweep];
                ASSERT_EQ(got.size(), want.size()) << "sweep " << sweep << ", channel " << c.sequence[k];
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_NEAR(got[i], want[i], 0.006) << "sweep " << sweep << ", spike " << i;
                total += (int)want.size();
            }
        }
        EXPECT_GT(total, 8 * c.channelCount * 3);
    }
}

// The real recordings with every output on: each is analysed except the
// version 2 file, which is refused, and the counts are those of a cell.
TEST(RealRecordings, AnalysedWithEveryOutputOn)
{
    struct Case {
        const char *file;
        int result;
        int sweeps;
        bool fires;  // current steps that make the cell fire (it rests near -10 mV
                     // during the steps, so its spikes are counted above -5 mV)
    };
    const Case cases[] = {
        {"episodic_2ch_steps.abf", 1, 10, true},
        {"gapfree_1ch_tags.abf", 1, 74, false},
        {"episodic_v13_1ch.abf", 1, 3, false},
        {"episodic_v13_odd_date.abf", 1, 50, false},
        {"version2_format.abf", 1, 10, false},
        {"abf2_episodic_4ch_epochs.abf", 1, 10, false},
        {"abf2_episodic_tag.abf", 1, 60, false},
        {"abf2_events_1ch.abf", 1, 3, false},
        {"abf2_episodic_float.abf", 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScratchFolder folder;
        SpikeParams p;
        SpikeParamsSetDefaults(&p);
        p.rawDataOutput = p.tagfileOutput = p.doFrequencies = p.doRasters = p.ratemeterOutput = 'Y';
        p.stimuliOutput = p.episodeTimes = p.lastSpikeInSummary = p.lastBurstInSummary = 'Y';
        p.thresholdMv = -5;
        p.hysteresisMv = -8;
        ScriptedUi ui;
        ProgressInfo progress;
        ProgressInfoSetDefaults(&progress);
        std::string data = std::string(QUELDO_TESTDATA_DIR) + "/abf/" + c.file;

        int result = Countspike(&p, data.c_str(), folder.Path().c_str(), &progress);

        EXPECT_EQ(result, c.result) << ui.Log();
        if (c.result == 0) {
            EXPECT_EQ(ui.Log(), "box|Error|This file is a Floating Point ABF,\n and cannot be read by Queldo|48\n");
            continue;
        }
        EXPECT_EQ(ui.Log().find("box|"), std::string::npos) << ui.Log();
        // A row per sweep; counts of a cell: spikes where it fires, and no
        // sweep with more than one spike a millisecond.
        std::string base = std::string(c.file).substr(0, strlen(c.file) - 4);
        std::string u = ReadFile(folder.File(base.substr(0, base.size() - 3) + "U" +
                                                 base.substr(base.size() - 2) + ".prn"));
        std::istringstream rows(u);
        std::string line;
        int lines = 0, spikes = 0;
        while (std::getline(rows, line)) {
            if (++lines <= 3)
                continue;
            int count = atoi(line.substr(line.find(',') + 1).c_str());
            EXPECT_LT(count, 1000) << line.substr(0, 80);
            spikes += count;
        }
        EXPECT_EQ(lines, 3 + c.sweeps) << u.substr(0, 400);
        if (c.fires) {
            EXPECT_GT(spikes, 15) << u.substr(0, 400);
        }
    }
}

// The current steps of the real recording play on the first output while the
// second one's waveform is enabled and empty: counted in the steps' epoch, the
// sweeps have the steps' levels and the f/I lines a slope. The levels suit
// the cell, which rests near -17 mV during the larger steps.
TEST(RealRecordings, CurrentStepsCountedInTheirEpoch)
{
    ScratchFolder folder;
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.stimulusEpoch = 'B';
    p.stimuliOutput = p.doFrequencies = 'Y';
    p.thresholdMv = 0;
    p.hysteresisMv = -2;
    p.maxSpikeDurationMs = 5;
    ScriptedUi ui;
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    std::string data = std::string(QUELDO_TESTDATA_DIR) + "/abf/episodic_2ch_steps.abf";

    ASSERT_EQ(Countspike(&p, data.c_str(), folder.Path().c_str(), &progress), 1) << ui.Log();

    std::istringstream v(ReadFile(folder.File("episodic_2ch_stVps.prn")));
    std::string line;
    for (int i = 0; i < 3; ++i)
        std::getline(v, line);
    int spikes = 0;
    for (int sweep = 1; sweep <= 10; ++sweep) {
        ASSERT_TRUE(std::getline(v, line));
        int number = 0, count = 0;
        double level = 0;
        ASSERT_GE(sscanf(line.c_str(), "%d\t%lf\t%d", &number, &level, &count), 2) << line;
        EXPECT_EQ(number, sweep);
        EXPECT_EQ(level, -120 + 60 * (sweep - 1)) << line;
        spikes += count;
    }
    EXPECT_EQ(spikes, 58); // every spike the trace holds
    std::string k = ReadFile(folder.File("episodic_2ch_stKps.prn"));
    size_t table = k.find("Interval Number");
    ASSERT_NE(table, std::string::npos);
    std::istringstream fits(k.substr(table));
    std::getline(fits, line);
    for (int set = 1; set <= 3; ++set) {
        ASSERT_TRUE(std::getline(fits, line));
        int number = 0;
        double slope = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%d\t%lf", &number, &slope), 2) << line;
        EXPECT_GT(slope, 0.0) << line;
        EXPECT_LT(slope, 10.0) << line;
    }
}

} // namespace
