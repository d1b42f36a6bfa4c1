// The tidy tables of a batch run (--table DIR), through the batch front end
// run in-process: their bytes, the order of the files' rows, and the times of
// the spikes against the generator's true spike times.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "batch/batch.h"
#include "batch/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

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

// A damaged or cut-short recording b.abf between two sound ones, in a folder
// that already holds an output of b.abf from an earlier run. A file the
// analysis refuses fails (the run goes on past it) and keeps its earlier
// output; one it can read is analysed as far as its data go, with a note on
// standard error for what is missing or damaged, and none of its outputs says
// "nan" or "inf"; the run record keeps the notes. The recordings keep their
// bytes, and the folder holds their outputs, the record and nothing else.
class DamagedInARun : public BatchTable {
protected:
    struct Case {
        const char *name;
        void (*shape)(AbfGenSpec *gen);   // null: three sweeps of 2000 samples, one channel
        std::vector<AbfGenPatch> patches; // into b.abf's header
        size_t (*keep)(const std::vector<unsigned char> &b);   // bytes of b.abf kept; null: all
        std::vector<std::string> lines;   // on standard error after "queldo: B: "; %s is B
        bool analysed;
        std::vector<const char *> sets = {};
    };

    static std::string Replace(std::string text, const std::string &path)
    {
        size_t at = text.find("%s");
        return at == std::string::npos ? text : text.replace(at, 2, path);
    }

    static std::vector<std::string> NamesOf(const std::vector<std::string> &names, char first)
    {
        std::vector<std::string> found;
        for (const std::string &name : names)
            if (name[0] == first && name.size() > 4 && name.compare(name.size() - 4, 4, ".prn") == 0)
                found.push_back(name.substr(1));
        return found;
    }

    void Check(const Case &c)
    {
        SCOPED_TRACE(c.name);
        std::string dir = folder_.File(std::to_string(++runs_));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 3;
        gen.samplesPerSweep = 2000;
        if (c.shape)
            c.shape(&gen);
        std::vector<std::string> files = {dir + "/a.abf", dir + "/b.abf", dir + "/c.abf"};
        WriteRecording(gen, files[0]);
        WriteRecording(gen, files[2]);
        for (const AbfGenPatch &patch : c.patches)
            gen.patches[gen.patchCount++] = patch;
        WriteRecording(gen, files[1]);
        if (c.keep) {
            std::vector<unsigned char> bytes = test_files::ReadBytes(files[1]);
            bytes.resize(c.keep(bytes));
            test_files::WriteBytes(files[1], bytes);
        }
        const std::string earlier = "earlier output\r\n";
        test_files::WriteFile(dir + "/bV.prn", earlier);
        std::vector<std::string> recordings;
        for (const std::string &file : files)
            recordings.push_back(ReadFile(file));

        std::vector<const char *> args = {"--batch", "--quiet", "--jobs", jobs_};
        for (const char *set : c.sets) {
            args.push_back("--set");
            args.push_back(set);
        }
        for (const std::string &file : files)
            args.push_back(file.c_str());
        BatchResult r = RunBatch(args);

        EXPECT_EQ(r.status, c.analysed ? BATCH_EXIT_OK : BATCH_EXIT_FAILED) << r.err;
        std::string record = ReadFile(dir + "/queldo-run.json");
        for (const std::string &line : c.lines) {
            EXPECT_NE(r.err.find("queldo: " + files[1] + ": " + Replace(line, files[1]) + "\n"), std::string::npos)
                << line << "\n" << r.err;
            bool note = line.rfind("note: ", 0) == 0;
            EXPECT_TRUE(!note || record.find("\"" + line + "\"") != std::string::npos) << "the record lacks " << line;
        }
        std::vector<std::string> names = FileNames(dir);
        std::vector<std::string> outputs = NamesOf(names, 'a');
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), "V.prn"), outputs.end());
        EXPECT_EQ(NamesOf(names, 'c'), outputs);
        std::vector<std::string> expected = {"a.abf", "b.abf", "c.abf", "queldo-run.json"};
        for (const std::string &output : outputs) {
            expected.push_back("a" + output);
            expected.push_back("c" + output);
            if (c.analysed)
                expected.push_back("b" + output);
        }
        if (!c.analysed)
            expected.push_back("bV.prn");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(ReadFile(files[i]) == recordings[i]) << files[i] << " changed";
        if (!c.analysed) {
            EXPECT_EQ(ReadFile(dir + "/bV.prn"), earlier);
            return;
        }
        for (const std::string &output : outputs) {
            std::string text = ReadFile(dir + "/b" + output);
            EXPECT_NE(text, earlier);
            // A damaged copy's outputs grow with the bytes it holds, not with
            // what its header claims: here none is larger than the recording.
            EXPECT_LE(text.size(), recordings[1].size()) << "b" << output;
            for (const char *nonsense : {"nan", "inf"})
                EXPECT_EQ(text.find(nonsense), std::string::npos) << "b" << output << ":\n" << text;
        }
    }

    static int32_t HeaderI32(const std::vector<unsigned char> &b, size_t offset)
    {
        return (int32_t)((uint32_t)b[offset] | ((uint32_t)b[offset + 1] << 8) | ((uint32_t)b[offset + 2] << 16) |
                         ((uint32_t)b[offset + 3] << 24));
    }
    static size_t SynchAt(const std::vector<unsigned char> &b) { return (size_t)HeaderI32(b, 92) * 512; }
    static size_t DataAt(const std::vector<unsigned char> &b) { return (size_t)HeaderI32(b, 40) * 512; }

    int runs_ = 0;
    const char *jobs_ = "1";
};

