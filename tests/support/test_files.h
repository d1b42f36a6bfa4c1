// File helpers shared by the test programs: whole-file reads and writes, a
// scratch folder that cleans up after itself, folder listings and line ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace test_files {

// Reads the whole file into *text; 0 when it cannot be opened.
inline int ReadFileInto(const std::string &path, std::string *text)
{
    text->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        text->append(buffer, got);
    fclose(f);
    return 1;
}

// The whole file as bytes; "<missing>" when it cannot be opened, so that a
// file that was never written does not compare equal to an empty one.
inline std::string ReadFile(const std::string &path)
{
    std::string text;
    return ReadFileInto(path, &text) ? text : "<missing>";
}

// The whole file as raw bytes; empty when it cannot be opened.
inline std::vector<unsigned char> ReadBytes(const std::string &path)
{
    std::string text;
    ReadFileInto(path, &text);
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Replaces the file with exactly these bytes (no line-end conversion).
inline void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), f), text.size()) << path;
    EXPECT_EQ(fclose(f), 0) << path;
}

inline void WriteBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The names in folder (without "." and ".."), sorted; empty when it cannot be read.
inline std::vector<std::string> FileNames(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Removes path and everything below it; 1 when nothing is left of it.
inline int RemoveTree(const std::string &path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error ? 0 : 1;
}

// Expected texts are written with "\n"; the program's text files hold CR LF.
inline std::string Crlf(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The reverse of Crlf: every CR LF pair becomes "\n", a lone CR stays.
inline std::string Lf(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// A fresh folder under $TMPDIR (or /tmp), named after the program's process
// and the running test so that parallel test programs never share one; it is
// removed with everything in it when the object goes. Path() is empty (and
// the test has failed) when the folder could not be made.
class ScratchFolder {
public:
    // label names the folder in place of the running test's name.
    explicit ScratchFolder(const char *tag = "queldo", const char *label = nullptr)
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-" +
                              std::to_string(static_cast<long>(getpid())) + "-" +
                              (label ? std::string(label) : TestName()) +
                              "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            path_ = name.data();
        else
            ADD_FAILURE() << "cannot make a scratch folder " << pattern;
    }
    ~ScratchFolder()
    {
        if (!path_.empty() && !RemoveTree(path_))
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string File(const std::string &name) const { return path_ + "/" + name; }
    const std::string &Path() const { return path_; }

private:
    // The running test's name with anything but letters and digits as '_'
    // (parameterised names hold '/'); "process" outside a test.
    static std::string TestName()
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? info->name() : "process";
        for (char &c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                c = '_';
        return name.substr(0, 32);
    }

    std::string path_;
};

// One scratch folder for the whole test program, removed when it exits; for
// fixtures that several tests share by name.
inline const ScratchFolder &ProcessScratchFolder(const char *tag)
{
    static const ScratchFolder folder(tag, "process");
    return folder;
}

} // namespace test_files
