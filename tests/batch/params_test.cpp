/*
 * Checks how a run's parameters are read from the settings file and then a parameter file, and
 * that the printed section equals the written one byte for byte. The fixture points
 * XDG_CONFIG_HOME into a scratch folder before asking for the settings path, and puts the variable
 * back afterwards.
 */
#include "batch/params.h"

#include "analysis/param_table.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

// A private configuration folder, so that the settings file is the test's own.
class BatchParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        const char *previous = getenv("XDG_CONFIG_HOME");
        hadConfig = previous != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        oldConfig = previous ? previous : "";
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        char settings[PF_PATH_CAP];
        ASSERT_EQ(PfSettingsFilePath(settings, sizeof settings), 1);
        path = settings;
    }
    void TearDown() override
    {
        // A variable that was unset is removed again, as setting it to an empty string would leave
        // it defined.
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    ScratchFolder scratch{"queldo_batch_params"};
    std::string dir, path, oldConfig;
    bool hadConfig = false;
};

TEST_F(BatchParams, TheSettingsFileThenTheParameterFile)
{
    EXPECT_EQ(path, dir + "/config/QUELDO.ini");
    PfCreateFolder((dir + "/config").c_str(), nullptr);
    WriteFile(path, "[Parameters]\r\nFirst Channel (0-15)=2\r\nLast Channel (0-15)=9\r\n");
    std::string params2 = dir + "/run.qld";
    WriteFile(params2, "[Parameters]\nLast Channel (0-15)=5\nBurst Window (ms)=12.5\n");
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    char *said = nullptr;
    size_t saidSize = 0;
    FILE *report = open_memstream(&said, &saidSize);
    ASSERT_EQ(BatchLoadParameters(&p, params2.c_str(), report), 0);
    // Only the settings file gives the first channel, so its 2 stays; the last channel is in both,
    // and the 5 read later replaces the 9.
    EXPECT_EQ(p.firstChannel, 2);
    EXPECT_EQ(p.lastChannel, 5);
    EXPECT_EQ(p.burstWindowMs, 12.5f);

    std::string missing = dir + "/missing.qld";
    EXPECT_EQ(BatchLoadParameters(&p, missing.c_str(), report), 1);
    EXPECT_EQ(BatchLoadParameters(&p, dir.c_str(), report), 1);
    // Closing the stream flushes it and settles the pointer and size; the text then belongs to the
    // test, which frees it.
    fclose(report);
    EXPECT_EQ(std::string(said), "queldo: cannot read parameter file " + missing + ": no such file or folder\n" +
                                     "queldo: cannot read parameter file " + dir + ": is a folder\n");
    free(said);
}

TEST_F(BatchParams, PrintedSectionIsWhatWriteParametersWrites)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    // A value that binary floating point holds exactly.
    params.thresholdMv = -31.25f;
    AnalysisTable table;
    TabDialogSpec dialog;
    TabDialogSetDefaults(&dialog);
    BuildAnalysisTable(&table, &dialog, &params);
    std::string written = dir + "/written.qld";
    ASSERT_EQ(WriteParameters("Parameters", &dialog, written.c_str()), ANALYSIS_ROW_COUNT);
    std::string printed = dir + "/printed.txt";
    FILE *out = fopen(printed.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PrintParametersSection(&dialog, out), 1);
    fclose(out);
    EXPECT_EQ(ReadFile(printed), ReadFile(written));

    char small[16];
    // The length returned is that of the whole section, even when the buffer is too small. Of its
    // 16 bytes, 12 hold the heading, 2 the line end, 1 the first letter of the next line and 1 the
    // terminating NUL.
    size_t len = FormatParametersSection(&dialog, small, sizeof small);
    EXPECT_EQ(len, ReadFile(written).size());
    EXPECT_STREQ(small, "[Parameters]\r\nD");
}

} // namespace
