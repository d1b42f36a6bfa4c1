/*
 * Gathers the data files named by arguments, found in folders or read from lists into one Storage,
 * and shows them to the caller as plain arrays in an InputList. InputsCollect fills the Storage
 * through Add; InputsDropRepeats and InputsKeepChunk then shorten it in place. The arrays of an
 * InputList point into the Storage, so each of these ends with Publish, which makes them anew.
 * InputsCollect comes first, and InputsFree ends the life of the Storage and with it of every
 * pointer handed out.
 */
#include "batch/inputs.h"

#include "abf/abf.h"
#include "platform/file.h"
#include "platform/folder_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Owner of what an InputList points at. Entry i of paths, places and hasPlace belongs to the same
// file, so the three must grow, move and shrink together.
struct Storage {
    std::vector<std::string> paths, places;
    std::vector<char> hasPlace;
    // These point at the characters of the strings above; moving or dropping a string leaves them
    // stale until Publish runs again.
    std::vector<const char *> pathPointers, placePointers;
    // Taken by InputsDropRepeats, one for each path.
    std::vector<PfFileId> ids;
    // Stays empty until the repeats are dropped, like ids; Publish takes a length equal to that of
    // paths to mean that both are known.
    std::vector<int64_t> sizes;
};

// An empty place counts as none: a file directly in a named folder is published with a null place,
// just as one named on the command line.
void Add(Storage *s, const std::string &path, const std::string *place)
{
    s->paths.push_back(path);
    s->places.push_back(place ? *place : std::string());
    s->hasPlace.push_back(place != nullptr && !place->empty());
}

// The folder part of a relative path ("a/b" of "a/b/c.abf"; "" for "c.abf").
std::string FolderPart(const std::string &relative)
{
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Decides by the first ABF_LOOK_SIZE bytes. A file that cannot be opened, or from which that many
// bytes cannot be read, counts as no data file and raises no message.
int StartsLikeDataFile(const char *path)
{
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfOpenRead(path, &handle, nullptr))
        return 0;
    unsigned char first[ABF_LOOK_SIZE];
    int looks = PfReadExact(handle, first, sizeof first, nullptr) &&
                AbfLooksLikeDataFile(first, sizeof first);
    PfClose(handle, nullptr);
    return looks;
}

// What TakeFoundFile needs for each file of a walk, handed through the walk's context pointer.
struct FolderWalk {
    Storage *storage;
    std::string folder;   // as given, with its own "/" at the end
};

void TakeFoundFile(void *context, const char *relative)
{
    auto *walk = static_cast<FolderWalk *>(context);
    // The walk gives paths relative to the folder: with folder "data/" and relative "day1/1.abf"
    // the path is "data/day1/1.abf" and the place "day1".
    std::string path = walk->folder + relative;
    if (!StartsLikeDataFile(path.c_str()))
        return;
    std::string place = FolderPart(relative);
    Add(walk->storage, path, &place);
}

// Adds the data files in folder; *empty becomes 1 when it holds none.
int AddFolder(Storage *s, const char *folder, int *empty, FILE *messages)
{
    FolderWalk walk = {s, folder};
    if (walk.folder.back() != '/')
        walk.folder += '/';
    // Files of earlier arguments are already in the storage, so only growth from here tells
    // whether this folder held one.
    size_t before = s->paths.size();
    int err = PF_OK;
    // An unreadable folder returns 0 and ends the collection, while an empty one is only reported
    // and still returns 1.
    if (!PfWalkFolder(folder, TakeFoundFile, &walk, &err)) {
        fprintf(messages, "queldo: cannot read the folder %s: %s\n", folder, PfErrorText(err, nullptr));
        return 0;
    }
    *empty = s->paths.size() == before;
    if (*empty)
        fprintf(messages, "queldo: no data file in the folder %s\n", folder);
    return 1;
}

// The folders of a path as written, without empty and "." steps; an
// absolute path starts with "/".
std::vector<std::string> FolderSteps(const std::string &path)
{
    std::vector<std::string> steps;
    if (!path.empty() && path[0] == '/')
        steps.push_back("/");
    // Each turn takes the text between two slashes. "a//./b/c.abf" gives "a", "", "." and "b", of
    // which "a" and "b" are kept, so different spellings of a folder compare equal step by step.
    size_t at = 0;
    for (;;) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            break;   // the last step is the file's own name
        std::string step = path.substr(at, slash - at);
        if (!step.empty() && step != ".")
            steps.push_back(step);
        at = slash + 1;
    }
    return steps;
}

