// Parameters given on the command line (--set KEY=VALUE) and their list
// (--help-params), through the batch front end run in-process.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "analysis/param_table.h"
#include "batch/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

// A private configuration folder (no settings file) and a parameter file that
// asks for the U output.
class BatchSet : public testing::Test {
protected:
    void SetUp() override
    {
        params_ = folder_.File("p.qld");
        test_files::WriteFile(params_, "[Parameters]\r\nRaw Data Output (U)=1\r\n");
    }

    ScratchFolder folder_;
    ConfigHomeOverride config_{folder_.Path()};
    std::string params_;
};

// Each row: the --set values (after the parameter file), then the exit status
// and a line that --print-params shows (status 0) or that standard error
// shows (status 2).
TEST_F(BatchSet, SettingsAreCheckedAndAppliedInOrder)
{
    struct Case {
        std::vector<const char *> sets;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {{"thresholdMv=-30"}, BATCH_EXIT_OK, "\r\nSpike detection threshold (mV)=-30\r\n"},
        {{"THRESHOLDMV=12.5"}, BATCH_EXIT_OK, "\r\nSpike detection threshold (mV)=12.5\r\n"},
        {{"spike polarity:positive,negative=N"}, BATCH_EXIT_OK,
         "\r\nSpike Polarity:Positive,Negative=N\r\n"},
        {{"# spikes/burst=7"}, BATCH_EXIT_OK, "\r\n# spikes/burst=7\r\n"},
        // After the parameter file, and the later of two settings of one row wins
        // whichever key names it.
        {{"rawDataOutput=0"}, BATCH_EXIT_OK, "\r\nRaw Data Output (U)=0\r\n"},
        {{"firstChannel=2", "First Channel (0-15)=3"}, BATCH_EXIT_OK, "\r\nFirst Channel (0-15)=3\r\n"},
        {{"countOnsetMs=12.3456"}, BATCH_EXIT_OK, "\r\nOnset of spike counting (ms)=12.35\r\n"},

        {{"thresholdMv=99"}, BATCH_EXIT_USAGE,
         "queldo: --set thresholdMv=99: must be a number between -60 and 50\n"},
        {{"polarity=X"}, BATCH_EXIT_USAGE, "queldo: --set polarity=X: must be one of P, N\n"},
        {{"rawDataOutput=yes"}, BATCH_EXIT_USAGE, "queldo: --set rawDataOutput=yes: must be 1 or 0\n"},
        {{"intervalToMeasure=2.5"}, BATCH_EXIT_USAGE,
         "queldo: --set intervalToMeasure=2.5: must be an integer\n"},
        {{"thresholdMv="}, BATCH_EXIT_USAGE,
         "queldo: --set thresholdMv=: must be a number between -60 and 50\n"},
        {{"frob=1"}, BATCH_EXIT_USAGE,
         "queldo: --set frob=1: no parameter is named frob; --help-params lists them\n"},
        {{"thresholdMv"}, BATCH_EXIT_USAGE,
         "queldo: --set thresholdMv: must be KEY=VALUE; --help-params lists the keys\n"},
        {{"=5"}, BATCH_EXIT_USAGE, "queldo: --set =5: must be KEY=VALUE; --help-params lists the keys\n"},
        // Every wrong one is named, and a right one beside them changes nothing.
        {{"polarity=N", "lastChannel=16", "firstChannel=-1"}, BATCH_EXIT_USAGE,
         "queldo: --set lastChannel=16: must be an integer between 0 and 15\n"
         "queldo: --set firstChannel=-1: must be an integer between 0 and 15\n"},
        // The channel order is checked on the values in effect at the end.
        {{"lastChannel=2", "firstChannel=5"}, BATCH_EXIT_USAGE,
         "queldo: First Channel (0-15)=5: must not be above Last Channel (0-15)=2\n"},
    };
    for (const Case &c : cases) {
        std::vector<const char *> args = {"--print-params", "--params", params_.c_str()};
        std::string trace;
        for (const char *set : c.sets) {
            args.push_back("--set");
            args.push_back(set);
            trace += std::string(set) + " ";
        }
        SCOPED_TRACE(trace);
        BatchResult r = RunBatch(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == BATCH_EXIT_OK) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.line);
        }
    }
}

// The analysis runs with the values set, and a wrong one analyses nothing.
TEST_F(BatchSet, AnalysisUsesTheSettings)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sweepCount = 2;
    gen.samplesPerSweep = 4000;
    std::string data = folder_.File("a.abf");
    WriteRecording(gen, data);

    BatchResult wrong = RunBatch({"--batch", "--quiet", "--set", "summaryOutput=maybe", data.c_str()});
    EXPECT_EQ(wrong.status, BATCH_EXIT_USAGE);
    EXPECT_EQ(FileNames(folder_.Path()), (std::vector<std::string>{"a.abf", "p.qld"}));

    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), "--set", "summaryOutput=0",
                       "--set", "Individual Channel Outputs (X)=0", data.c_str()});
    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(FileNames(folder_.Path()),
              (std::vector<std::string>{"a.abf", "aU.prn", "p.qld", "queldo-run.json"}));

    EXPECT_EQ(RunBatch({"--batch", "--set"}).status, BATCH_EXIT_USAGE);
}

// One line a parameter: field name, default as a parameter file holds it,
// what it takes, label; every row of the table once.
TEST_F(BatchSet, HelpParamsListsEveryKey)
{
    BatchResult r = RunBatch({"--help-params"});
    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    std::istringstream in(r.out);
    std::string line;
    int keys = 0;
    bool tableStarted = false;
    while (std::getline(in, line)) {
        if (line.rfind("field name", 0) == 0) {
            tableStarted = true;
            continue;
        }
        keys += tableStarted && !line.empty();
    }
    EXPECT_EQ(keys, ANALYSIS_ROW_COUNT) << r.out;
    const char *const expected[] = {
        "\nthresholdMv            -25      a number between -60 and 50        "
        "Spike detection threshold (mV)\n",
        "\npolarity               P        one of P, N                        "
        "Spike Polarity:Positive,Negative\n",
        "\nsummaryOutput          1        1 or 0                             Summary Output (V)\n",
        "\nintervalToMeasure      5        an integer                         Interval to Measure\n",
    };
    for (const char *row : expected)
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    BatchResult help = RunBatch({"--help"});
    EXPECT_NE(help.out.find("--set KEY=VALUE"), std::string::npos);
    EXPECT_NE(help.out.find("--help-params"), std::string::npos);
    EXPECT_NE(help.out.find("--table DIR"), std::string::npos);
}

} // namespace