const char *const UNKNOWN_FORMAT = "Error: Error opening file: File '%s' has an unknown sample format.";
const char *const DAMAGED_HEADER =
    "Error: Error opening file: File '%s' has a damaged header: a scale factor or time unit is zero, out of range or not a number.";

void TwoChannels(AbfGenSpec *gen)
{
    gen->channelCount = 2;
    gen->samplingSequence[1] = 1;
    gen->channels[1].trace = ABFGEN_TRACE_NEURON;
}

// The sample format (int16 at byte 100) sizes every sample read: anything but
// 16-bit integers or floats is refused when the file is opened, so no read
// runs over a buffer sized for the other size.
TEST_F(DamagedInARun, UnknownSampleFormats)
{
    const Case cases[] = {
        {"format -1, two channels split", TwoChannels, {{100, 's', -1}}, nullptr, {UNKNOWN_FORMAT}, false},
        {"format -1, one channel read whole", nullptr, {{100, 's', -1}}, nullptr, {UNKNOWN_FORMAT}, false},
        {"format 2", TwoChannels, {{100, 's', 2}}, nullptr, {UNKNOWN_FORMAT}, false},
        {"format -32768", nullptr, {{100, 's', -32768}}, nullptr, {UNKNOWN_FORMAT}, false},
    };
    for (const Case &c : cases)
        Check(c);
}

// A scale, shift, interval or time unit that is zero or no number is a
// damaged header; a damaged epoch level costs only the level, with a note.
TEST_F(DamagedInARun, DamagedValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto steps = [](AbfGenSpec *gen) {
        gen->waveformEnabled = 1;
        gen->epochs[0] = {1, 0.0f, 0.0f, 500, 0};
        gen->epochs[1] = {1, 100.0f, 50.0f, 1000, 0};
    };
    const Case cases[] = {
        {"synch time unit inf", nullptr, {{130, 'f', inf}}, nullptr, {DAMAGED_HEADER}, false},
        {"ADC resolution 0", nullptr, {{252, 'i', 0}}, nullptr, {DAMAGED_HEADER}, false},
        {"ADC gain 1e-38", TwoChannels, {{730 + 4, 'f', 1e-38}}, nullptr, {DAMAGED_HEADER}, false},
        {"second sample interval inf", nullptr, {{126, 'f', inf}}, nullptr, {DAMAGED_HEADER}, false},
        {"epoch B's level NaN", steps, {{2348 + 4, 'f', nan}}, nullptr,
         {"note: the stimulus level of 3 sweeps is no number in the header; written as 0"}, true,
         {"stimulusEpoch=B", "stimuliOutput=1", "doFrequencies=1"}},
        {"epoch B's increment inf", steps, {{2428 + 4, 'f', inf}}, nullptr,
         {"note: the stimulus level of 3 sweeps is no number in the header; written as 0"}, true,
         {"stimulusEpoch=B", "stimuliOutput=1"}},
    };
    for (const Case &c : cases)
        Check(c);
}

