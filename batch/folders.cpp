#include "batch/folders.h"

#include "batch/record.h"
#include "batch/review.h"
#include "batch/table.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Folder {
    PfFileId id;
    std::string path;
    bool outputs;   // outputs (and the record) go here, not only tables
    bool operator<(const Folder &o) const
    {
        return id.device != o.id.device ? id.device < o.id.device : id.inode < o.id.inode;
    }
};

// Every existing folder of plan once, by identity, in the order of identities.
std::vector<Folder> FoldersOf(const BatchFolderPlan *plan)
{
    std::vector<Folder> folders;
    auto add = [&](const char *path, bool outputs) {
        Folder f;
        if (PfFolderExists(path) && PfGetFileId(path, &f.id)) {
            f.path = path;
            f.outputs = outputs;
            folders.push_back(f);
        }
    };
    char folder[PF_PATH_CAP], previous[PF_PATH_CAP] = "";
    for (int i = 0; i < plan->fileCount; ++i) {
        const char *outDir = plan->outDirs ? plan->outDirs[i] : nullptr;
        if (outDir)
            TextCopy(folder, outDir);
        else if (!PfFolderOf(plan->files[i], folder, sizeof folder))
            continue;
        // Most data files share the folder of the one before.
        if (strcmp(folder, previous) == 0)
            continue;
        add(folder, true);
        TextCopy(previous, folder);
    }
    if (plan->tableDir)
        add(plan->tableDir, false);
    if (plan->reviewDir)
        add(plan->reviewDir, false);
    std::stable_sort(folders.begin(), folders.end());
    std::vector<Folder> once;
    for (const Folder &f : folders) {
        if (!once.empty() && !(once.back() < f)) {
            once.back().outputs = once.back().outputs || f.outputs;
            continue;
        }
        once.push_back(f);
    }
    return once;
}

struct Said {
    FILE *messages;
    const char *folder;
    const char *who;
};

void SayRecovered(void *context, const PfRecovered *group)
{
    auto *said = static_cast<Said *>(context);
    fprintf(said->messages,
            "queldo: %s: %s the renames of %d output%s (%s...) that %s ended in the middle of\n",
            said->folder, group->completed ? "completed" : "undid", group->files,
            group->files == 1 ? "" : "s", group->firstTarget, said->who);
}

// The record of an earlier run, when it is a regular file (a link or
// anything else at that name is the record writer's to refuse).
void RemoveEarlierRecord(const std::string &folder)
{
    std::string path = folder + "/" + RECORD_FILE_NAME;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && PfRemove(path.c_str(), nullptr))
        PfSyncFolderOf(path.c_str(), nullptr);
}

// The first of the names that the run writes once for all its data files
// (the records, the tables, the review page) that is a file the run reads,
// into clash; 0 when there is none. A link at such a name is replaced, not
// written through, whatever it leads to.
int RunNameClash(const BatchFolderPlan *plan, const std::vector<Folder> &folders, char *clash, size_t cap)
{
    auto reads = [&](const std::string &folder, const char *name) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !OutputsNamesInput(plan->inputs, path.c_str()))
            return false;
        TextCopy(clash, cap, path.c_str());
        return true;
    };
    for (const Folder &f : folders)
        if (plan->recording && f.outputs && reads(f.path, RECORD_FILE_NAME))
            return 1;
    if (plan->tableDir && (reads(plan->tableDir, TABLE_SPIKES_NAME) || reads(plan->tableDir, TABLE_SWEEPS_NAME)))
        return 1;
    return plan->reviewDir && reads(plan->reviewDir, REVIEW_INDEX_NAME);
}

} // namespace

void BatchFolderSettle(const char *folder, const char *who, FILE *messages)
{
    Said said = {messages, folder, who};
    PfRecoverGroups(folder, SayRecovered, &said);
    PfRemoveStaleTemps(folder);
}

void BatchFoldersRelease(BatchFolders *folders)
{
    for (int i = 0; i < folders->count; ++i)
        PfUnlockFolder(folders->locks[i]);
    free(folders->locks);
    *folders = BatchFolders{};
}

int BatchFoldersTake(BatchFolders *folders, const BatchFolderPlan *plan, FILE *messages)
{
    *folders = BatchFolders{};
    std::vector<Folder> list = FoldersOf(plan);
    folders->locks = static_cast<PfHandle *>(calloc(list.size() + 1, sizeof(PfHandle)));
    if (!folders->locks) {
        fprintf(messages, "queldo: out of memory\n");
        return 0;
    }
    for (const Folder &f : list) {
        int err = PF_OK;
        PfHandle lock;
        int locked = PfLockFolder(f.path.c_str(), 0, &lock, &err);
        if (!locked && err == PF_ERROR_IN_USE && plan->wait) {
            fprintf(messages, "queldo: waiting for another run that writes into %s\n",
                    f.path.c_str());
            fflush(messages);
            locked = PfLockFolder(f.path.c_str(), 1, &lock, &err);
        }
        if (!locked) {
            if (err == PF_ERROR_IN_USE)
                fprintf(messages,
                        "queldo: another run is writing into %s; nothing was analysed (--wait "
                        "waits for it)\n",
                        f.path.c_str());
            else
                fprintf(messages, "queldo: cannot lock the folder %s\n", f.path.c_str());
            BatchFoldersRelease(folders);
            return 0;
        }
        folders->locks[folders->count++] = lock;
    }
    char clash[PF_PATH_CAP];
    if (RunNameClash(plan, list, clash, sizeof clash)) {
        fprintf(messages, "queldo: %s is a file this run reads, and the run would write over it; nothing was analysed\n",
                clash);
        BatchFoldersRelease(folders);
        return 0;
    }
    for (const Folder &f : list) {
        BatchFolderSettle(f.path.c_str(), "an earlier run", messages);
        if (plan->recording && f.outputs)
            RemoveEarlierRecord(f.path);
    }
    return 1;
}
