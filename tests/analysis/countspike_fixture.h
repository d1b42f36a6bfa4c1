// Small helpers shared by the tests of the noise estimate, Countspike and the
// run driver: a scratch folder, generated recordings, scripted user services.
#pragma once

#include "platform/file.h"
#include "platform/ui.h"
#include "tools/abfgen/abfgen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace countspike_test {

// A fresh folder under the system's temporary folder, removed with its files.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/queldo-cs-XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~ScratchFolder()
    {
        std::string command = "rm -rf '" + path_ + "'";
        if (path_ != "/tmp" && system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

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

inline void WriteRecording(const AbfGenSpec &spec, const std::string &path,
                           const char *spikePath = nullptr)
{
    int error = 0;
    char why[200] = "";
    ASSERT_TRUE(AbfGenCheckSpec(&spec, why, sizeof why, &error)) << why;
    ASSERT_TRUE(AbfGenWrite(&spec, path.c_str(), spikePath, &error)) << AbfGenErrorText(error);
}

inline std::string ReadFileText(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    fclose(f);
    return text;
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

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
