#include "batch/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The "command" member of the record of a run with argv, blanks and line
// ends left out.
std::string RecordedCommand(const std::vector<const char *> &argv)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    RunRecord record;
    EXPECT_TRUE(RecordBegin(&record, "1", (int)argv.size(), argv.data(), nullptr, nullptr, &params,
                            nullptr, nullptr, 0));
    ByteBuffer text = {};
    EXPECT_TRUE(RecordFormat(&record, nullptr, &text));
    std::string json(text.data, text.size), squeezed;
    BufferFree(&text);
    RecordFree(&record);
    size_t start = json.find("\"command\": [");
    size_t end = json.find(']', start);
    for (char c : json.substr(start, end + 1 - start))
        if (c != ' ' && c != '\n')
            squeezed += c;
    return squeezed;
}

} // namespace

// The number of jobs is left out of the command, and only that: a data file
// or a folder spelt "--jobs" stays.
TEST(Record, CommandLeavesOutOnlyTheNumberOfJobs)
{
    const struct {
        std::vector<const char *> argv;
        const char *command;
    } CASES[] = {
        {{"queldo", "--batch", "--jobs", "2", "a.abf"}, R"("command":["queldo","--batch","a.abf"])"},
        {{"queldo", "--jobs", "2", "--batch", "--set", "polarity=N", "a.abf"},
         R"("command":["queldo","--batch","--set","polarity=N","a.abf"])"},
        {{"queldo", "--batch", "--out", "--jobs", "a.abf"},
         R"("command":["queldo","--batch","--out","--jobs","a.abf"])"},
        {{"queldo", "--batch", "--", "--jobs", "a.abf"},
         R"("command":["queldo","--batch","--","--jobs","a.abf"])"},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(RecordedCommand(c.argv), c.command) << c.command;
}
