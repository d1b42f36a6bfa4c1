// Files: the one seam through which the program reads and writes the disk.
//
// Every call goes through a table of functions (PfFileOps). The real table uses
// POSIX calls; a test may install a table that forwards to the real one and
// fails the Nth read or write, so that every failure path can be exercised.
//
// Operating-system errors are reported as the codes the program's rules are
// written against (PF_ERROR_*), whatever the host's errno was.
#pragma once

#include <cstddef>
#include <cstdint>

using PfHandle = int;
constexpr PfHandle PF_INVALID_HANDLE = -1;
// The system's longest path, its NUL included: the capacity of the paths
// that the batch front end makes (outputs, tables, the run record).
constexpr size_t PF_PATH_CAP = 4096;
// For createNew: the usual permission bits of a new file (0666 less the umask).
constexpr int PF_MODE_DEFAULT = -1;

enum PfError : int {
    PF_OK = 0,
    PF_ERROR_GENERIC = 1,         // anything not listed below
    PF_ERROR_NOT_FOUND = 2,       // no such file or folder
    PF_ERROR_TOO_MANY_OPEN = 4,   // the process is out of file handles
    PF_ERROR_ACCESS = 5,          // permission denied, or a folder where a file was expected
    PF_ERROR_INVALID_HANDLE = 6,
    PF_ERROR_NO_MEMORY = 8,
    PF_ERROR_IN_USE = 32,         // another process holds the file or folder
    PF_ERROR_END_OF_FILE = 38,    // a read found fewer bytes than it asked for
    PF_ERROR_FILE_EXISTS = 80,    // a file that must be new is already there
    PF_ERROR_DISK_FULL = 112,
    PF_ERROR_NOT_A_FOLDER = 267,  // a file stands where a folder was expected
};

// A short text of an error (PfError) that an operation on path met, for a
// message after the file's or the folder's name: "no such file or folder",
// "permission denied", ... A folder where a file was expected is said as
// "is a folder" (path may be null: then the code alone is said).
const char *PfErrorText(int error, const char *path);

// The raw operations. Each returns 1 on success and 0 on failure, storing a
// PfError through its last argument (never null inside the table).
struct PfFileOps {
    int (*openRead)(const char *path, PfHandle *out, int *err);
    // Creates or truncates path for writing.
    int (*createWrite)(const char *path, PfHandle *out, int *err);
    // Creates path for writing only if nothing (no file, no link) is there
    // yet, else fails with PF_ERROR_FILE_EXISTS. mode: the permission bits
    // the file ends up with, exactly, whatever the umask; or PF_MODE_DEFAULT.
    int (*createNew)(const char *path, int mode, PfHandle *out, int *err);
    // Creates an anonymous read-write file in folder (null: the system's
    // temporary folder) that the system deletes when it is closed or the
    // process ends. The file has no name that anyone can open.
    int (*createTemp)(const char *folder, PfHandle *out, int *err);
    // Reads up to size bytes; *got receives the count read (0 at the end).
    int (*read)(PfHandle h, void *buffer, size_t size, size_t *got, int *err);
    int (*write)(PfHandle h, const void *buffer, size_t size, int *err);
    int (*seek)(PfHandle h, int64_t position, int *err);
    int (*size)(PfHandle h, int64_t *size, int *err);
    // Makes written data durable (used before renaming a file into place).
    int (*sync)(PfHandle h, int *err);
    int (*close)(PfHandle h, int *err);
    int (*rename)(const char *from, const char *to, int *err);
    int (*remove)(const char *path, int *err);
    // Makes the entries of folder durable (after renames into it).
    int (*syncFolder)(const char *folder, int *err);
};

// Installs ops (null restores the POSIX table; the POSIX table is in use
// until then). Returns the previous table.
const PfFileOps *PfSetFileOps(const PfFileOps *ops);
const PfFileOps *PfPosixFileOps();

// Convenience calls through the table in use. All return 1 or 0 and store a
// PfError through err, which may be null.
int PfOpenRead(const char *path, PfHandle *out, int *err);
int PfCreateWrite(const char *path, PfHandle *out, int *err);
int PfCreateNew(const char *path, int mode, PfHandle *out, int *err);
int PfCreateTemp(const char *folder, PfHandle *out, int *err);
// Reads exactly size bytes. A short read fails with PF_ERROR_END_OF_FILE;
// the part of the buffer that was not read is zero-filled.
int PfReadExact(PfHandle h, void *buffer, size_t size, int *err);
int PfRead(PfHandle h, void *buffer, size_t size, size_t *got, int *err);
int PfWrite(PfHandle h, const void *buffer, size_t size, int *err);
int PfSeek(PfHandle h, int64_t position, int *err);
int PfSize(PfHandle h, int64_t *size, int *err);
int PfSync(PfHandle h, int *err);
// Asks the system to start writing the bytes [offset, offset + length) of a
// file written through h to the disk, without waiting for them, so that a
// later PfSync finds little left to write. Only a hint: nothing is reported,
// and a system without the service ignores it (PfSync still does it all).
void PfStartWriteback(PfHandle h, int64_t offset, int64_t length);
int PfClose(PfHandle h, int *err);
int PfRename(const char *from, const char *to, int *err);
int PfRemove(const char *path, int *err);

