// The batch front end run in-process: command lines, exit statuses, where the
// texts go, and where the output files go.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "batch/batch.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace countspike_test;

namespace {

// Runs the batch front end in-process on made-up recordings and checks its exit status, its two
// text streams and the files it leaves. Tests write recordings and parameter files into a scratch
// folder, call RunBatch with a command line, and compare the result with exact names, bytes or
// message parts. The fixture supplies one small recording and one parameter file; tests that need
// several starting states build a fresh scratch folder for each. Fault tests install a failing
// system call just before the run and remove it before they read the folder again.
class Batch : public testing::Test {
protected:
    // The parameter file turns the U output on and the V output off, so a run on a.abf with it
    // leaves aU.prn and aX.prn. A run without it starts from the defaults, where V is on and U is
    // off; several tests use that difference to see whether parameters were taken.
    void SetUp() override
    {
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 3;
        gen.samplesPerSweep = 4000;
        data_ = folder_.File("a.abf");
        WriteRecording(gen, data_);
        params_ = folder_.File("p.qld");
        FILE *f = fopen(params_.c_str(), "wb");
        // A fatal failure here ends SetUp, and the test framework then skips the test body, so no
        // test runs with the parameter file missing.
        ASSERT_NE(f, nullptr);
        fputs("[Parameters]\r\nRaw Data Output (U)=1\r\nSummary Output (V)=0\r\n", f);
        fclose(f);
    }
    // Must be declared before config_, whose initializer takes this folder's path: members are
    // built in the order of declaration. They are destroyed in reverse, so the override ends while
    // the folder object still exists.
    ScratchFolder folder_;
    // The batch parameters start from the settings file: keep the user's out.
    ConfigHomeOverride config_{folder_.Path()};
    // Full paths of the fixture's recording a.abf and parameter file p.qld, both filled in by
    // SetUp.
    std::string data_, params_;
};

TEST_F(Batch, WrongCommandLinesEndWithStatusTwo)
{
    // An output folder whose name is longer than the system allows is refused before it is made.
    std::string longOut = folder_.File(std::string(100, 'o') + "/");
    // Pads the path to exactly 4100 characters. Its first component is 100 characters, a name the
    // system would accept, so a run that made folders one by one before checking the whole length
    // would leave that one behind; the last check of this test looks for it. The subtraction is
    // unsigned and needs the scratch path to be well under 4000 characters.
    longOut += std::string(4100 - longOut.size(), 'o');
    // The command lines cover no arguments at all, no data file, an unknown option, a bad or
    // missing option value, an unreadable parameter file, and data files given to modes that take
    // none or given without --batch.
    const std::vector<std::vector<const char *>> cases = {
        {},
        {"--batch"},
        {"--batch", "--frob", "a.abf"},
        {"--batch", "--plot", "gif", "a.abf"},
        {"--batch", "--out"},
        {"--batch", "--out", longOut.c_str(), "a.abf"},
        {"--batch", "--params", "/nonexistent/p.qld", "a.abf"},
        {"--print-params", "a.abf"},
        {"--help", "a.abf"},
        {"a.abf"},
    };
    // Each command line must be refused in the same manner: the usage status, nothing on standard
    // output, and a message on standard error that carries the program's name.
    for (const auto &args : cases) {
        std::string line;
        for (const char *a : args)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        BatchResult r = RunBatch(args);
        EXPECT_EQ(r.status, BATCH_EXIT_USAGE);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("queldo"), std::string::npos) << r.err;
    }
    // This has to come after the loop, since it is the case with the long --out that could have
    // made the folder.
    EXPECT_FALSE(FileExists(folder_.File(std::string(100, 'o'))));
}

TEST_F(Batch, HelpAndVersion)
{
    BatchResult help = RunBatch({"--help"});
    EXPECT_EQ(help.status, BATCH_EXIT_OK);
    EXPECT_NE(help.out.find("usage: queldo --batch"), std::string::npos);
    BatchResult version = RunBatch({"--version"});
    EXPECT_EQ(version.status, BATCH_EXIT_OK);
    // The whole text is compared, so the version line must stand alone on standard output, with
    // one newline at its end.
    EXPECT_EQ(version.out, "queldo 9.9\n");
}

TEST_F(Batch, AnalysesIntoTheOutputFolder)
{
    // The output folder does not exist yet; the run has to make it.
    std::string out = folder_.File("out");
    std::string missing = folder_.File("missing.abf");

    // The good recording comes first and the missing one second, so the run has to report a
    // failure after it has already written outputs.
    BatchResult r = RunBatch({"--batch", "--quiet", "--plot", "png", "--params", params_.c_str(), "--out",
                              out.c_str(), data_.c_str(), missing.c_str()});

    // One data file that fails decides the status of the whole run, although the outputs of the
    // other are written and kept.
    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    // Standard output has one line, for the recording that succeeded; the missing one adds none.
    // The name in it is the outputs' common name without a letter, and the text is compared byte
    // for byte, spelling included.
    EXPECT_EQ(r.out, "Ouput File: " + out + "/a.prn\n");
    // Every line names the data file, and the data layer says why it failed.
    EXPECT_NE(r.err.find("queldo: " + missing + ": Error: Error opening file: Cannot open file '" +
                         missing + "'.\n"),
              std::string::npos)
        << r.err;
    // The second line for the same file comes from the analysis itself, after the data layer's
    // reason, so a failed open gives both.
    EXPECT_NE(r.err.find("queldo: " + missing + ": Error: Error in Countspike\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(out + "/a-fI.png")) << "no frequencies, no graph";
    // The short name takes the new naming rule; the path inside is the data file's.
    EXPECT_EQ(ReadFile(out + "/aU.prn").substr(0, 2 + folder_.Path().size() + 4),
              "\"" + folder_.Path() + "/a\"\r\n");
    EXPECT_TRUE(FileExists(out + "/aX.prn"));
    EXPECT_FALSE(FileExists(out + "/aV.prn"));
    // With --out given, nothing may be written beside the recording.
    EXPECT_FALSE(FileExists(folder_.File("aU.prn")));

    // Outputs of an earlier run in the folder are no obstacle: the same recording is analysed
    // again and the run succeeds. This time no parameter file is given.
    BatchResult again = RunBatch({"--batch", "--quiet", "--out", out.c_str(), data_.c_str()});
    EXPECT_EQ(again.status, BATCH_EXIT_OK) << again.err;
}

// An ABF 2 recording with current steps gives, through the batch front end,
// the f/I fits of the same recording written as an ABF 1.x file.
TEST_F(Batch, Abf2RecordingGivesTheFitsOfItsAbf1Twin)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.channelCount = 2;
    // The channels are sampled in the order 2, 0 rather than ascending, so both file formats must
    // also agree on which samples belong to which channel.
    gen.samplingSequence[0] = 2;
    gen.samplingSequence[1] = 0;
    AbfGenSetChannel(&gen, 0, "Im", "pA");
    gen.sweepCount = 5;
    gen.waveformEnabled = 1;
    gen.epochs[0] = {1, 0.0f, 0.0f, 1000, 0};
    // The second epoch is B, the one the parameter file below selects for counting. Its step
    // changes from sweep to sweep, which gives the f/I fit more than one current to work with.
    gen.epochs[1] = {1, 100.0f, 50.0f, 7000, 0};
    gen.interSweepMs = 1500;
    WriteRecording(gen, folder_.File("one.abf"));
    // Only the format and the version change between the two writes, so any difference between the
    // fits must come from how the file is read.
    gen.format = 2;
    gen.fileVersion = 2.9f;
    WriteRecording(gen, folder_.File("two.abf"));
    std::string params = folder_.File("fi.qld");
    FILE *f = fopen(params.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("[Parameters]\r\nDo Frequencies=1\r\nStimulus Epoch for counting:A,B,C,D,E,F,None=B\r\n", f);
    fclose(f);
    std::string out = folder_.File("fi");
    std::string one = folder_.File("one.abf"), two = folder_.File("two.abf");
    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params.c_str(), "--out", out.c_str(), one.c_str(),
                              two.c_str()});
    // Fatal, because the comparison below needs the K outputs of both recordings.
    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    std::string fitsOne = ReadFile(out + "/oneK.prn"), fitsTwo = ReadFile(out + "/twoK.prn");
    // Makes sure there is a table of fits before the two files are compared; otherwise two outputs
    // that both lack it could pass as equal.
    ASSERT_NE(fitsTwo.find("Interval Number\tSlope"), std::string::npos) << fitsTwo;
    // The first line names the data file and so differs between the two (one and two). The
    // comparison starts at the end of that line and takes in everything after it.
    EXPECT_EQ(fitsOne.substr(fitsOne.find("\r\n")), fitsTwo.substr(fitsTwo.find("\r\n")));
}