// A recording cut short is analysed as far as its data go, whatever the cut
// takes: synch entries, tags, whole sweeps, gap-free frames, the end of an
// ABF 2 file; the notes are the same when the files are analysed at once.
TEST_F(DamagedInARun, CutShortRecordings)
{
    static const AbfGenTag tags[] = {{100, "start", 0}, {3000, "later", 0}};
    auto withTags = [](AbfGenSpec *gen) {
        gen->tags = tags;
        gen->tagCount = 2;
    };
    auto gapFree = [](AbfGenSpec *gen) {
        gen->operationMode = 3;
        gen->synchArray = 0;
        gen->samplesPerSweep = 16384;   // the default frame: 13 of them
        gen->sweepCount = 13;
    };
    auto withoutSynch = [](AbfGenSpec *gen) { gen->synchArray = 0; };
    auto abf2 = [](AbfGenSpec *gen) {
        gen->format = 2;
        gen->fileVersion = 2.9f;
    };
    auto allButOne = [](const std::vector<unsigned char> &b) { return b.size() - 1; };
    const Case cases[] = {
        {"inside the synch array", nullptr, {}, [](const std::vector<unsigned char> &b) { return SynchAt(b) + 19; },
         {"note: the synch array is cut short: 2 of its 3 entries are in the file"}, true},
        {"before the synch array", nullptr, {}, SynchAt,
         {"note: the synch array is cut short: 0 of its 3 entries are in the file"}, true},
        {"inside the last tag", withTags, {}, allButOne,
         {"note: the tag array is cut short: 1 of its 2 tags are in the file"}, true},
        {"inside the last sweep", withoutSynch, {}, [](const std::vector<unsigned char> &b) { return b.size() - 100; },
         {"note: the recording is cut short: 5950 of its 6000 samples are in the file",
          "note: sweep 3 of 3 is not wholly in the file and has no counts",
          "Error: Error reading episode 3 from channel 0: File '%s': error reading data."}, true},
        {"a header claiming 200 million sweeps of 10 samples", withoutSynch,
         {{138, 'i', 10}, {16, 'i', 200000000}, {10, 'i', 2000000000}}, nullptr,
         {"note: the recording is cut short: 6000 of its 2000000000 samples are in the file",
          "note: sweeps 601 to 200000000 of 200000000 are not wholly in the file and have no counts",
          "Error: Error reading episode 601 from channel 0: File '%s': error reading data."}, true},
        {"gap-free, after 2 of 13 frames", gapFree, {},
         [](const std::vector<unsigned char> &b) { return DataAt(b) + 2 * 16384 * 2; },
         {"note: the recording is cut short: 32768 of its 212992 samples are in the file"}, true},
        {"ABF 2, one byte", abf2, {}, allButOne,
         {"note: the synch array is cut short: 2 of its 3 entries are in the file"}, true},
    };
    for (const char *jobs : {"1", "3"}) {
        jobs_ = jobs;
        for (const Case &c : cases)
            Check(c);
    }
}

