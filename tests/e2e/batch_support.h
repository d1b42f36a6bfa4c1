// Helpers of the tests that drive the batch front end in-process.
#pragma once

#include <string>
#include <vector>

// The exit status and the captured standard output and error of one run.
struct BatchResult {
    int status;
    std::string out, err;
};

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