// Each path of a list has the place below the folders that all the list's
// paths share; a place that would climb (a ".." step) is none.
void AddListed(Storage *s, const std::vector<std::string> &paths)
{
    std::vector<std::vector<std::string>> steps;
    for (const std::string &path : paths)
        steps.push_back(FolderSteps(path));
    // Starts with all the steps of the first path and shrinks to the prefix each further path has
    // in common with it. For "d/day1/1.abf" and "d/day2/1.abf" it goes from 2 to 1, and the places
    // are "day1" and "day2". A list of one path shares all its folders, so that file gets no
    // place.
    size_t shared = steps.empty() ? 0 : steps[0].size();
    for (const auto &own : steps) {
        size_t n = 0;
        while (n < shared && n < own.size() && own[n] == steps[0][n])
            ++n;
        shared = n;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string place;
        int climbs = 0;
        for (size_t k = shared; k < steps[i].size(); ++k) {
            // Only steps below the shared ones are looked at; a ".." that all the paths share does
            // not cost them their places.
            climbs |= steps[i][k] == "..";
            place += (place.empty() ? "" : "/") + steps[i][k];
        }
        Add(s, paths[i], climbs ? nullptr : &place);
    }
}

// Appends the paths of one list in their order. Empty entries are skipped, and on a read error the
// paths read so far stay in paths, which the caller then discards.
int ReadList(const char *name, int nulSeparated, std::vector<std::string> *paths, FILE *messages)
{
    constexpr PfHandle STANDARD_INPUT = 0;
    int fromInput = strcmp(name, "-") == 0;
    PfHandle handle = STANDARD_INPUT;
    int err = PF_OK;
    if (!fromInput && !PfOpenRead(name, &handle, &err)) {
        fprintf(messages, "queldo: cannot read the list of data files %s: %s\n", name, PfErrorText(err, name));
        return 0;
    }
    const char end = nulSeparated ? '\0' : '\n';
    std::string path;
    char block[1 << 16];
    size_t got = 0;
    int ok;
    // The path is kept outside the loop because one may begin in one block and end in the next. A
    // read that succeeds with 0 bytes is the end of the list.
    while ((ok = PfRead(handle, block, sizeof block, &got, &err)) && got > 0)
        for (size_t i = 0; i < got; ++i) {
            if (block[i] != end) {
                path += block[i];
            } else if (!path.empty()) {
                paths->push_back(path);
                path.clear();
            }
        }
    // The last path need not be followed by a separator.
    if (!path.empty())
        paths->push_back(path);
    // Standard input was not opened here, so it is left open.
    if (!fromInput)
        PfClose(handle, nullptr);
    if (!ok)
        fprintf(messages, "queldo: cannot read the list of data files %s: %s\n", name, PfErrorText(err, name));
    return ok;
}

// Must run after every change to the strings or their number. It leaves storage and emptyFolders
// as they are.
void Publish(Storage *s, InputList *list)
{
    s->pathPointers.clear();
    s->placePointers.clear();
    for (size_t i = 0; i < s->paths.size(); ++i) {
        s->pathPointers.push_back(s->paths[i].c_str());
        s->placePointers.push_back(s->hasPlace[i] ? s->places[i].c_str() : nullptr);
    }
    list->count = (int)s->paths.size();
    list->paths = s->pathPointers.data();
    list->places = s->placePointers.data();
    int known = s->ids.size() == s->paths.size();
    list->ids = known ? s->ids.data() : nullptr;
    list->sizes = known ? s->sizes.data() : nullptr;
}

} // namespace

// The list gets its storage before anything is read, so after a failure it has a count of 0 but
// still owns memory that InputsFree releases.
int InputsCollect(const InputSource *source, InputList *list, FILE *messages)
{
    auto *s = new (std::nothrow) Storage;
    if (!s) {
        *list = InputList{};
        fprintf(messages, "queldo: out of memory\n");
        return 0;
    }
    *list = InputList{0, nullptr, nullptr, s, 0, nullptr, nullptr};
    int emptyFolders = 0;
    for (int i = 0; i < source->argumentCount; ++i) {
        const char *argument = source->arguments[i];
        int empty = 0;
        // Whatever is not an existing folder is taken as a file unchecked, even when it does not
        // exist, so that its failure shows up later under its own name.
        if (!PfFolderExists(argument))
            Add(s, argument, nullptr);
        else if (!AddFolder(s, argument, &empty, messages))
            return 0;
        emptyFolders += empty;
    }
    for (int i = 0; i < source->listCount; ++i) {
        std::vector<std::string> paths;
        if (!ReadList(source->lists[i], source->nulSeparated, &paths, messages))
            return 0;
        AddListed(s, paths);
    }
    Publish(s, list);
    list->emptyFolders = emptyFolders;
    return 1;
}