// Copies of the real recordings cut to two thirds of their size: each is
// analysed as far as its data go (the first sweep past the cut keeps its read
// error and has no counts, and the analysis ends there), with a note that says
// how much is missing; the event recording, cut before its synch array, cannot
// be told into sweeps and fails (the recording of float samples is left out: it
// is refused whole or cut).
TEST_F(BatchTable, RealRecordingsCutShortAreAnalysedWithANote)
{
    std::vector<std::string> copies;
    const std::string real = std::string(QUELDO_TESTDATA_DIR) + "/abf/";
    for (const std::string &name : FileNames(real)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".abf") != 0 || name.find("float") != std::string::npos)
            continue;
        std::vector<unsigned char> bytes = test_files::ReadBytes(real + name);
        bytes.resize(bytes.size() * 2 / 3);
        copies.push_back(folder_.File(name));
        test_files::WriteBytes(copies.back(), bytes);
    }
    ASSERT_GE(copies.size(), 8u);
    std::vector<const char *> args = {"--batch", "--quiet", "--no-record"};
    for (const std::string &copy : copies)
        args.push_back(copy.c_str());
    BatchResult r = RunBatch(args);
    EXPECT_EQ(r.status, BATCH_EXIT_FAILED) << r.err;
    for (const std::string &copy : copies) {
        SCOPED_TRACE(copy);
        bool events = copy.find("events") != std::string::npos;
        EXPECT_EQ(r.err.find("queldo: " + copy + ": note: the recording is cut short: ") != std::string::npos,
                  !events) << r.err;
        EXPECT_EQ(r.err.find("queldo: " + copy + ": Error: Error in Countspike") != std::string::npos, events)
            << r.err;
    }
    EXPECT_NE(r.err.find("has a corrupted synch array."), std::string::npos) << r.err;
}

// A table folder that cannot be made fails the run before anything is analysed.
TEST_F(BatchTable, TableFolderThatCannotBeMade)
{
    std::string blocker = folder_.File("file");
    test_files::WriteFile(blocker, "x");
    std::string inside = blocker + "/tables";
    BatchResult r = RunBatch({"--batch", "--quiet", "--table", inside.c_str(), "a.abf"});
    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    EXPECT_NE(r.err.find("queldo: cannot create the table folder " + inside + ": not a folder\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace

// The older kinds name no units: their header's default units are not the
// recording's, so the unit cells stay empty where a 1.x file fills them.
TEST_F(BatchTable, UnitsOnlyWhereTheRecordingNamesThem)
{
    std::string recent = folder_.File("recent.abf"), older = folder_.File("older.dat");
    for (int kind : {0, ABFGEN_KIND_OLDER_EPISODIC}) {
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        if (kind)
            AbfGenSetOlderKind(&gen, kind);
        gen.sweepCount = 2;
        gen.samplesPerSweep = 4000;
        gen.channels[0].trace = ABFGEN_TRACE_NEURON;
        WriteRecording(gen, kind ? older : recent);
    }
    BatchResult r = RunBatch({"--batch", "--quiet", "--table", tables_.c_str(), "--out",
                              folder_.File("out").c_str(), recent.c_str(), older.c_str()});
    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    const struct {
        std::string table, column, recentUnit;
    } units[] = {{Spikes(), "amplitude_unit", "mV"}, {Sweeps(), "channel_unit", "mV"}};
    for (const auto &u : units) {
        std::vector<std::string> lines = Lines(u.table);
        ASSERT_GT(lines.size(), 1u);
        std::vector<std::string> header = Cells(lines[0]);
        size_t column = std::find(header.begin(), header.end(), u.column) - header.begin();
        ASSERT_LT(column, header.size()) << u.column;
        int recentRows = 0, olderRows = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> cells = Cells(lines[i]);
            ASSERT_GT(cells.size(), column) << lines[i];
            int isOlder = cells[0] == older;
            (isOlder ? olderRows : recentRows)++;
            EXPECT_EQ(cells[column], isOlder ? "" : u.recentUnit) << u.column << ": " << lines[i];
        }
        EXPECT_GT(recentRows, 0) << u.column;
        EXPECT_GT(olderRows, 0) << u.column;
    }
}
