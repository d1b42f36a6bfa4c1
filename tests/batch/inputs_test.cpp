#include "batch/inputs.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using test_files::ScratchFolder;

namespace {

// "path -> place" for each data file ("-" for none).
std::vector<std::string> Listed(const InputList &list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.count; ++i)
        lines.push_back(std::string(list.paths[i]) + " -> " + (list.places[i] ? list.places[i] : "-"));
    return lines;
}

std::vector<std::string> CollectList(const std::string &listFile, int nul)
{
    const char *lists[] = {listFile.c_str()};
    InputSource source = {nullptr, 0, lists, 1, nul};
    InputList list;
    EXPECT_EQ(InputsCollect(&source, &list, stderr), 1);
    std::vector<std::string> lines = Listed(list);
    InputsFree(&list);
    return lines;
}

} // namespace

// A listed path's outputs go below the folders that every path of its list
// shares; a place that would climb out of the output folder is none.
TEST(Inputs, ListedPathsArePlacedBelowTheFoldersTheyShare)
{
    ScratchFolder folder;
    const struct {
        const char *what, *list;
        std::vector<std::string> expected;
    } cases[] = {
        {"absolute, two days", "/d/day1/0001.abf\n/d/day2/0001.abf\n",
         {"/d/day1/0001.abf -> day1", "/d/day2/0001.abf -> day2"}},
        {"one folder, blank lines", "/d/a.abf\n\n/d/b.abf",
         {"/d/a.abf -> -", "/d/b.abf -> -"}},
        {"bare names", "a.abf\nb.abf\n", {"a.abf -> -", "b.abf -> -"}},
        {"\".\" and doubled slashes", "./x//day1/a.abf\nx/day2/./b.abf\n",
         {"./x//day1/a.abf -> day1", "x/day2/./b.abf -> day2"}},
        {"climbing below the shared folders", "x/../../etc/a.abf\nx/day1/b.abf\n",
         {"x/../../etc/a.abf -> -", "x/day1/b.abf -> day1"}},
        {"climbing in the shared folders", "../d/day1/a.abf\n../d/day2/a.abf\n",
         {"../d/day1/a.abf -> day1", "../d/day2/a.abf -> day2"}},
    };
    for (const auto &c : cases) {
        std::string list = folder.File("list.txt");
        test_files::WriteFile(list, c.list);
        EXPECT_EQ(CollectList(list, 0), c.expected) << c.what;
    }
    // NUL-separated (find -print0): a line end is part of a name.
    std::string list = folder.File("list0");
    test_files::WriteFile(list, std::string("/d/day1/a\nb.abf\0/d/day2/c.abf\0", 30));
    EXPECT_EQ(CollectList(list, 1),
              (std::vector<std::string>{"/d/day1/a\nb.abf -> day1", "/d/day2/c.abf -> day2"}));
}

// A folder gives the data files under it, told by their contents, in the
// order of their paths' bytes; a link to a file is taken, a link to a
// folder is not followed.
TEST(Inputs, AFolderGivesItsDataFilesSortedWithTheirPlaces)
{
    ScratchFolder folder;
    std::string root = folder.File("col");
    for (const char *sub : {"col", "col/b", "col/a", "col/a-b", "col/a/deep"})
        ASSERT_EQ(mkdir(folder.File(sub).c_str(), 0700), 0);
    std::string abf(64, '\0');
    abf.replace(0, 4, "ABF ");
    std::string abf2(64, '\0');
    abf2.replace(0, 4, "ABF2");
    for (const char *name : {"col/b/2.abf", "col/a/1.abf", "col/a-b/3.abf", "col/top.abf"})
        test_files::WriteFile(folder.File(name), abf);
    test_files::WriteFile(folder.File("col/a/deep/x.bin"), abf2);   // contents, not the name
    test_files::WriteFile(folder.File("col/a/notes.abf"), "notes, not a recording\n");
    test_files::WriteFile(folder.File("col/a/short.abf"), "ABF ");
    ASSERT_EQ(symlink(folder.File("col/b/2.abf").c_str(), folder.File("col/link.abf").c_str()), 0);
    ASSERT_EQ(symlink(folder.File("col/b").c_str(), folder.File("col/a/loop").c_str()), 0);

    std::string given = root + "/";   // its own slash is not doubled
    const char *arguments[] = {given.c_str(), "named.abf"};
    InputSource source = {arguments, 2, nullptr, 0, 0};
    InputList list;
    ASSERT_EQ(InputsCollect(&source, &list, stderr), 1);
    EXPECT_EQ(Listed(list), (std::vector<std::string>{
                                root + "/a-b/3.abf -> a-b",
                                root + "/a/1.abf -> a",
                                root + "/a/deep/x.bin -> a/deep",
                                root + "/b/2.abf -> b",
                                root + "/link.abf -> -",
                                root + "/top.abf -> -",
                                "named.abf -> -",
                            }));
    InputsFree(&list);
}

