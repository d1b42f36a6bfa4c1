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
    EXPECT_EQ(rows[1], quiet + ",1,0,IN 0,0,0,0,,,,,,") << "no spike: 0, the rest empty";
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
