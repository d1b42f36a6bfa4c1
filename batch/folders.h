// The folders a batch run writes into: the output folder (or each data
// file's own folder), the table folder and the review folder. Each is locked for the whole run,
// so that two runs into one folder take turns instead of mixing their
// outputs and records; and in each, what an earlier run that ended in the
// middle left behind is settled before the run plans its own names.
#pragma once

#include "analysis/outputs.h"
#include "platform/file.h"

#include <cstdio>

struct BatchFolders {
    int count;
    PfHandle *locks;     // count of them, held until BatchFoldersRelease
};

// What the run writes where: outDir null means beside each data file.
struct BatchFolderPlan {
    const char *const *files;
    int fileCount;
    const char *const *outDirs;   // each data file's output folder (null: beside it)
    const char *tableDir;   // null: no tables
    const char *reviewDir;  // null: no review pictures
    int recording;          // the run writes queldo-run.json
    int wait;               // --wait: wait for another run instead of failing
    const OutputsInputs *inputs;  // the files the run reads (null: none)
};

// Locks every folder of plan that exists, in one order whatever the command
// line (so that two waiting runs cannot each hold what the other waits for).
// Without wait, a folder that another run holds fails the run at once; the
// reason goes to messages. So does a file the run reads that stands at a
// name the run writes once for all its data files (a record, a table, the
// review page), before anything is removed or analysed. Then, in each folder: the renames of a commit
// that an ended run began are completed or undone (said on messages), the
// temporary files of writers that are gone are removed, and, when the run
// records, the earlier record, which would no longer match the outputs once
// the first of them is replaced, is removed (the run writes its own at the
// end). Returns 1 with every lock held; 0 with none.
int BatchFoldersTake(BatchFolders *folders, const BatchFolderPlan *plan, FILE *messages);
void BatchFoldersRelease(BatchFolders *folders);

// Completes or undoes the commits that who ("an earlier run", "a worker")
// left in folder when it ended, saying so on messages, and removes the
// temporary files of writers that are gone.
void BatchFolderSettle(const char *folder, const char *who, FILE *messages);
