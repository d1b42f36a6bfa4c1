// Small helpers shared by the tests of the noise estimate, Countspike and the
// run driver: a scratch folder, generated recordings, scripted user services.
#pragma once

#include "platform/file.h"
#include "platform/ui.h"
#include "support/test_files.h"
#include "tools/abfgen/abfgen.h"

#include <gtest/gtest.h>

#include <string>

namespace countspike_test {

using test_files::FileExists;
using test_files::FileNames;
using test_files::ReadFile;
using test_files::ScratchFolder;

// The scripted user services for the life of a test; every box is logged.
class ScriptedUi {
public:
    ScriptedUi()
    {
        previous_ = PfSetUi(PfScriptedUi());
        PfScriptedReset();
    }
    ~ScriptedUi() { PfSetUi(previous_); }
    std::string Log() const { return PfScriptedLog(); }

private:
    const PfUiServices *previous_;
};

inline void WriteRecording(const AbfGenSpec &gen, const std::string &path,
                           const char *spikePath = nullptr)
{
    int error = 0;
    char why[200] = "";
    ASSERT_TRUE(AbfGenCheckSpec(&gen, why, sizeof why, &error)) << why;
    ASSERT_TRUE(AbfGenWrite(&gen, path.c_str(), spikePath, &error)) << AbfGenErrorText(error);
}

// Counts the lines of text that contain needle.
inline int CountLines(const std::string &text, const std::string &needle)
{
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

} // namespace countspike_test