// The slices of a list follow one another and together are the list; their
// lengths differ by one at most.
TEST(Inputs, ChunksCoverTheListOnceInOrder)
{
    ScratchFolder folder;
    for (int count : {0, 1, 2, 7, 10}) {
        for (int chunks : {1, 3, 4}) {
            std::string text;
            for (int i = 0; i < count; ++i)
                text += "f" + std::to_string(i) + "\n";
            std::string listFile = folder.File("list.txt");
            test_files::WriteFile(listFile, text);
            std::vector<std::string> whole = CollectList(listFile, 0), joined;
            size_t shortest = SIZE_MAX, longest = 0;
            for (int k = 1; k <= chunks; ++k) {
                const char *lists[] = {listFile.c_str()};
                InputSource source = {nullptr, 0, lists, 1, 0};
                InputList list;
                ASSERT_EQ(InputsCollect(&source, &list, stderr), 1);
                InputsKeepChunk(&list, k, chunks);
                std::vector<std::string> slice = Listed(list);
                joined.insert(joined.end(), slice.begin(), slice.end());
                shortest = std::min(shortest, slice.size());
                longest = std::max(longest, slice.size());
                InputsFree(&list);
            }
            EXPECT_EQ(joined, whole) << count << " files in " << chunks;
            EXPECT_LE(longest - shortest, 1u) << count << " files in " << chunks;
        }
    }
}

TEST(Inputs, AFolderOrListThatCannotBeReadIsSaid)
{
    const char *lists[] = {"/nonexistent/list.txt"};
    InputSource source = {nullptr, 0, lists, 1, 0};
    InputList list;
    char *text = nullptr;
    size_t size = 0;
    FILE *messages = open_memstream(&text, &size);
    EXPECT_EQ(InputsCollect(&source, &list, messages), 0);
    InputsFree(&list);
    fclose(messages);
    EXPECT_STREQ(text, "queldo: cannot read the list of data files /nonexistent/list.txt: no such file or folder\n");
    free(text);
}

// Each data file's size is taken with its identity, once, and stays with
// the file when repeats are dropped and a slice is kept; -1 for a file that
// is not there.
TEST(Inputs, SizesStayWithTheirFilesThroughRepeatsAndChunks)
{
    ScratchFolder folder;
    test_files::WriteFile(folder.File("a"), "aaaa");
    test_files::WriteFile(folder.File("b"), "bb");
    const struct {
        std::vector<std::string> list;
        int chunk, chunks;
        std::vector<int64_t> sizes;
    } cases[] = {
        {{"a", "b"}, 0, 0, {4, 2}},
        {{"a", "./a", "missing", "b"}, 0, 0, {4, -1, 2}},
        {{"a", "b", "./a", "missing"}, 2, 2, {2, -1}},
        {{"b", "a", "missing", "a"}, 1, 2, {2}},
    };
    for (const auto &row : cases) {
        std::string text;
        for (const std::string &name : row.list)
            text += folder.File(name) + "\n";
        std::string listFile = folder.File("list.txt");
        test_files::WriteFile(listFile, text);
        const char *lists[] = {listFile.c_str()};
        InputSource source = {nullptr, 0, lists, 1, 0};
        InputList list;
        ASSERT_EQ(InputsCollect(&source, &list, stderr), 1);
        EXPECT_EQ(list.sizes, nullptr);
        FILE *messages = tmpfile();
        InputsDropRepeats(&list, messages);
        fclose(messages);
        if (row.chunks > 0)
            InputsKeepChunk(&list, row.chunk, row.chunks);
        ASSERT_NE(list.sizes, nullptr);
        EXPECT_EQ(std::vector<int64_t>(list.sizes, list.sizes + list.count), row.sizes) << text;
        InputsFree(&list);
    }
}
