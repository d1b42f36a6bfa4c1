// The data files of a batch run, from its command line: each file named
// there, the data files found in each folder named there (at any depth,
// told from other files by their contents, in the sorted order of their
// paths), and the paths listed in the files of --files-from.
//
// A data file found in a folder or read from a list has a place: the
// folders between that folder (or the folder all the list's paths share)
// and the file, "day1" for day1/0001.abf, so that with --out its outputs go
// into that folder under the output folder and day1/0001.abf and
// day2/0001.abf never meet. A place never climbs out: a list path whose
// folders below the shared ones hold ".." has none, and its outputs go into
// the output folder itself, as for a file named on the command line.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <cstdio>

struct InputSource {
    const char *const *arguments;   // files and folders, in the order given
    int argumentCount;
    const char *const *lists;       // --files-from: files of paths, "-" for standard input
    int listCount;
    int nulSeparated;               // --null: the lists' paths end with NUL, not a line end
};

struct InputList {
    int count;
    const char **paths;     // the data files, in the run's order
    const char **places;    // per file: its place ("day1/slice2"), or null
    void *storage;
    int emptyFolders;       // folders named that hold no data file (each said on messages)
    // Per file, once InputsDropRepeats has looked at each (null before): its
    // identity and size, -1 for a file it did not find.
    const PfFileId *ids;
    const int64_t *sizes;
};

// Collects the data files of source. Returns 1; 0 after a line on messages
// when a folder or list cannot be read. A folder that holds no data file is
// said in a line and counted in list->emptyFolders.
int InputsCollect(const InputSource *source, InputList *list, FILE *messages);

// Drops each data file that is one named earlier in the list (the same
// file by its identity: "d/x.abf" and "d/./x.abf", or a link to it), with a
// line on messages for each: a file analysed twice in one run would replace
// its own outputs, and the run's record would hold hashes they no longer
// have. Call before InputsKeepChunk, so that every slice holds each file once.
void InputsDropRepeats(InputList *list, FILE *messages);

// Keeps only the chunk-th (1-based) of chunkCount slices of the list: the
// slices follow one another in the list's order, their lengths differ by
// one at most, and the same list always gives the same slices.
void InputsKeepChunk(InputList *list, int chunk, int chunkCount);
// The slice InputsKeepChunk keeps of a list of count: [*first, *end).
void InputsChunkBounds(int count, int chunk, int chunkCount, int *first, int *end);

void InputsFree(InputList *list);