// Asks the system for at least count open files for this process.
// Returns 1 when the limit is (now) at least count.
int PfRaiseOpenFileLimit(int count);

// Folders and names.
int PfFolderExists(const char *path);
int PfFileExists(const char *path);
// 1 when path leads to something that is neither a regular file nor a folder
// (a pipe, a device, a socket), found without opening it: reading one could
// wait forever or never end.
int PfIsSpecialFile(const char *path);
// 1 when both paths name the same existing file (the same file system
// object, whatever the spelling of the paths).
int PfSameFile(const char *a, const char *b);
// 1 when nothing stands at path, not even a link that leads nowhere; 0 when
// something does or it cannot be told.
int PfNameIsFree(const char *path);
// Creates the folder path (and its missing parents). 1 when it exists afterwards.
int PfCreateFolder(const char *path, int *err);
// Makes path the process's current folder. Returns 1, or 0 when it cannot.
int PfSetCurrentFolder(const char *path);
// The system's temporary folder ($TMPDIR, else /tmp), into dst (capacity cap).
int PfTempFolder(char *dst, size_t cap);
// Creates a new empty file in the temporary folder, readable and writable by
// the user only, named prefix followed by characters nobody can guess, and
// puts its path into dst (capacity cap). The file stays until it is removed.
// Returns 1, or 0 with a PfError (dst then holds the empty text).
int PfCreateNamedTemp(const char *prefix, char *dst, size_t cap, int *err);

// The longest stem of a temporary name: a target's name longer than this
// (up to the system's 255 bytes) is cut to it in the temporary name, which
// leaves room for the suffix and for an intent's (".commit", three longer).
constexpr size_t PF_TEMP_STEM_MAX = 255 - 13 - 7;
// Creates a new file beside target under a name nobody can guess in advance
// (target, cut to PF_TEMP_STEM_MAX bytes, a point, twelve hexadecimal digits,
// ".tmp"), exclusively and never
// through a link, with the permission bits mode (or PF_MODE_DEFAULT), and
// locks it for as long as it is open: a file of that form that nobody holds
// locked is the leftover of a writer that is gone (PfRemoveStaleTemps). The
// name goes into temp (capacity cap). The caller renames it over target or
// removes it, and closes it after that.
int PfCreateTempBeside(const char *target, int mode, char *temp, size_t cap, PfHandle *out,
                       int *err);
// 1 when name (a file name without its folder) has the form of the temporary
// files of PfCreateTempBeside; *targetLength then receives the length of the
// name it stands beside (PF_TEMP_STEM_MAX: that name's stem, or the name).
int PfIsTempName(const char *name, size_t *targetLength);
// Removes every temporary file that PfCreateTempBeside made and that has not
// been renamed or removed through PfRename or PfRemove since; for a program
// that a signal stops. Safe in a signal handler. (Files are taken into this
// list and out of it by one thread at a time.)
void PfRemoveStagedFiles();
// For a program that keeps files staged while it waits for its user: SIGINT,
// SIGTERM and SIGHUP (unless the program was started ignoring them) remove the
// staged files and then stop the program as the signal would have, and so
// does exit() (which the window system's toolkit calls when its display goes).
void PfRemoveStagedFilesAtStops();
// Forgets that list without removing anything: for a new process (fork)
// whose parent owns the files in it.
void PfForgetStagedFiles();
// Takes one temporary file out of that list without removing it: it is no
// longer this program's to remove (an intent of PfReplaceGroup lists it).
void PfForgetStagedFile(const char *temp);
// Makes the entries of the folder that holds path durable (after renames
// into it). Returns 1; 0 with a PfError when the folder cannot be synced.
int PfSyncFolderOf(const char *path, int *err);
// The folder of path as written ("." for a bare name, "/" for the root),
// into dst (capacity cap). 0 when it does not fit.
int PfFolderOf(const char *path, char *dst, size_t cap);

// ---- replacing files --------------------------------------------------------
//
// A file that is to take a name is written under a temporary name beside it
// (PfCreateTempBeside), synced, renamed over the name and then closed, and
// the folder is synced: whoever reads the name finds the old file or the
// whole new one, also after a crash. What stands at the name is replaced,
// never written through: a link there is replaced by the new file.

// How a name is replaced. PF_REPLACE_NAME: the name itself; anything there
// but a regular file or a link is refused. PF_REPLACE_THROUGH_LINKS: when
// the name leads through links to an existing file, that file, so that the
// links stay links (the user's own settings and parameter files).
// PF_REPLACE_FREE_NAME: a name the caller has just found free
// (PfNameIsFree), not looked up again; whatever stands there by the rename is
// replaced as a name.
enum PfReplaceHow { PF_REPLACE_NAME, PF_REPLACE_THROUGH_LINKS, PF_REPLACE_FREE_NAME };

