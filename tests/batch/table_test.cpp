// The rows of the tidy tables from one observed sweep, and the fragments that
// hold a data file's rows until it is done.
#include "batch/table.h"

#include "analysis/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

int AppendToString(void *context, const char *bytes, size_t size)
{
    static_cast<std::string *>(context)->append(bytes, size);
    return 1;
}

std::string Emit(TableFragment *fragment)
{
    std::string text;
    EXPECT_TRUE(TableFragmentEmit(fragment, AppendToString, &text));
    return text;
}

// A fragment larger than it keeps in memory comes back whole and in order,
// and after clearing it starts empty.
TEST(TableFragment, RowsBeyondMemoryComeBackInOrder)
{
    TableFragment fragment = {};
    std::string expected;
    for (int i = 0; expected.size() < TABLE_FRAGMENT_MEMORY + TABLE_FRAGMENT_MEMORY / 2; ++i) {
        std::string line = "row " + std::to_string(i) + std::string(i % 97, 'x') + "\n";
        TableFragmentAppend(&fragment, line.data(), line.size());
        expected += line;
    }
    EXPECT_TRUE(fragment.spilled);
    EXPECT_EQ(Emit(&fragment), expected);
    TableFragmentClear(&fragment);
    TableFragmentAppend(&fragment, "a\n", 2);
    EXPECT_EQ(Emit(&fragment), "a\n");
    TableFragmentFree(&fragment);
}

struct Sweep {
    const char *name;
    int read;
    float stimulus;
    std::vector<float> latencies;
    const char *sweepRow;       // after "f.abf,3,1,Vm,"
    const char *spikeRows;      // every spike row, after "f.abf,3,1,Vm,"
};

// One row per sweep and channel; one per spike, its time from the start of
// the recording (2.5 s + 10 ms onset + latency); empty cells only where there
// is no value.
TEST(TableRows, OneSweepOfOneChannel)
{
    const float nan = std::nanf("");
    // Epoch B from 50 to 550.5 ms at the sweep's level in pA, of a channel in
    // mV; 3 candidates too long and 1 not re-armed besides.
    const Sweep cases[] = {
        {"no spike", 1, 100, {}, "2.5,100,0,,,,,,,mV,B,50,550.5,pA,3,0,1,0\n", ""},
        {"not read", 0, 100, {}, "2.5,100,,,,,,,,mV,B,50,550.5,pA,,,,\n", ""},
        {"one spike", 1, -50.5f, {1.5f}, "2.5,-50.5,1,1.5,1.5,,,,,mV,B,50,550.5,pA,3,0,1,0\n",
         "1,1.5,2.5115,-10,mV,-50.5,\n"},
        {"stimulus not a number", 1, nan, {1.5f}, "2.5,,1,1.5,1.5,,,,,mV,B,50,550.5,pA,3,0,1,0\n",
         "1,1.5,2.5115,-10,mV,,\n"},
        // Intervals of 10, 20, 5, 5 ms: initial 100 Hz, interval 2 50 Hz, final
        // 200 Hz; spikes 3..5 within 15 ms make the last burst at 30 ms.
        {"frequencies and a burst", 1, 0, {0, 10, 30, 35, 40},
         "2.5,0,5,0,40,100,50,200,30,mV,B,50,550.5,pA,3,0,1,0\n",
         "1,0,2.51,-10,mV,0,\n2,10,2.52,-10,mV,0,10\n3,30,2.54,-10,mV,0,20\n4,35,2.545,-10,mV,0,5\n"
         "5,40,2.55,-10,mV,0,5\n"},
    };
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    params.intervalToMeasure = 2;
    params.spikesPerBurst = 3;
    params.burstWindowMs = 15;
    for (const Sweep &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> amplitudes(c.latencies.size(), -10.0f);
        SpikeRejections rejects = {};
        rejects.reasons[REJECT_TOO_LONG] = 3;
        rejects.reasons[REJECT_NOT_REARMED] = 1;
        AnalysedSweep o = {"f.abf", &params, 3, 1, "Vm", "mV", 2.5, c.stimulus, c.read, 10.0,
                           c.latencies.data(), amplitudes.data(), (int)c.latencies.size()};
        o.rejected = &rejects;
        o.stimulusEpoch = 1;
        o.stimulusFirstMs = 50.0;
        o.stimulusLastMs = 550.5;
        o.stimulusUnit = "pA";
        TableFragment spikes = {}, sweeps = {};
        TableAddSweep(&o, &spikes, &sweeps);
        EXPECT_EQ(Emit(&sweeps), std::string("f.abf,3,1,Vm,") + c.sweepRow);
        std::string expected;
        for (std::string rows = c.spikeRows; !rows.empty();) {
            size_t end = rows.find('\n') + 1;
            expected += "f.abf,3,1,Vm," + rows.substr(0, end);
            rows.erase(0, end);
        }
        EXPECT_EQ(Emit(&spikes), expected);
        TableFragmentFree(&spikes);
        TableFragmentFree(&sweeps);
    }
}

// A level from no epoch leaves the epoch's cells empty, and so does a run
// that did not look for the candidates it did not count.
TEST(TableRows, StimulusWithoutAnEpoch)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    const float nan = std::nanf("");
    AnalysedSweep o = {"f.abf", &params, 3, 1, "Vm", "pA", 2.5, 0.0f, 1, 100.0, nullptr, nullptr, 0};
    o.stimulusEpoch = -1;
    o.stimulusFirstMs = o.stimulusLastMs = nan;
    o.stimulusUnit = "mV";
    TableFragment spikes = {}, sweeps = {};
    TableAddSweep(&o, &spikes, &sweeps);
    EXPECT_EQ(Emit(&sweeps), "f.abf,3,1,Vm,2.5,0,0,,,,,,,pA,,,,mV,,,,\n");
    TableFragmentFree(&spikes);
    TableFragmentFree(&sweeps);
}

// A recording that names no units (the older kinds) leaves the unit cells
// empty, whatever default its header holds.
TEST(TableRows, UnitsTheRecordingDoesNotName)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    float latency = 4.0f, amplitude = 20.0f;
    AnalysedSweep o = {"f.abf", &params, 1, 0, "IN 0", "pA", 0.0, 0.0f, 1, 100.0, &latency, &amplitude, 1};
    o.stimulusFirstMs = o.stimulusLastMs = std::nanf("");
    o.stimulusUnit = "mV";
    o.unitRecorded = 0;
    TableFragment spikes = {}, sweeps = {};
    TableAddSweep(&o, &spikes, &sweeps);
    EXPECT_EQ(Emit(&spikes), "f.abf,1,0,IN 0,1,4,0.104,20,,0,\n");
    EXPECT_EQ(Emit(&sweeps), "f.abf,1,0,IN 0,0,0,1,4,4,,,,,,,,,,,,,\n");
    TableFragmentFree(&spikes);
    TableFragmentFree(&sweeps);
}

} // namespace
