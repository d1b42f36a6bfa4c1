/*
 * Reads the generator's spike list and runs the batch front end inside the test process, with its
 * output captured and its configuration folder swapped.
 */
#include "batch_support.h"

#include "batch/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

SpikeTimes ReadTrueSpikes(const std::string &path)
{
    SpikeTimes spikes;
    std::ifstream in(path);
    std::string line;
    // Left in place, the heading would fail the first integer read and end the loop with no
    // spikes.
    std::getline(in, line);
    int sweep, channel;
    long long sample;
    double ms;
    while (in >> sweep >> channel >> sample >> ms)
        spikes[{sweep, channel}].push_back(ms);
    return spikes;
}

BatchResult RunBatch(std::vector<const char *> args)
{
    args.insert(args.begin(), "queldo");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = BatchMain((int)args.size(), args.data(), "9.9");
    // Ends both captures, as gtest allows one per stream at a time.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

ConfigHomeOverride::ConfigHomeOverride(const std::string &folder)
{
    const char *previous = getenv("XDG_CONFIG_HOME");
    // Tells an unset variable from an empty one; the text is copied before setenv can invalidate
    // the pointer.
    had_ = previous != nullptr;
    previous_ = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

ConfigHomeOverride::~ConfigHomeOverride()
{
    if (had_)
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