TEST_F(Batch, PrintsTheParametersInEffect)
{
    // No --batch and no data file: this mode prints the parameters and analyses nothing.
    BatchResult r = RunBatch({"--print-params", "--params", params_.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the section header comes first.
    EXPECT_EQ(r.out.rfind("[Parameters]\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\r\nRaw Data Output (U)=1\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nSummary Output (V)=0\r\n"), std::string::npos) << r.out;
    // This key is not in the parameter file, so its presence shows that the parameters left at
    // their defaults are printed as well. The line ends on both sides of each text make the match
    // cover a whole line.
    EXPECT_NE(r.out.find("\r\nLast Noise Sweep=10\r\n"), std::string::npos) << r.out;
}

// Replaces every "{d}" in text by folder.
std::string InFolder(std::string text, const std::string &folder)
{
    // The search goes on from where the replacement begins, not from its end, so folder must not
    // contain "{d}" itself or the loop would not end. An empty folder works and simply removes the
    // marks. With "/t", the text "{d}/a is {d}/b" becomes "/t/a is /t/b".
    for (size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}", at))
        text.replace(at, 3, folder);
    return text;
}

// The run record of d, when there is one, gives each output of d that it
// names with the size and SHA-256 the output has (in one of its entries).
void ExpectRecordMatchesDisk(const std::string &d)
{
    std::string record;
    // A run that was refused may leave no record, and that passes here without a word. A test that
    // needs the record to exist has to check for it separately, as the listings of file names do.
    if (!test_files::ReadFileInto(d + "/queldo-run.json", &record))
        return;
    // The record with the indentation taken off each line, so that the searches below can span
    // several lines without depending on how deeply an entry is nested.
    std::string flat;
    for (size_t at = 0; at < record.size();) {
        size_t end = record.find('\n', at);
        // The last line may lack a newline; it then ends with the text.
        end = end == std::string::npos ? record.size() : end;
        // Finds the first character after the indentation. When nothing but spaces is left in the
        // text this is npos, and the next line takes the line's end instead, which gives an empty
        // line rather than an out-of-range substring.
        size_t first = record.find_first_not_of(' ', at);
        // For the line '  "size": 5' at position 0, end is 11 and first is 2, so the nine
        // characters '"size": 5' are kept and the next line starts at 12.
        flat += record.substr(first < end ? first : end, end - (first < end ? first : end)) + "\n";
        at = end + 1;
    }
    for (const std::string &name : test_files::FileNames(d)) {
        std::string path = d + "/" + name;
        struct stat st;
        // Skips what the record cannot vouch for: names that are not outputs, links and other
        // things that are not regular files (lstat does not follow a link), and outputs the record
        // does not name, such as those an earlier analysis left. The length is tested first
        // because size() - 4 would wrap round for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".prn") != 0 ||
            lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            flat.find("\"path\": \"" + path + "\",\n\"size\"") == std::string::npos)
            continue;
        char hex[PF_SHA256_HEX_SIZE];
        uint64_t size = 0;
        // Size and hash are taken from the file as it now lies on disk, not from anything the run
        // reported. A failure here leaves this helper only; the calling test goes on.
        ASSERT_TRUE(PfSha256File(path.c_str(), hex, &size, nullptr));
        // Under any spelling of the folder.
        EXPECT_NE(flat.find("/" + name + "\",\n\"size\": " + std::to_string(size) +
                            ",\n\"sha256\": \"" + hex + "\""),
                  std::string::npos)
            << name << " is not as the record says";
    }
}

// The run record of d names each output of the recording 26115001.abf once.
void RecordListsOnce(const std::string &d)
{
    std::string record = ReadFile(d + "/queldo-run.json");
    // The slash in front and the quote behind make each text match a whole file name and not part
    // of a longer one.
    for (const char *output : {"/26115V01.prn\"", "/26115X01.prn\""}) {
        size_t first = record.find(output);
        EXPECT_NE(first, std::string::npos) << output;
        // Starts one past the first hit to look for a second. If there was no first hit, npos + 1
        // wraps to 0 and the search covers the record again and finds nothing, so a missing name
        // is reported once, as missing.
        EXPECT_EQ(record.find(output, first + 1), std::string::npos) << output << " twice:\n" << record;
    }
}

// Whole batch runs over recordings in a folder d that already holds the
// outputs of an earlier analysis of 26115001.abf ("earlier V", "earlier X"):
// the exit status, the lines on standard error and what d holds afterwards.
TEST_F(Batch, NoOutputIsLostOrReplacedWithoutAWord)
{
    // The cases below fill these fields by position, so a new field belongs at the end with a
    // default value, as the last two have; put elsewhere it would shift the values of each case.
    struct Case {
        const char *name;
        std::vector<const char *> recordings;   // made in d
        std::vector<const char *> args;         // after "--batch --quiet"
        // Runs after the recordings and the two earlier outputs are written and just before the
        // run's input is noted down, so it may delete or replace any of them.
        std::function<void(const std::string &d)> prepare;
        // The kind of system call that fails the first time the run makes it; PF_FAULT_NONE lets
        // everything through.
        PfFaultKind fault;
        int status;
        std::vector<const char *> messages;     // each somewhere on standard error
        // Compared as a whole and in order with the folder's listing, so a leftover temporary file
        // or a missing name both fail the case, and the names must stand in the order the listing
        // gives.
        std::vector<const char *> left;         // the names in d afterwards
        // False only means that the earlier outputs are not compared; it does not claim that they
        // were replaced.
        bool earlierKept;                       // the earlier outputs are untouched
        std::function<void(const std::string &d)> check = nullptr;   // more of what d holds
        bool folderHeld = false;                // another run holds d's lock meanwhile
    };
    const char *const REC = "26115001.abf";
    // By the old rule the output's letter replaces the third character before the extension:
    // 26115001 gives 26115V01.prn. 26115101 differs from it in just that character and would give
    // the same name, so it falls back to the new rule, which appends the letter: 26115101V.prn.
    // The same old rule turns 26115001-review into 26115001-revVew.prn and 26115001-fI into
    // 26115001VfI.prn.
    const Case cases[] = {
        {"two recordings that the old rule names alike",
         {REC, "26115101.abf"}, {"{d}/26115001.abf", "{d}/26115101.abf"}, nullptr, PF_FAULT_NONE,
         BATCH_EXIT_OK,
         {"queldo: {d}/26115101.abf: Error: The outputs of {d}/26115101.abf would replace those of {d}/26115001.abf; "
          "they are named by the new rule instead\n"},
         {REC, "26115101.abf", "26115101V.prn", "26115101X.prn", "26115V01.prn", "26115X01.prn",
          "queldo-run.json"},
         false},
        {"one recording named twice is analysed once",
         {REC}, {"{d}/26115001.abf", "{d}/./26115001.abf"}, nullptr, PF_FAULT_NONE, BATCH_EXIT_OK,
         {"queldo: {d}/./26115001.abf is {d}/26115001.abf again; it is analysed once\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false, RecordListsOnce},
        {"one recording and a link to it, with three jobs",
         {REC, "26115002.abf"}, {"--jobs", "3", "{d}/26115001.abf", "{d}/link.abf", "{d}/26115002.abf"},
         [](const std::string &d) { ASSERT_EQ(symlink("26115001.abf", (d + "/link.abf").c_str()), 0); },
         PF_FAULT_NONE, BATCH_EXIT_OK,
         {"queldo: {d}/link.abf is {d}/26115001.abf again; it is analysed once\n"},
         {REC, "26115002.abf", "26115V01.prn", "26115V02.prn", "26115X01.prn", "26115X02.prn", "link.abf",
          "queldo-run.json"},
         false, RecordListsOnce},
        {"a name whose old-rule letter falls inside a multi-byte character",
         {"2611é01.abf"}, {"{d}/2611é01.abf"}, nullptr, PF_FAULT_NONE, BATCH_EXIT_OK, {},
         {"26115V01.prn", "26115X01.prn", "2611é01.abf", "2611é01V.prn", "2611é01X.prn",
          "queldo-run.json"},
         true},
        {"a folder in the way of one output",
         {REC}, {"{d}/26115001.abf"},
         [](const std::string &d) {
             // The earlier output has to go first, since mkdir fails on a name that is taken.
             ASSERT_EQ(unlink((d + "/26115V01.prn").c_str()), 0);
             ASSERT_EQ(mkdir((d + "/26115V01.prn").c_str(), 0777), 0);
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}/26115001.abf: Error: Error! Could not open the file {d}/26115V01.prn\n",
          "queldo: {d}/26115001.abf: Error: Error in Countspike\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false},
        {"a full disk", {REC}, {"{d}/26115001.abf"}, nullptr, PF_FAULT_WRITE, BATCH_EXIT_FAILED,
         {"queldo: {d}/26115001.abf: Error: Error! Could not write the file {d}/26115"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, true},
        {"a rename that fails", {REC}, {"{d}/26115001.abf"}, nullptr, PF_FAULT_RENAME,
         BATCH_EXIT_FAILED, {"queldo: {d}/26115001.abf: Error: Error! Could not write the file {d}/26115V01.prn\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, true},
        {"an output's name is a link to another recording of the run",
         {REC, "26115002.abf"}, {"{d}/26115001.abf", "{d}/26115002.abf"},
         [](const std::string &d) {
             // The earlier output makes room for a link that points at the second recording.
             // Writing through the link would destroy that recording; the comparison of the
             // recordings after the run would show it. Only the first recording fails, and the
             // second still gets its outputs.
             ASSERT_EQ(unlink((d + "/26115V01.prn").c_str()), 0);
             ASSERT_EQ(symlink("26115002.abf", (d + "/26115V01.prn").c_str()), 0);
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}/26115001.abf: Error: Error! Could not open the file {d}/26115V01.prn: it is a "
          "file this run reads\n"},
         {REC, "26115002.abf", "26115V01.prn", "26115V02.prn", "26115X01.prn", "26115X02.prn",
          "queldo-run.json"},
         false},
        {"a link to a device in the way is replaced, the device untouched",
         {REC}, {"{d}/26115001.abf"},
         [](const std::string &d) {
             // The name now leads to a device. Opening it for writing would succeed and the output
             // would vanish, so the run has to replace the link itself.
             ASSERT_EQ(unlink((d + "/26115V01.prn").c_str()), 0);
             ASSERT_EQ(symlink("/dev/null", (d + "/26115V01.prn").c_str()), 0);
         },
         PF_FAULT_NONE, BATCH_EXIT_OK, {}, {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false,
         [](const std::string &d) {
             struct stat st;
             // lstat looks at the name itself, so this tells a real file from a link that still
             // stands there; the stat below then checks that the device is still a character
             // device.
             ASSERT_EQ(lstat((d + "/26115V01.prn").c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode));
             ASSERT_EQ(stat("/dev/null", &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
         }},
        {"a pipe in the way of an output is refused, never opened",
         {REC}, {"{d}/26115001.abf"},
         [](const std::string &d) {
             // Opening a pipe for writing waits until something reads from it. Nothing does here,
             // so a run that opened it would hang instead of failing the case.
             ASSERT_EQ(unlink((d + "/26115V01.prn").c_str()), 0);
             ASSERT_EQ(mkfifo((d + "/26115V01.prn").c_str(), 0666), 0);
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}/26115001.abf: Error: Error! Could not open the file {d}/26115V01.prn\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false},
        {"a pipe among the data files is refused, never opened",
         {REC}, {"{d}/pipe.abf", "{d}/26115001.abf"},
         [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/pipe.abf").c_str(), 0666), 0); },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}/pipe.abf: Error: Error opening file: '{d}/pipe.abf' is not a regular file and is "
          "not read\n"},
         {REC, "26115V01.prn", "26115X01.prn", "pipe.abf", "queldo-run.json"}, false},
        {"temporary files of a run that was killed are removed, and only those",
         {REC}, {"{d}/missing.abf"},
         [](const std::string &d) {
             // The run is given a data file that does not exist, so it makes no outputs and what
             // changes in the folder is the clean-up. A name of the form output, dot, twelve
             // hexadecimal digits, .tmp is taken as a temporary file and removed; the next one has
             // "mine" in place of the digits and must stay.
             test_files::WriteFile(d + "/26115V01.prn.0123456789ab.tmp", "half");
             test_files::WriteFile(d + "/26115V01.prn.mine.tmp", "the user's");
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED, {},
         {REC, "26115V01.prn", "26115V01.prn.mine.tmp", "26115X01.prn", "queldo-run.json"}, true},
        {"a commit that a killed run began is completed",
         {REC}, {"{d}/missing.abf"},
         [](const std::string &d) {
             // V was renamed into place, X was not yet.
             test_files::WriteFile(d + "/26115V01.prn", "new V");
             // X's new contents still lie under the temporary name, while the one the commit file
             // lists for V does not exist. That is the mark of a commit whose first rename was
             // done, so the run carries it forward instead of back.
             test_files::WriteFile(d + "/26115X01.prn.00000000000a.tmp", "new X");
             // The commit file is a header line followed by pairs of temporary and final name,
             // each ended by a NUL. The explicit length (17 for the header, then 30, 13, 30 and
             // 13) keeps the string from ending at the first NUL. Each literal must end right
             // after its NUL: joined to the next name, "\0" followed by the digit 2 would be read
             // as one longer octal escape.
             test_files::WriteFile(d + "/26115V01.prn.00000000000b.commit",
                                   std::string("queldo renames 1\n26115V01.prn.00000000000c.tmp\0"
                                               "26115V01.prn\0"
                                               "26115X01.prn.00000000000a.tmp\0"
                                               "26115X01.prn\0",
                                               17 + 30 + 13 + 30 + 13));
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}: completed the renames of 1 output (26115V01.prn...) that an earlier run ended in "
          "the middle of\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false,
         [](const std::string &d) {
             // Both outputs must come from the run that was killed; V alone being new would be the
             // mixture the commit file exists to prevent.
             EXPECT_EQ(ReadFile(d + "/26115V01.prn"), "new V");
             EXPECT_EQ(ReadFile(d + "/26115X01.prn"), "new X");
         }},
        {"a commit that a killed run began before its first rename is undone",
         {REC}, {"{d}/missing.abf"},
         [](const std::string &d) {
             // Here both temporary files are still present, so no rename had been done and the
             // earlier outputs are whole. The run drops the new files and the commit file, and
             // "earlier V" and "earlier X" stay.
             test_files::WriteFile(d + "/26115V01.prn.00000000000c.tmp", "new V");
             test_files::WriteFile(d + "/26115X01.prn.00000000000a.tmp", "new X");
             test_files::WriteFile(d + "/26115V01.prn.00000000000b.commit",
                                   std::string("queldo renames 1\n26115V01.prn.00000000000c.tmp\0"
                                               "26115V01.prn\0"
                                               "26115X01.prn.00000000000a.tmp\0"
                                               "26115X01.prn\0",
                                               17 + 30 + 13 + 30 + 13));
         },
         PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: {d}: undid the renames of 2 outputs (26115V01.prn...) that an earlier run ended in the "
          "middle of\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, true},
        {"a link to nothing at one output's name, the name of another's, with two jobs",
         {REC, "26115002.abf"}, {"--jobs", "2", "{d}/26115001.abf", "{d}/26115002.abf"},
         [](const std::string &d) {
             // The first recording's V name becomes a link to the V name of the second, which does
             // not exist yet. Written through the link, the outputs of both recordings would land
             // in one file, and with two jobs possibly at the same time.
             ASSERT_EQ(unlink((d + "/26115V01.prn").c_str()), 0);
             ASSERT_EQ(symlink("26115V02.prn", (d + "/26115V01.prn").c_str()), 0);
         },
         PF_FAULT_NONE, BATCH_EXIT_OK, {},
         {REC, "26115002.abf", "26115V01.prn", "26115V02.prn", "26115X01.prn", "26115X02.prn",
          "queldo-run.json"},
         false,
         [](const std::string &d) {
             struct stat st;
             ASSERT_EQ(lstat((d + "/26115V01.prn").c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode));
             // Each output begins with the quoted path of its own recording, which shows that
             // neither was written into the other's place.
             EXPECT_EQ(ReadFile(d + "/26115V01.prn").rfind("\"" + d + "/26115001\"", 0), 0u);
             EXPECT_EQ(ReadFile(d + "/26115V02.prn").rfind("\"" + d + "/26115002\"", 0), 0u);
         }},
        {"the run record's name is a link to a recording",
         {REC}, {"{d}/26115001.abf"},
         [](const std::string &d) { ASSERT_EQ(symlink("26115001.abf", (d + "/queldo-run.json").c_str()), 0); },
         PF_FAULT_NONE, BATCH_EXIT_OK, {}, {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, false,
         [](const std::string &d) {
             struct stat st;
             // The link must have been replaced by a real file. That the recording it pointed to
             // is unchanged is checked for each case after the run.
             ASSERT_EQ(lstat((d + "/queldo-run.json").c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode));
         }},
        {"a recording of the run at the run record's name refuses the run, before anything is removed",
         {REC, "queldo-run.json"}, {"{d}/26115001.abf", "{d}/queldo-run.json"}, nullptr, PF_FAULT_NONE,
         BATCH_EXIT_FAILED,
         {"queldo: {d}/queldo-run.json is a file this run reads, and the run would write over it; nothing was "
          "analysed\n"},
         {REC, "26115V01.prn", "26115X01.prn", "queldo-run.json"}, true},
        {"a recording of the run at a table's name refuses the run",
         {REC, "sweeps.csv"}, {"--table", "{d}", "{d}/26115001.abf", "{d}/sweeps.csv"}, nullptr, PF_FAULT_NONE,
         BATCH_EXIT_FAILED,
         {"queldo: {d}/sweeps.csv is a file this run reads, and the run would write over it; nothing was "
          "analysed\n"},
         {REC, "26115V01.prn", "26115X01.prn", "sweeps.csv"}, true},
        {"a recording of the run at the review page's name refuses the run",
         {REC, "index.html"}, {"--review", "{d}", "{d}/26115001.abf", "{d}/index.html"}, nullptr, PF_FAULT_NONE,
         BATCH_EXIT_FAILED,
         {"queldo: {d}/index.html is a file this run reads, and the run would write over it; nothing was "
          "analysed\n"},
         {REC, "26115V01.prn", "26115X01.prn", "index.html"}, true},
        {"a recording of the run at another's review picture's name is not written over",
         {REC, "26115001-review.png"}, {"--review", "{d}", "{d}/26115001.abf", "{d}/26115001-review.png"},
         nullptr, PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: cannot write the review picture {d}/26115001-review.png: it is a file this run reads\n"},
         {"26115001-revVew.prn", "26115001-revXew.prn", "26115001-review-review.png", "26115001-review.png", REC,
          "26115V01.prn", "26115X01.prn", "index.html", "queldo-run.json"},
         false},
        {"a recording of the run at another's graph image's name is not written over",
         {REC, "26115001-fI.png"}, {"--plot", "png", "--set", "doFrequencies=1", "{d}/26115001.abf",
                                    "{d}/26115001-fI.png"},
         nullptr, PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: cannot write the graph image {d}/26115001-fI.png: it is a file this run reads\n"},
         {"26115001-fI-fI.png", "26115001-fI.png", REC, "26115001KfI.prn", "26115001VfI.prn", "26115001XfI.prn",
          "26115K01.prn", "26115V01.prn", "26115X01.prn", "queldo-run.json"},
         false},
        {"a parameter file without the section \"Parameters\" refuses the run",
         {REC}, {"--params", "{d}/p.qld", "{d}/26115001.abf"},
         [](const std::string &d) { test_files::WriteFile(d + "/p.qld", "[Parametres]\nRaw Data Output (U)=1\n"); },
         PF_FAULT_NONE, BATCH_EXIT_USAGE, {"queldo: {d}/p.qld: no section \"Parameters\"\n"},
         {REC, "26115V01.prn", "26115X01.prn", "p.qld"}, true},
        {"a parameter file that is a pipe refuses the run without waiting for it",
         {REC}, {"--params", "{d}/p.qld", "{d}/26115001.abf"},
         [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/p.qld").c_str(), 0666), 0); },
         PF_FAULT_NONE, BATCH_EXIT_USAGE, {"queldo: {d}/p.qld: not a regular file, which is not read\n"},
         {REC, "26115V01.prn", "26115X01.prn", "p.qld"}, true},
        {"a parameter file in UTF-16 refuses the run",
         {REC}, {"--params", "{d}/p.qld", "{d}/26115001.abf"},
         [](const std::string &d) { test_files::WriteFile(d + "/p.qld", std::string("\xFF\xFE[\0P\0", 6)); },
         PF_FAULT_NONE, BATCH_EXIT_USAGE,
         {"queldo: {d}/p.qld: UTF-16 text, which is not read; save the file as UTF-8\n"},
         {REC, "26115V01.prn", "26115X01.prn", "p.qld"}, true},
        {"a parameter file after a byte-order mark is read and applied",
         {REC}, {"--params", "{d}/p.qld", "{d}/26115001.abf"},
         [](const std::string &d) {
             // The U output is off by default, so 26115U01.prn in the listing shows that the
             // section header was recognised behind the three bytes of the mark.
             test_files::WriteFile(d + "/p.qld", "\xEF\xBB\xBF[Parameters]\r\nRaw Data Output (U)=1\r\n");
         },
         PF_FAULT_NONE, BATCH_EXIT_OK, {},
         {REC, "26115U01.prn", "26115V01.prn", "26115X01.prn", "p.qld", "queldo-run.json"}, false},
        {"another run writes into the folder",
         {REC}, {"{d}/26115001.abf"}, nullptr, PF_FAULT_NONE, BATCH_EXIT_FAILED,
         {"queldo: another run is writing into {d}; nothing was analysed (--wait waits for it)\n"},
         {REC, "26115V01.prn", "26115X01.prn"}, true, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, so nothing one case leaves can help or disturb the
        // next. The fixture's folder still serves as the settings folder.
        ScratchFolder scratch;
        const std::string d = scratch.Path();
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 3;
        gen.samplesPerSweep = 4000;
        gen.synchArray = 0;   // no sweep table: the outputs make every write
        for (const char *r : c.recordings)
            WriteRecording(gen, d + "/" + r);
        // Written after the recordings and before prepare, which relies on both files being there
        // when it unlinks one.
        test_files::WriteFile(d + "/26115V01.prn", "earlier V");
        test_files::WriteFile(d + "/26115X01.prn", "earlier X");
        if (c.prepare)
            c.prepare(d);
        // The recordings' bytes just before the run. They are compared again afterwards in each
        // case, whatever the case is about: no run may alter what it reads.
        std::map<std::string, std::string> recordings;
        for (const char *r : c.recordings)
            recordings[r] = ReadFile(d + "/" + r);
        PfHandle held = PF_INVALID_HANDLE;
        if (c.folderHeld) {
            // Takes the lock that a run takes on its output folder and holds it across RunBatch,
            // standing in for another run that is still writing.
            ASSERT_TRUE(PfLockFolder(d.c_str(), 0, &held, nullptr));
        }
        std::vector<std::string> args = {"--batch", "--quiet"};
        for (const char *a : c.args)
            args.push_back(InFolder(a, d));
        // Filled in a second loop, once args has its final size: growing args could move its
        // strings and leave the pointers taken earlier dangling.
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        // Installed last, so that the first call of this kind is one the run makes and not one of
        // the writes that set up the folder.
        if (c.fault != PF_FAULT_NONE)
            PfFaultInstall(c.fault, 1, PF_ERROR_DISK_FULL);

        BatchResult r = RunBatch(argv);

        if (c.fault != PF_FAULT_NONE) {
            // Without this a case could pass although the run never made the call that was meant
            // to fail. The count of open handles then checks that the error path closed what it
            // had opened.
            EXPECT_TRUE(PfFaultTriggered());
            EXPECT_EQ(PfFaultOpenHandles(), 0);
            // Has to happen before the folder is examined and the next case is set up, as those
            // use files too.
            PfFaultRemove();
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char *m : c.messages)
            EXPECT_NE(r.err.find(InFolder(m, d)), std::string::npos) << m << "\n" << r.err;
        std::vector<std::string> left(c.left.begin(), c.left.end());
        EXPECT_EQ(FileNames(d), left);
        if (c.earlierKept) {
            EXPECT_EQ(ReadFile(d + "/26115V01.prn"), "earlier V");
            EXPECT_EQ(ReadFile(d + "/26115X01.prn"), "earlier X");
        }
        // Called for each case, with PF_INVALID_HANDLE when no lock was taken.
        PfUnlockFolder(held);
        for (const auto &[name, bytes] : recordings)
            EXPECT_EQ(ReadFile(d + "/" + name), bytes) << name << " changed";
        // Runs after the lock is given back and the general checks are done, on the folder as the
        // run left it.
        if (c.check)
            c.check(d);
        ExpectRecordMatchesDisk(d);
    }
}

// A rename or a sync that fails, a kill or a stop, at each step of a run over two
// recordings whose earlier outputs lie beside them: afterwards (for a kill,
// once a later run has settled what was left) each recording's outputs are
// all old or all new, nothing of a commit is left, and the record matches
// the disk.
TEST_F(Batch, EachDataFilesOutputsAreAllOldOrAllNewWhateverStepFails)
{
    // One row for each recording: its V and its X output, which must change together or not at
    // all.
    const char *const OUTPUTS[2][2] = {{"26115V01.prn", "26115X01.prn"}, {"26115V02.prn", "26115X02.prn"}};
    int mixedAfterKill = 0;
    int saidCompleted = 0;   // failures after a first rename that a second try made good
    // A failed call, kill -9, or a stop that the run catches (Ctrl-C).
    for (int end : {(int)PF_ERROR_DISK_FULL, PF_FAULT_END_PROCESS, PF_FAULT_STOP_PROCESS}) {
        // True for the stop as well as for kill -9. Either may end the process, so both are tried
        // in a child; a failed call returns to the caller and can be tried here.
        bool kill = end != PF_ERROR_DISK_FULL;
        for (PfFaultKind kind : {PF_FAULT_RENAME, PF_FAULT_SYNC}) {
            // The loop fails the first such step, then the second, and so on, until a run finishes
            // without reaching the nth one. If a run makes six renames, nth goes from 1 to 7, and
            // the seventh run, which nothing disturbs, gets the same checks.
            bool triggered = true;
            for (int nth = 1; triggered; ++nth) {
                SCOPED_TRACE(std::to_string(end) + " at " + (kind == PF_FAULT_RENAME ? "rename " : "sync ") +
                             std::to_string(nth));
                ScratchFolder scratch;
                const std::string d = scratch.Path();
                AbfGenSpec gen;
                AbfGenInitSpec(&gen);
                gen.sweepCount = 2;
                gen.samplesPerSweep = 2000;
                gen.synchArray = 0;
                WriteRecording(gen, d + "/26115001.abf");
                WriteRecording(gen, d + "/26115002.abf");
                for (const auto &outputs : OUTPUTS)
                    for (const char *name : outputs)
                        test_files::WriteFile(d + "/" + name, "earlier");
                // With one job the steps of the two recordings come in a fixed order, so counting
                // nth upwards reaches them one after another.
                std::vector<std::string> args = {"--batch", "--quiet", "--jobs", "1",
                                                 d + "/26115001.abf", d + "/26115002.abf"};
                std::vector<const char *> argv;
                for (const std::string &a : args)
                    argv.push_back(a.c_str());
                if (kill) {
                    // The child works on the same scratch folder, so whatever it leaves there when
                    // it dies is what the parent finds.
                    pid_t child = fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        PfFaultInstall(kind, nth, end);
                        RunBatch(argv);
                        // Reached when the fault never came. _exit skips the destructors and exit
                        // handlers; a normal return would let the child remove the scratch folder
                        // and go on running tests.
                        _exit(0);
                    }
                    int status = 0;
                    ASSERT_EQ(waitpid(child, &status, 0), child);
                    // A child that ends normally never reached step nth, which ends the loop. This
                    // also asks of a stop the run catches that the process still ends by a signal
                    // after its clean-up.
                    triggered = WIFSIGNALED(status);
                    for (const auto &outputs : OUTPUTS)
                        mixedAfterKill += ReadFile(d + "/" + outputs[0]) != ReadFile(d + "/" + outputs[1]);
                    // A later run settles what the killed one left.
                    std::string missing = d + "/missing.abf";
                    // The only data file is missing, so this run writes no outputs of its own and
                    // the state checked below is what its settling of the earlier run produced.
                    RunBatch({"--batch", "--quiet", missing.c_str()});
                } else {
                    PfFaultInstall(kind, nth, end);
                    BatchResult r = RunBatch(argv);
                    saidCompleted += r.err.find("are all in place, but a step of putting them there failed") !=
                                     std::string::npos;
                    // False once the run makes fewer than nth calls of this kind; the checks below
                    // still apply to that last, undisturbed run.
                    triggered = PfFaultTriggered();
                    EXPECT_EQ(PfFaultOpenHandles(), 0);
                    PfFaultRemove();
                }
                // New V and X outputs have different texts, so the two files cannot be compared
                // with each other. Instead each is asked whether it still says "earlier", and both
                // must give the same answer.
                for (const auto &outputs : OUTPUTS)
                    EXPECT_EQ(ReadFile(d + "/" + outputs[0]) == "earlier",
                              ReadFile(d + "/" + outputs[1]) == "earlier")
                        << outputs[0] << " and " << outputs[1] << " are of two runs";
                // Neither temporary files nor commit files may remain, whether the run cleaned up
                // after itself or a later one did it.
                for (const std::string &name : FileNames(d))
                    EXPECT_TRUE(name.find(".tmp") == std::string::npos &&
                                name.find(".commit") == std::string::npos)
                        << name << " left";
                ExpectRecordMatchesDisk(d);
            }
        }
    }
    EXPECT_GT(mixedAfterKill, 0) << "no kill fell between two renames";
    // Shows that at least one failed step came late enough for the run to finish the commit and
    // say so. Without it the message could disappear and the test would still pass.
    EXPECT_GT(saidCompleted, 0);
}

// Three recordings of one name from three folders into one output folder:
// the second takes the new rule, the third collides under both and fails.
TEST_F(Batch, OutputThatCollidesUnderBothRulesFailsTheFile)
{
    const std::string d = folder_.Path();
    std::vector<std::string> names;
    // The folders differ but the file name is the same, so all three recordings ask for the same
    // output names in the shared folder.
    for (const char *sub : {"a", "b", "c"}) {
        ASSERT_EQ(mkdir((d + "/" + sub).c_str(), 0777), 0);
        names.push_back(d + "/" + sub + "/26115001.abf");
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 2;
        gen.samplesPerSweep = 2000;
        WriteRecording(gen, names.back());
    }
    const std::string out = d + "/o";

    BatchResult r = RunBatch({"--batch", "--quiet", "--out", out.c_str(), names[0].c_str(),
                              names[1].c_str(), names[2].c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    // The first recording takes 26115V01.prn by the old rule and the second 26115001V.prn by the
    // new one. For the third both are taken; the message names the recording that holds the second
    // name, not the first.
    EXPECT_NE(r.err.find("Error! Could not open the file " + out + "/26115001V.prn: it holds the "
                         "outputs of " + names[1] + "\n"),
              std::string::npos)
        << r.err;
    // Two sets of outputs and the record: the third recording left nothing and replaced nothing.
    EXPECT_EQ(FileNames(out), (std::vector<std::string>{"26115001V.prn", "26115001X.prn",
                                                        "26115V01.prn", "26115X01.prn",
                                                        "queldo-run.json"}));
}

// The parameters in effect are checked before anything is analysed: each
// bad value refuses the run with one line naming key, value and what is
// allowed, and so does a parameter file that holds no parameters to take;
// unknown keys and lines too long to be keys only warn. A UTF-8 byte-order
// mark is skipped. "{p}" is the parameter file.
TEST_F(Batch, ParameterValuesAreCheckedBeforeAnythingIsAnalysed)
{
    struct Case {
        // A std::string because some contents hold NUL bytes; those are built with an explicit
        // length, since a plain literal would be cut at the first NUL.
        std::string file;       // the parameter file's bytes
        int status;
        const char *message;    // on standard error
    };
    // With its key this line is 70005 characters, over the limit of 64 KiB (65536). The case that
    // uses it puts a bad value on the next line, to show that reading goes on after the skipped
    // one.
    const std::string longLine = "Note=" + std::string(70000, 'a') + "\n";
    // The case with First Channel above Last Channel has two values that are each allowed, so it
    // is a check across keys, made on the parameters as a whole, and its message does not name the
    // file. In the binary case the literal is split after "\x7F" because the E of the next word
    // would otherwise count as another hexadecimal digit.
    const Case cases[] = {
        {"[Parameters]\nSpike Polarity:Positive,Negative=n\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Spike Polarity:Positive,Negative=n: must be one of P, N\n"},
        {"[Parameters]\nFirst Channel (0-15)=-3\n", BATCH_EXIT_USAGE,
         "queldo: {p}: First Channel (0-15)=-3: must be an integer between 0 and 15\n"},
        {"[Parameters]\nLast Channel (0-15)=99\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Last Channel (0-15)=99: must be an integer between 0 and 15\n"},
        {"[Parameters]\nSpike detection threshold (mV)=ten\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Spike detection threshold (mV)=ten: must be a number between -60 and 50\n"},
        {"[Parameters]\nInterval to Measure=2.5\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Interval to Measure=2.5: must be an integer\n"},
        {"[Parameters]\nRaw Data Output (U)=yes\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Raw Data Output (U)=yes: must be 1 or 0\n"},
        {"[Parameters]\nFirst Channel (0-15)=5\nLast Channel (0-15)=2\n", BATCH_EXIT_USAGE,
         "queldo: First Channel (0-15)=5: must not be above Last Channel (0-15)=2\n"},
        {"[Parameters]\nColour=blue\nSpike Polarity:Positive,Negative=N\n", BATCH_EXIT_OK,
         "queldo: {p}: unknown key ignored: Colour\n"},
        {"[Parametres]\nSpike Polarity:Positive,Negative=N\n", BATCH_EXIT_USAGE,
         "queldo: {p}: no section \"Parameters\"\n"},
        {"", BATCH_EXIT_USAGE, "queldo: {p}: the file is empty\n"},
        {std::string("\xFF\xFE[\0P\0]\0", 8), BATCH_EXIT_USAGE,
         "queldo: {p}: UTF-16 text, which is not read; save the file as UTF-8\n"},
        {std::string("[Parameters]\n\x7F" "ELF\x02\x01\0\0", 21), BATCH_EXIT_USAGE,
         "queldo: {p}: not a text file (it holds NUL bytes)\n"},
        {"\xEF\xBB\xBF[Parameters]\nSpike Polarity:Positive,Negative=n\n", BATCH_EXIT_USAGE,
         "queldo: {p}: Spike Polarity:Positive,Negative=n: must be one of P, N\n"},
        {"\xEF\xBB\xBF[Parameters]\nColour=blue\n", BATCH_EXIT_OK,
         "queldo: {p}: unknown key ignored: Colour\n"},
        {"[Parameters]\n" + longLine + "Spike Polarity:Positive,Negative=n\n", BATCH_EXIT_USAGE,
         "queldo: {p}: 1 line longer than 64 KiB skipped\n"
         "queldo: {p}: Spike Polarity:Positive,Negative=n: must be one of P, N\n"},
    };
    for (const Case &c : cases) {
        // Cut to 60 characters so that a failure in the long-line case does not print 70000
        // letters.
        SCOPED_TRACE(c.file.substr(0, 60));
        test_files::WriteFile(params_, c.file);
        // The messages hold no "{d}", so this only makes a string of them. The loop after it
        // searches from the start each time and therefore needs a parameter path that does not
        // itself contain "{p}".
        std::string message = InFolder(c.message, "");
        for (size_t at = message.find("{p}"); at != std::string::npos; at = message.find("{p}"))
            message.replace(at, 3, params_);
        // Printing the parameters and analysing with them must judge a file alike: same status and
        // same message. In the batch command the data file stands before the options.
        for (bool print : {false, true}) {
            BatchResult r = print ? RunBatch({"--print-params", "--params", params_.c_str()})
                                  : RunBatch({"--batch", data_.c_str(), "--quiet", "--params",
                                              params_.c_str()});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            if (c.status == BATCH_EXIT_USAGE) {
                // Holds for --print-params too: with a bad value it prints no parameters at all,
                // not the ones that were good.
                EXPECT_EQ(r.out, "");
            }
        }
        if (c.status == BATCH_EXIT_USAGE) {
            // Checked after both runs: only the fixture's two files are there, so a refused run
            // leaves neither outputs nor a run record.
            EXPECT_EQ(FileNames(folder_.Path()), (std::vector<std::string>{"a.abf", "p.qld"}));
        }
        // The cases that only warn do write outputs. They are removed so that the next case's
        // listing starts from the two fixture files again.
        for (const std::string &name : FileNames(folder_.Path()))
            if (name != "a.abf" && name != "p.qld")
                unlink(folder_.File(name).c_str());
    }
}

// Outputs, tables and the record go where they were asked to, under names
// far longer than 260 characters, and a data file's path longer than 1 KiB
// stands whole in its outputs.
TEST_F(Batch, LongPathsAreWrittenWhole)
{
    std::string deep = folder_.Path();
    // Each component stays below the limit for one name (255), while the five together add 5 times
    // 201, or 1005, characters to the folder's path. They are made one at a time because mkdir
    // does not create parents.
    for (char c : {'p', 'q', 'r', 's', 't'}) {
        deep += "/" + std::string(200, c);
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    }
    // Neither the output folder nor the table folder exists yet; the run makes both.
    std::string out = deep + "/out", tables = deep + "/tables", data = deep + "/a.abf";
    // A copy of the fixture's recording at the deep path, so that the data file's own path is long
    // as well.
    test_files::WriteFile(data, ReadFile(data_));

    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), "--out", out.c_str(),
                              "--table", tables.c_str(), data.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(r.out, "Ouput File: " + out + "/a.prn\n");
    // U and X but no V, as the parameter file asks. The exact listing would also show a file that
    // ended up under a shortened name.
    EXPECT_EQ(FileNames(out), (std::vector<std::string>{"aU.prn", "aX.prn", "queldo-run.json"}));
    EXPECT_EQ(FileNames(tables), (std::vector<std::string>{"spikes.csv", "sweeps.csv"}));
    EXPECT_NE(ReadFile(out + "/queldo-run.json").find("\"path\": \"" + out + "/aU.prn\""),
              std::string::npos);
    std::string first = "\"" + deep + "/a\"\r\n";
    // The whole path must stand in the output's first line; cutting it at a fixed buffer size
    // would lose the closing quote and the line end.
    EXPECT_EQ(ReadFile(out + "/aU.prn").substr(0, first.size()), first);
}

// A recording whose outputs' names are of the system's longest (255 bytes)
// gets them, though their temporary names could not be longer still.
TEST_F(Batch, OutputsOfTheLongestNamesAreWritten)
{
    // 251 letters and ".abf" make 255 bytes. The outputs replace a letter instead of adding one,
    // so they come out at exactly 255 too.
    const std::string stem(251, 'n');   // the data file's name: 255 bytes
    std::string out = folder_.File("out"), data = folder_.File(stem + ".abf");
    test_files::WriteFile(data, ReadFile(data_));

    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), "--out", out.c_str(), data.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    // The output's letter stands in for the third character before the extension.
    const std::string u = std::string(248, 'n') + "Unn.prn", x = std::string(248, 'n') + "Xnn.prn";
    // Guards the arithmetic of the test itself: 248 letters, the output's letter, two more letters
    // and ".prn" make 255. The form of temporary name seen in the other tests adds 17 bytes and
    // would come to 272.
    ASSERT_EQ(u.size(), 255u);
    EXPECT_EQ(FileNames(out), (std::vector<std::string>{u, x, "queldo-run.json"}));
    EXPECT_NE(ReadFile(out + "/queldo-run.json").find("/" + u + "\""), std::string::npos);
}

// The settings file is read as far as it can be, wherever the system lets it
// lie, and whatever cannot be read of it is said; the run goes on with the
// rest. The settings ask for the U output, which shows they were taken.
TEST_F(Batch, SettingsFileIsReadOrSaidWhyNot)
{
    // Two long components give the settings file a long path, though each name is within the
    // system's limit.
    const std::string deep = folder_.File(std::string(200, 'c')) + "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(folder_.File(std::string(200, 'c')).c_str(), 0777), 0);
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    const std::string applied = "[Parameters]\r\nRaw Data Output (U)=1\r\n";
    struct Case {
        const char *name;
        std::string configHome;
        std::string text;       // the settings file's bytes
        // Whether the settings took effect, seen by the U output, which the defaults leave off.
        bool taken;
        std::string message;    // on standard error; "" for none
    };
    // A settings file that cannot be read only costs its parameters: the UTF-16 case ends with the
    // OK status, whereas the same bytes given through --params refuse the run. In the first case
    // the line after the skipped 17 MB must still be applied.
    const Case cases[] = {
        {"a line of 17 MB", folder_.Path(), "[Parameters]\r\nNote=" + std::string(17 << 20, 'x') +
             "\r\nRaw Data Output (U)=1\r\n", true,
         "queldo: " + folder_.File("QUELDO.ini") + ": 1 line longer than 64 KiB skipped\n"},
        {"UTF-16", folder_.Path(), std::string("\xFF\xFE[\0P\0", 6), false,
         "queldo: " + folder_.File("QUELDO.ini") +
             ": UTF-16 text, which is not read; save the file as UTF-8; its parameters are not used\n"},
        {"a path of 330 characters", deep, applied, true, ""},
        {"a path longer than the system allows", "/" + std::string(4100, 'e'), applied, false,
         "queldo: the settings file's path is longer than the system allows; its parameters are not used\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's settings folder for this one case and lasts until the end of the
        // loop body.
        ConfigHomeOverride home(c.configHome);
        // A path over the limit cannot be created, so there is no file to write in that case; the
        // path alone has to bring the message.
        if (c.configHome.size() < 4096)
            test_files::WriteFile(c.configHome + "/QUELDO.ini", c.text);
        BatchResult r = RunBatch({"--batch", "--quiet", data_.c_str()});
        EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
        // There is no --out, so the outputs lie beside the recording in the fixture's folder.
        EXPECT_EQ(FileExists(folder_.File("aU.prn")), c.taken);
        if (c.message.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The next case decides by the presence of this file, so one left behind would make unread
        // settings look as if they had been taken.
        unlink(folder_.File("aU.prn").c_str());
        if (c.configHome.size() < 4096)
            unlink((c.configHome + "/QUELDO.ini").c_str());
    }
}

// Options after and between the files, and "--" before a file whose name
// begins with a minus sign.
TEST_F(Batch, OptionsMayStandAnywhereAmongTheFiles)
{
    std::string dashed = folder_.File("-b.abf");
    // The fixture's recording is moved, not copied; from here on data_ names nothing.
    ASSERT_EQ(rename(data_.c_str(), dashed.c_str()), 0);
    // The argument begins with a minus sign only if it is a relative path, so the test has to work
    // from inside the folder. The working directory belongs to the whole process and is put back
    // right after the run, before a failed check could matter to later tests.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);

    BatchResult r = RunBatch({"--quiet", "--batch", "--params", params_.c_str(), "--", "-b.abf"});
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    // The output's name keeps the relative form in which the data file was given, with no folder
    // in front.
    EXPECT_EQ(r.out, "Ouput File: -b.prn\n");
    EXPECT_TRUE(FileExists(folder_.File("-bU.prn")));
    // The absolute path begins with a slash and needs no "--" before it. The unknown option comes
    // last, after a file, and must still be recognised as an option and refused.
    BatchResult again = RunBatch({"--batch", dashed.c_str(), "--quiet", "--frob"});
    EXPECT_EQ(again.status, BATCH_EXIT_USAGE);
    EXPECT_NE(again.err.find("queldo: unknown option: --frob\n"), std::string::npos) << again.err;
}

// Noise sweeps beyond the file: the RMS method cannot set a level, the file
// fails and leaves no output; a file that is not a data file says why.
TEST_F(Batch, FilesThatCannotBeAnalysedSayWhy)
{
    // The noise is to be measured up to sweep 10, but the fixture's recording has 3 sweeps.
    test_files::WriteFile(params_, "[Parameters]\nDetection method:Threshold,RMS noise=R\n"
                                   "Last Noise Sweep=10\n");
    std::string text = folder_.File("notes.abf");
    test_files::WriteFile(text, "these are notes, not a recording\n");
    // The signature of a version 1 file with the version 2.5.
    std::string claimed = folder_.File("v25.abf");
    // 6144 zero bytes stand for a header with nothing filled in except the signature and version
    // set next; the length 8 is given because those bytes include NULs.
    std::string header(6144, '\0');
    header.replace(0, 8, std::string("ABF \x00\x00\x20\x40", 8));
    test_files::WriteFile(claimed, header);

    // All three files are tried although each one fails, and each gets its own lines on standard
    // error.
    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), data_.c_str(),
                              text.c_str(), claimed.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    // Episode 4 is the first one past the end of a recording with 3 sweeps. The next message shows
    // what followed from that: no threshold could be computed for the channel.
    EXPECT_NE(r.err.find("queldo: " + data_ + ": Error: Error reading episode 4 from channel 0: "
                         "INTERNAL ERROR: File '" + data_ + "': episode out of range.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("queldo: " + data_ + ": Error: error computing threshold for channel 0, "
                         "name = IN 0\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("queldo: " + text + ": Error: Error opening file: File '" + text +
                         "' is of unknown file type.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("queldo: " + claimed + ": Error: Error opening file: File '" + claimed +
                         "' says it is of version 2.50; files of its kind are read in versions 1.x "
                         "only\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // No output of the recording that was opened is left, but the run record is written even when
    // every data file fails.
    EXPECT_EQ(FileNames(folder_.Path()),
              (std::vector<std::string>{"a.abf", "notes.abf", "p.qld", "queldo-run.json",
                                        "v25.abf"}));
}

// A gap-free recording counts every frame from the counting onset on; batch
// mode says once how much of the recording that leaves out: 100 ms of each
// 1000 ms frame here (20000 samples at 50 us).
TEST_F(Batch, GapFreeRecordingGetsANoteAboutTheCountingOnset)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    // Mode 3 is gap-free recording. The frames have no trigger of their own, so the length in the
    // parameter file below is what cuts the recording into them.
    gen.operationMode = 3;
    gen.synchArray = 0;
    gen.sampleIntervalUs = 50;
    gen.samplesPerSweep = 20000;
    gen.sweepCount = 3;
    std::string gapFree = folder_.File("g.abf");
    WriteRecording(gen, gapFree);
    test_files::WriteFile(params_, "[Parameters]\nGap Free Frame Length (samples)=20000\n");

    // The fixture's recording in sweeps is analysed in the same run and must add no note; the
    // exact comparison at the end would show one.
    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), gapFree.c_str(),
                              data_.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    // The spikes that the onset left out are the candidates counted as such.
    const std::string note = "queldo: " + gapFree + ": note: channel 0: 2 candidates with the peak "
                             "before the counting onset of 100 ms were not counted\n"
                             "queldo: " + gapFree +
                             ": note: spikes in the first 100 ms of every frame are not counted "
                             "(10.0 % of the recording)\n";
    EXPECT_EQ(r.err, note);
}

// What the outputs alone leave unsaid goes to standard error, one note a
// line, with the data file's name (or none, for the parameters): the
// fixture's recording has 3 sweeps of a cell in mV, firing from the start.
TEST_F(Batch, NotesSayWhatWasNotCountedAndWhy)
{
    // The same kind of recording as the fixture's, except that the channel's unit is changed to
    // pA, which cannot be compared with a threshold in mV.
    AbfGenSpec current;
    AbfGenInitSpec(&current);
    current.sweepCount = 3;
    current.samplesPerSweep = 4000;
    TextCopy(current.channels[0].unit, sizeof current.channels[0].unit, "pA");
    std::string inPa = folder_.File("pa.abf");
    WriteRecording(current, inPa);
    struct Case {
        const char *name;
        // Each entry is a key and value handed to the run with its own --set; an empty list leaves
        // the defaults.
        std::vector<const char *> sets;
        // Chooses the recording in pA instead of the fixture's.
        bool currentChannel;
        std::string note; // a part of standard error
        // False is used for text from the middle of a line, and for notes about the parameters,
        // which carry no data file name.
        bool afterFileName; // the note follows "queldo: <data file>: "
    };
    // The first two cases check the beginning and the middle of the same note, because the number
    // of candidates between them is not fixed here. The two last are about parameters that can
    // yield nothing on any recording, so their texts start with the program's name.
    const Case cases[] = {
        {"spikes longer than the maximum duration", {"maxSpikeDurationMs=0.05"}, false,
         "note: channel 0: ", true},
        {"their median time above the threshold", {"maxSpikeDurationMs=0.05"}, false,
         "candidates longer than the maximum spike duration of 0.05 ms (median ", false},
        {"peaks before the onset", {"countOnsetMs=300"}, false,
         "candidates with the peak before the counting onset of 300 ms were not counted", false},
        {"an onset past the end of the sweeps", {"countOnsetMs=500"}, false,
         "note: the counting onset of 500 ms lies past the end of every sweep (the last sample is at 200.0 ms), "
         "so nothing is counted",
         true},
        {"an epoch the stimulus does not have", {"stimulusEpoch=C"}, false,
         "note: epoch C is not in the stimulus of 3 of the 3 sweeps; nothing was counted there", true},
        {"a channel in another unit than the threshold", {}, true,
         "note: channel 0 is recorded in pA, but the threshold of -25 and the hysteresis level of "
         "-28 are in mV", true},
        {"noise sweeps past the last sweep", {"detectionMethod=R", "lastNoiseSweep=10"}, false,
         "note: the noise sweeps 1 to 10 reach past the last sweep; the file has sweeps 1 to 3 (set "
         "firstNoiseSweep and lastNoiseSweep within them)", true},
        {"a maximum duration of 0", {"maxSpikeDurationMs=0"}, false,
         "queldo: note: with a maximum spike duration of 0 ms no spike longer than one sample can "
         "be counted (set maxSpikeDurationMs)\n", false},
        {"the first noise sweep after the last",
         {"detectionMethod=R", "firstNoiseSweep=3", "lastNoiseSweep=2"}, false,
         "queldo: note: the first noise sweep (3) comes after the last (2), so no noise level can "
         "be measured (set firstNoiseSweep and lastNoiseSweep)\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> args = {"--batch", "--quiet"};
        for (const char *set : c.sets) {
            args.push_back("--set");
            args.push_back(set);
        }
        // A reference to one of the two strings themselves, so the pointer put into args stays
        // valid during the run.
        const std::string &data = c.currentChannel ? inPa : data_;
        args.push_back(data.c_str());

        BatchResult r = RunBatch(args);

        std::string expected = c.afterFileName ? "queldo: " + data + ": " + c.note : c.note;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
    // Nothing to say: no note at all.
    BatchResult quiet = RunBatch({"--batch", "--quiet", data_.c_str()});
    // The defaults on an ordinary recording must bring no note; otherwise the cases above could
    // match a note that appears in each run.
    EXPECT_EQ(quiet.err.find("note:"), std::string::npos) << quiet.err;
    // The recording's texts are Windows-1252; standard error is UTF-8.
    TextCopy(current.channels[0].unit, sizeof current.channels[0].unit, "\xb5V");
    std::string inMicrovolts = folder_.File("uv.abf");
    WriteRecording(current, inMicrovolts);
    BatchResult micro = RunBatch({"--batch", "--quiet", inMicrovolts.c_str()});
    EXPECT_NE(micro.err.find("channel 0 is recorded in \xc2\xb5V, but"), std::string::npos) << micro.err;
}

} // namespace