// One file being replaced: the name it replaces and its temporary file.
constexpr size_t PF_REPLACE_PATH_MAX = PF_PATH_CAP;
struct PfReplacement {
    PfHandle handle;                         // open while the file is written
    char target[PF_REPLACE_PATH_MAX];        // the name that is replaced
    char temp[PF_REPLACE_PATH_MAX + 32];     // "" when nothing is staged
};

// Begins replacing path: creates its temporary file, which keeps the
// permission bits of a regular file it replaces. Fails with PF_ERROR_ACCESS
// when a folder, a device, a pipe or anything but a regular file or a link
// stands at the name, or a regular file that may not be written (renaming
// would need only the folder's permission). Returns 1 with r->handle open.
int PfReplaceBegin(PfReplacement *r, const char *path, PfReplaceHow how, int *err);
// Syncs what was written, renames the temporary file over the target and
// closes it; the folder is not synced (PfSyncFolderOf, once for several
// files). On failure the temporary file is removed.
int PfReplaceCommit(PfReplacement *r, int *err);
// Closes and removes the temporary file: the target stays as it was.
void PfReplaceAbandon(PfReplacement *r);
// The whole road for a file written at once: path gets the size bytes.
int PfReplaceFile(const char *path, PfReplaceHow how, const void *bytes, size_t size, int *err);

// Several files of one folder put in place as one. Before the first rename
// an intent file beside them ("<first target>.<12 hex digits>.commit",
// locked while its writer works) lists the renames, synced; after the last
// it is removed. A run that finds one left behind (PfRecoverGroups) completes
// the renames or undoes them, so that the files are all old or all new.
enum PfGroupOutcome {
    PF_GROUP_PLACED,      // every file renamed into place
    PF_GROUP_KEPT,        // nothing renamed: the old files stand; the temporary files are the caller's
    PF_GROUP_COMPLETED,   // every file in place, but a step failed on the way (a rename
                          // that a second try made, or the folder's sync): err says which
    PF_GROUP_LEFT,        // some files are in place; the rest wait, with the intent, for a later run
};
// Every file of files (already synced, still open) must have its temporary
// file; on PF_GROUP_PLACED and PF_GROUP_COMPLETED each is closed with its
// temp "" afterwards, on PF_GROUP_LEFT too (the ones not renamed are then
// the intent's). *placed receives how many targets hold their new file, in
// the order given. err receives the first failure.
PfGroupOutcome PfReplaceGroup(PfReplacement *const *files, int count, int *placed, int *err);
// What PfRecoverGroups did with one intent file left behind.
struct PfRecovered {
    int completed;        // 1: the renames were completed; 0: undone
    int files;            // files renamed (completed) or temporary files removed (undone)
    char firstTarget[256];
};
// Completes or undoes every group whose intent file in folder nobody holds,
// calling each for every one. Returns the number of groups settled.
int PfRecoverGroups(const char *folder, void (*each)(void *context, const PfRecovered *group),
                    void *context);
// Removes every temporary file of PfCreateTempBeside's form in folder that
// no writer holds locked (the leftovers of a writer that is gone), and only
// those: regular files, never through a link. Returns how many it removed.
int PfRemoveStaleTemps(const char *folder);

// A lock on a folder until PfUnlockFolder: two runs that write into
// one folder take turns. With wait, waits for the holder to let go; without,
// fails with PF_ERROR_IN_USE at once when another process holds it.
int PfLockFolder(const char *folder, int wait, PfHandle *out, int *err);
void PfUnlockFolder(PfHandle lock);

// What makes a file the same file whatever the spelling of its path.
struct PfFileId {
    uint64_t device;
    uint64_t inode;
};
// 1 with the file's identity in *id when path names an existing file or
// folder; 0 otherwise.
int PfGetFileId(const char *path, PfFileId *id);
// The same with the file's size, from one look at it.
int PfGetFileIdAndSize(const char *path, PfFileId *id, int64_t *size);
// 1 with the length in bytes of the file path names (links followed) in
// *size; 0 when there is none.
int PfFileSizeOf(const char *path, int64_t *size);

// Fault injection for tests: a table that forwards to the POSIX one and fails
// the Nth call (1-based, counted from installation) of the chosen kind with
// the given error. Kinds: reads, writes, opens (openRead/createWrite/createNew/
// createTemp), renames, syncs (of files and of folders). Counters are reset
// by PfFaultInstall. Two errors end the process at that call instead:
// PF_FAULT_END_PROCESS as kill -9 would (SIGKILL), PF_FAULT_STOP_PROCESS as a
// stop that the program may catch (SIGTERM).
enum PfFaultKind {
    PF_FAULT_NONE, PF_FAULT_READ, PF_FAULT_WRITE, PF_FAULT_OPEN, PF_FAULT_RENAME, PF_FAULT_SYNC
};
constexpr int PF_FAULT_END_PROCESS = -1;
constexpr int PF_FAULT_STOP_PROCESS = -2;
void PfFaultInstall(PfFaultKind kind, int nth, int error);
void PfFaultRemove();
// Handles opened through the fault table and not yet closed (a leak check).
int PfFaultOpenHandles();
// 1 once the call chosen by PfFaultInstall has been made (and failed).
int PfFaultTriggered();
