// Helpers of the tests that drive the batch front end in-process.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// The exit status and the captured standard output and error of one run.
struct BatchResult {
    int status;
    std::string out, err;
};

// The generator's true spike times: (sweep, channel) -> ms from the sweep's start.
using SpikeTimes = std::map<std::pair<int, int>, std::vector<double>>;

// Reads the generator's spike file: a heading, then sweep, channel, sample, ms.
SpikeTimes ReadTrueSpikes(const std::string &path);

// Runs "queldo ARGS..." through the batch front end in this process.
BatchResult RunBatch(std::vector<const char *> args);

// Points XDG_CONFIG_HOME at folder while it lives, so that the user's settings
// file stays out of the runs; the earlier value comes back afterwards.
class ConfigHomeOverride {
public:
    explicit ConfigHomeOverride(const std::string &folder);
    ~ConfigHomeOverride();
    ConfigHomeOverride(const ConfigHomeOverride &) = delete;
    ConfigHomeOverride &operator=(const ConfigHomeOverride &) = delete;

private:
    std::string previous_;
    bool had_;
};