// Sorts the files by identity to bring repeats together, notes for each repeat the index of its
// first mention, then closes the gaps in list order. With identities 7, 9, 7 the sorted indexes
// are 0, 2, 1, so file 2 is marked as a repeat of file 0 and files 0 and 1 stay.
void InputsDropRepeats(InputList *list, FILE *messages)
{
    auto *s = static_cast<Storage *>(list->storage);
    struct Seen {
        PfFileId id;
        size_t index;   // in the list as collected
    };
    std::vector<Seen> seen;
    seen.reserve(s->paths.size());
    s->ids.assign(s->paths.size(), PfFileId{0, 0});
    s->sizes.assign(s->paths.size(), -1);
    for (size_t i = 0; i < s->paths.size(); ++i)
        if (PfGetFileIdAndSize(s->paths[i].c_str(), &s->ids[i], &s->sizes[i]))   // none: the file fails on its own
            seen.push_back(Seen{s->ids[i], i});
    auto same = [](const Seen &a, const Seen &b) {
        return a.id.device == b.id.device && a.id.inode == b.id.inode;
    };
    // The index breaks ties, so the first of each group of equals is the one named earliest, whose
    // spelling is kept.
    std::sort(seen.begin(), seen.end(), [](const Seen &a, const Seen &b) {
        return a.id.device != b.id.device ? a.id.device < b.id.device
               : a.id.inode != b.id.inode ? a.id.inode < b.id.inode
                                          : a.index < b.index;
    });
    // Index 0 is a real file, so the mark for no repeat has to be a value no index takes.
    const size_t NOT_REPEATED = (size_t)-1;
    std::vector<size_t> firstOf(s->paths.size(), NOT_REPEATED);
    for (size_t k = 1, first = 0; k < seen.size(); ++k) {
        if (!same(seen[k], seen[first]))
            first = k;
        else
            firstOf[seen[k].index] = seen[first].index;
    }
    // Reported before the entries are moved, while the indexes in firstOf still fit the paths, and
    // in list order rather than that of the identities.
    for (size_t i = 0; i < s->paths.size(); ++i)
        if (firstOf[i] != NOT_REPEATED)
            fprintf(messages, "queldo: %s is %s again; it is analysed once\n", s->paths[i].c_str(),
                    s->paths[firstOf[i]].c_str());
    size_t kept = 0;
    for (size_t i = 0; i < s->paths.size(); ++i) {
        if (firstOf[i] != NOT_REPEATED)
            continue;
        // Skips moving a string onto itself, which could lose its contents.
        if (kept != i) {
            s->paths[kept] = std::move(s->paths[i]);
            s->places[kept] = std::move(s->places[i]);
            s->hasPlace[kept] = s->hasPlace[i];
            s->ids[kept] = s->ids[i];
            s->sizes[kept] = s->sizes[i];
        }
        ++kept;
    }
    s->paths.resize(kept);
    s->places.resize(kept);
    s->hasPlace.resize(kept);
    s->ids.resize(kept);
    s->sizes.resize(kept);
    Publish(s, list);
}

// The end of a slice is computed just as the start of the next, so none overlap or leave a gap: 10
// files in 3 slices give [0, 3), [3, 6) and [6, 10). The products are taken in size_t because they
// may not fit an int. The chunk count must not be 0.
void InputsChunkBounds(int count, int chunk, int chunkCount, int *first, int *end)
{
    *first = (int)((size_t)count * (size_t)(chunk - 1) / (size_t)chunkCount);
    *end = (int)((size_t)count * (size_t)chunk / (size_t)chunkCount);
}

// With more slices than files some slices are empty, and the list then has a count of 0.
void InputsKeepChunk(InputList *list, int chunk, int chunkCount)
{
    auto *s = static_cast<Storage *>(list->storage);
    int first = 0, end = 0;
    InputsChunkBounds((int)s->paths.size(), chunk, chunkCount, &first, &end);
    // This test compares lengths, so it has to come before paths is cut; afterwards the identities
    // would look unknown.
    if (s->ids.size() == s->paths.size()) {
        s->ids = std::vector<PfFileId>(s->ids.begin() + (long)first, s->ids.begin() + (long)end);
        s->sizes = std::vector<int64_t>(s->sizes.begin() + (long)first, s->sizes.begin() + (long)end);
    }
    s->paths = std::vector<std::string>(s->paths.begin() + (long)first, s->paths.begin() + (long)end);
    s->places = std::vector<std::string>(s->places.begin() + (long)first, s->places.begin() + (long)end);
    s->hasPlace = std::vector<char>(s->hasPlace.begin() + (long)first, s->hasPlace.begin() + (long)end);
    Publish(s, list);
}

// Resetting the list clears its storage pointer too, so a second call deletes null and does
// nothing.
void InputsFree(InputList *list)
{
    delete static_cast<Storage *>(list->storage);
    *list = InputList{};
}
