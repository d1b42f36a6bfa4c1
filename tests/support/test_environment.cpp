// Linked into every test program: the environment each one runs in, set
// before main, so that the programs the tests start inherit it too. No
// display, one locale, and the cache and runtime folders of the build's own,
// so that a run writes nothing into the user's cache and leaves nothing in
// TMPDIR (the window layer makes a runtime folder there when none is named).
// Set here rather than through the tests' properties, where a list of
// variables loses all but its first on the way through test discovery.
#include <cstdlib>
#include <sys/stat.h>

static int SetTestEnvironment()
{
    // A platform chosen by hand (to watch the windows) stays; ctest chooses
    // offscreen through the tests' properties.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("XDG_CACHE_HOME", QUELDO_BINARY_DIR "/test-cache", 1);
    // The runtime folder must be the user's alone.
    mkdir(QUELDO_BINARY_DIR "/test-runtime", 0700);
    setenv("XDG_RUNTIME_DIR", QUELDO_BINARY_DIR "/test-runtime", 1);
    return 1;
}

static const int gTestEnvironmentSet = SetTestEnvironment();
