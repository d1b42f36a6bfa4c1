// The tidy tables of a batch run (--table DIR), through the batch front end
// run in-process: their bytes, the order of the files' rows, and the times of
// the spikes against the generator's true spike times.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "batch/batch.h"
#include "batch/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

// The cells of one line as the header names them; no quoted cells.
std::vector<std::string> Cells(const std::string &line)
{
    std::vector<std::string> cells;
    std::istringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ','))
        cells.push_back(cell);
    if (!line.empty() && line.back() == ',')
        cells.push_back("");
    return cells;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class BatchTable : public testing::Test {
protected:
    void SetUp() override { tables_ = folder_.File("tables"); }
    std::string Spikes() const { return ReadFile(tables_ + "/spikes.csv"); }
    std::string Sweeps() const { return ReadFile(tables_ + "/sweeps.csv"); }

    ScratchFolder folder_;
    ConfigHomeOverride config_{folder_.Path()};
    std::string tables_;
};

// A channel name and a file name that need quoting, a name and a unit in
// Windows-1252, a sweep without spikes (0, empty cells beside it), and the
// rows of the files in command-line order with none for a file that failed.
TEST_F(BatchTable, CellsAreQuotedAndFilesComeInOrder)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sweepCount = 2;
    gen.samplesPerSweep = 4000;
    AbfGenSetChannel(&gen, 0, "a,\"b\"\xB5", "\xB5V");
    gen.channels[0].trace = ABFGEN_TRACE_NEURON;
    gen.channels[0].channelScale = 0.00005f;   // volts per uV: the neuron's mV as they were
    std::string quoted = folder_.File("cell, 1.abf");
    WriteRecording(gen, quoted);
    AbfGenInitSpec(&gen);
    gen.sweepCount = 1;
    gen.samplesPerSweep = 4000;
    gen.baseCurrentPa = 0;   // below the rheobase: no spike
    std::string quiet = folder_.File("quiet.abf");
    WriteRecording(gen, quiet);
    std::string missing = folder_.File("missing.abf");

    BatchResult r = RunBatch({"--batch", "--quiet", "--table", tables_.c_str(), "--set", "countOnsetMs=0",
                      quiet.c_str(), missing.c_str(), quoted.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_FAILED) << r.err;
    std::string sweeps = Sweeps();
    std::string spikes = Spikes();
    ASSERT_EQ(sweeps.rfind(TABLE_SWEEPS_HEADER, 0), 0u) << sweeps;
    ASSERT_EQ(spikes.rfind(TABLE_SPIKES_HEADER, 0), 0u) << spikes;
    EXPECT_EQ(sweeps.find('\r'), std::string::npos);
    EXPECT_EQ(spikes.find('\r'), std::string::npos);
    EXPECT_EQ(sweeps.find("missing"), std::string::npos);

    std::vector<std::string> rows = Lines(sweeps);
    ASSERT_EQ(rows.size(), 4u) << sweeps;
    EXPECT_EQ(rows[1], quiet + ",1,0,IN 0,0,0,0,,,,,,,mV,,,,,0,0,0,0")
        << "no spike: 0, no stimulus epoch, nothing rejected, the rest empty";
    const std::string file = "\"" + quoted + "\",";
    const std::string name = ",0,\"a,\"\"b\"\"\xC2\xB5\",";
    EXPECT_EQ(rows[2].rfind(file + "1" + name, 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("\"" + quoted + "\",2,0,", 0), 0u) << rows[3];

    std::vector<std::string> spikeRows = Lines(spikes);
    ASSERT_GT(spikeRows.size(), 1u);
    for (size_t i = 1; i < spikeRows.size(); ++i) {
        EXPECT_EQ(spikeRows[i].rfind(file, 0), 0u) << spikeRows[i];
        EXPECT_EQ(spikeRows[i].find(name), file.size() + 1) << spikeRows[i];
        EXPECT_NE(spikeRows[i].find(",\xC2\xB5V,"), std::string::npos) << spikeRows[i];
    }
}

// Every spike in the table lies at a true spike of the generator, within one
// sample: time_s is the time from the start of the recording whether the
// latencies count from the onset or from an epoch, in sweeps or in the frames
// of a gap-free recording; so are the times of the B output.
TEST_F(BatchTable, SpikeTimesAreTimesFromTheStartOfTheRecording)
{
    struct Case {
        const char *name;
        int gapFree;
        std::vector<const char *> sets;
    };
    const Case cases[] = {
        {"episodic, from the onset", 0, {"countOnsetMs=20"}},
        {"episodic, from epoch B", 0, {"stimulusEpoch=B"}},
        {"gap-free frames", 1, {"countOnsetMs=0", "gapFreeFrameLength=8192"}},
        {"gap-free frames after an onset", 1, {"countOnsetMs=30", "gapFreeFrameLength=8192"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.samplesPerSweep = c.gapFree ? 20000 : 10000;
        gen.sweepCount = 3;
        if (c.gapFree) {
            gen.operationMode = 3;
            gen.synchArray = 0;
        } else {
            gen.waveformEnabled = 1;
            gen.epochs[0] = {1, 0.0f, 0.0f, 1000, 0};
            gen.epochs[1] = {1, 150.0f, 50.0f, 7000, 0};
            gen.interSweepMs = 2000;
        }
        std::string data = folder_.File("r.abf");
        std::string truth = folder_.File("r.txt");
        WriteRecording(gen, data, truth.c_str());
        std::vector<const char *> args = {"--batch", "--quiet", "--table", tables_.c_str()};
        for (const char *set : c.sets) {
            args.push_back("--set");
            args.push_back(set);
        }
        args.push_back(data.c_str());
        BatchResult r = RunBatch(args);
        ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;

        // True peaks in ms from the start of the recording.
        std::vector<double> peaks;
        for (const auto &[place, times] : ReadTrueSpikes(truth))
            for (double ms : times)
                peaks.push_back(c.gapFree ? ms : (place.first - 1) * 2000.0 + ms);
        std::vector<std::string> rows = Lines(Spikes());
        ASSERT_GT(rows.size(), 10u);
        EXPECT_EQ(Cells(rows[0])[6], "time_s");
        auto nearestPeak = [&peaks](double t) {
            double nearest = 1e300;
            for (double peak : peaks)
                nearest = std::fabs(peak - t) < std::fabs(nearest - t) ? peak : nearest;
            return nearest;
        };
        for (size_t i = 1; i < rows.size(); ++i) {
            double t = atof(Cells(rows[i])[6].c_str()) * 1000.0;
            EXPECT_LE(std::fabs(nearestPeak(t) - t), 0.05 + 1e-9) << rows[i];
        }
        // The B output of a gap-free recording holds the same times in ms
        // (two decimals), one a line after the path.
        if (c.gapFree) {
            std::vector<std::string> times = Lines(ReadFile(folder_.File("rB.prn")));
            ASSERT_EQ(times.size(), rows.size());
            for (size_t i = 1; i < times.size(); ++i) {
                double t = atof(times[i].c_str());
                EXPECT_LE(std::fabs(nearestPeak(t) - t), 0.055) << "B: " << times[i];
            }
        }
    }
}

// The sweep rows say what the analysis measured, checked against the
// generator's truth and the U file: the epoch whose level is the stimulus
// and its span (holding 156 samples, A 1000, B 7000 at 0.05 ms a sample),
// the channel's unit, the true peaks outside the counting window as the
// candidates rejected for it and the intervals between the counted ones.
TEST_F(BatchTable, SweepRowsSayWhatTheAnalysisSaw)
{
    struct Case {
        const char *name;
        std::vector<const char *> sets;
        const char *epoch;
        double firstMs, lastMs; // the epoch's span; the window counted in
        double windowFrom, windowTo;
    };
    const Case cases[] = {
        {"from the onset, inside A", {"countOnsetMs=20"}, "A", 7.8, 57.75, 20, 1e9},
        {"from epoch B", {"stimulusEpoch=B"}, "B", 57.8, 407.75, 57.8, 407.75},
    };
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.samplesPerSweep = 10000;
    gen.sweepCount = 3;
    gen.waveformEnabled = 1;
    gen.epochs[0] = {1, 0.0f, 0.0f, 1000, 0};
    gen.epochs[1] = {1, 150.0f, 50.0f, 7000, 0};
    gen.holdingCurrentPa = 150; // firing in every part of the sweep
    std::string data = folder_.File("r.abf");
    std::string truth = folder_.File("r.txt");
    WriteRecording(gen, data, truth.c_str());
    SpikeTimes peaks = ReadTrueSpikes(truth);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> args = {"--batch", "--quiet", "--table", tables_.c_str(),
                                          "--set", "rawDataOutput=1"};
        for (const char *set : c.sets) {
            args.push_back("--set");
            args.push_back(set);
        }
        args.push_back(data.c_str());
        BatchResult r = RunBatch(args);
        ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;

        std::vector<std::string> rows = Lines(Sweeps());
        std::vector<std::string> u = Lines(ReadFile(folder_.File("rU.prn")));
        ASSERT_EQ(rows.size(), 4u);
        ASSERT_EQ(u.size(), 6u);
        std::vector<std::string> header = Cells(rows[0]);
        auto cell = [&header](const std::vector<std::string> &row, const char *name) {
            for (size_t i = 0; i < header.size(); ++i)
                if (header[i] == name)
                    return row.at(i);
            ADD_FAILURE() << "no column " << name;
            return std::string();
        };
        for (int sweep = 1; sweep <= 3; ++sweep) {
            std::vector<std::string> row = Cells(rows[sweep]);
            int inside = 0, outside = 0;
            for (double ms : peaks[{sweep, 0}])
                (ms >= c.windowFrom && ms <= c.windowTo ? inside : outside)++;
            EXPECT_EQ(cell(row, "count"), std::to_string(inside));
            EXPECT_EQ(u[2 + sweep].substr(0, u[2 + sweep].find(',', 2)),
                      std::to_string(sweep) + "," + std::to_string(inside));
            EXPECT_EQ(cell(row, "channel_unit"), "mV");
            EXPECT_EQ(cell(row, "stimulus_epoch"), c.epoch);
            EXPECT_NEAR(atof(cell(row, "stimulus_first_ms").c_str()), c.firstMs, 1e-6);
            EXPECT_NEAR(atof(cell(row, "stimulus_last_ms").c_str()), c.lastMs, 1e-6);
            EXPECT_EQ(cell(row, "rejected_outside_window"), std::to_string(outside));
            EXPECT_EQ(cell(row, "rejected_too_long"), "0");
            EXPECT_EQ(cell(row, "rejected_not_rearmed"), "0");
            EXPECT_EQ(cell(row, "rejected_open_at_end"), "0");
            EXPECT_GT(inside, 2);
        }
        // isi_ms: the interval from the spike before in the same sweep and
        // channel, empty for the first.
        std::vector<std::string> spikes = Lines(Spikes());
        ASSERT_EQ(Cells(spikes[0]).back(), "isi_ms");
        for (size_t i = 1; i < spikes.size(); ++i) {
            std::vector<std::string> now = Cells(spikes[i]);
            if (now[4] == "1") {
                EXPECT_EQ(now.back(), "") << spikes[i];
                continue;
            }
            std::vector<std::string> before = Cells(spikes[i - 1]);
            EXPECT_FLOAT_EQ((float)atof(now.back().c_str()),
                            (float)atof(now[5].c_str()) - (float)atof(before[5].c_str()))
                << spikes[i];
        }
    }
}

// A table folder that cannot be made fails the run before anything is analysed.
TEST_F(BatchTable, TableFolderThatCannotBeMade)
{
    std::string blocker = folder_.File("file");
    test_files::WriteFile(blocker, "x");
    std::string inside = blocker + "/tables";
    BatchResult r = RunBatch({"--batch", "--quiet", "--table", inside.c_str(), "a.abf"});
    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    EXPECT_NE(r.err.find("queldo: cannot create the table folder " + inside), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
