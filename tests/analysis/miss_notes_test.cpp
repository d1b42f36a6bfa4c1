#include "analysis/miss_notes.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Channel {
    int number;
    const char *unit;
};

std::vector<std::string> UnitNotes(const std::vector<Channel> &channels, int recorded = 1)
{
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    AnalysisFileFacts facts = {};
    facts.sweepCount = 3;
    facts.unitsRecorded = recorded;
    for (const Channel &c : channels) {
        facts.channels[facts.channelCount] = c.number;
        TextCopy(facts.units[facts.channelCount], sizeof facts.units[0], c.unit);
        ++facts.channelCount;
    }
    AnalysisFileEnd end = {};
    NoteFileFacts(&p, &facts, &end);
    return std::vector<std::string>(end.notes, end.notes + end.noteCount);
}

const char *const LEVELS = "the threshold of -25 and the hysteresis level of -28 are in mV";

// The channels of one unit other than mV share one note, so that a recording
// of sixteen current channels leaves room for the other notes.
TEST(MissNotes, ChannelsOfOneUnitShareOneNote)
{
    struct Case {
        std::vector<Channel> channels;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {{{0, "mV"}, {1, "mV"}}, {}},
        {{{0, "mV"}, {1, "pA"}}, {std::string("channel 1 is recorded in pA, but ") + LEVELS}},
        {{{0, "pA"}, {1, "pA"}, {2, "mV"}, {3, "pA"}},
         {std::string("channels 0, 1 and 3 are recorded in pA, but ") + LEVELS}},
        {{{2, "pA"}, {4, "V"}, {5, "pA"}},
         {std::string("channels 2 and 5 are recorded in pA, but ") + LEVELS,
          std::string("channel 4 is recorded in V, but ") + LEVELS}},
        {{{0, ""}}, {std::string("channel 0 is recorded in no unit, but ") + LEVELS}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnitNotes(c.channels), c.notes);
    std::vector<Channel> sixteen;
    for (int k = 0; k < 16; ++k)
        sixteen.push_back({k, "pA"});
    EXPECT_EQ(UnitNotes(sixteen).size(), 1u);
    // The older kinds name no units: what the header holds says nothing.
    EXPECT_EQ(UnitNotes({{0, "pA"}}, 0), std::vector<std::string>{});
}

} // namespace

namespace {

std::string TooLongNote(float durationMs, char method)
{
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.detectionMethod = method;
    RejectedCandidate candidate = {10, 20, 15, REJECT_TOO_LONG, durationMs};
    SpikeRejections sweep = {&candidate, 1, 1, 0, {}};
    sweep.reasons[REJECT_TOO_LONG] = 1;
    AnalysisFileFacts facts = {};
    facts.sweepCount = 1;
    facts.channelCount = 1;
    TextCopy(facts.units[0], sizeof facts.units[0], "mV");
    facts.explained = 1;
    RejectTotalsAdd(&facts.rejects[0], &sweep);
    AnalysisFileEnd end = {};
    NoteFileFacts(&p, &facts, &end);
    return end.noteCount > 0 ? end.notes[0] : "";
}

// A candidate too long for the maximum duration of 1 ms that was above the
// threshold for less than that stayed short of the hysteresis level after.
TEST(MissNotes, TooLongSaysWhatMadeItSo)
{
    struct Case {
        float durationMs;
        char method;
        const char *after; // what follows "1 candidate longer than the maximum spike duration of 1 ms "
    };
    const Case cases[] = {
        {3.2f, 'T', "(median 3.2 ms above the threshold) was not counted"},
        {0.1f, 'T', "(median 0.1 ms above the threshold, then not back past the hysteresis level) was not counted"},
        {0.1f, 'R', "(median 0.1 ms until the slope turned back) was not counted"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TooLongNote(c.durationMs, c.method),
                  std::string("channel 0: 1 candidate longer than the maximum spike duration of 1 ms ") + c.after);
}

} // namespace
