/*
 * Puts file access behind a replaceable table of operations that return 1 or 0 and a PF_ERROR
 * code. The public open, read, write, sync and rename calls supply a local slot for a null err and
 * go through gFileOps, which is the POSIX table until PfSetFileOps changes it; the fault table
 * counts calls, fails a chosen one and passes the rest to POSIX. For staged output,
 * PfCreateTempBeside makes a locked file and lists its name, and PfRename or PfRemove takes it off
 * the list. Names still listed are unlinked at a stop or exit once PfRemoveStagedFilesAtStops has
 * run.
 */
#include "platform/file.h"

#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Several causes share a code. EISDIR counts as denied access, which PfErrorText later tells apart
// by looking at the path; ELOOP counts as a name already taken. Anything not listed becomes the
// generic error.
static int ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT: case ENOTDIR: return PF_ERROR_NOT_FOUND;
    case EMFILE: case ENFILE: return PF_ERROR_TOO_MANY_OPEN;
    case EACCES: case EPERM: case EISDIR: case EROFS: return PF_ERROR_ACCESS;
    case EBADF: return PF_ERROR_INVALID_HANDLE;
    case ENOMEM: return PF_ERROR_NO_MEMORY;
    case ENOSPC: case EDQUOT: case EFBIG: return PF_ERROR_DISK_FULL;
    case EEXIST: case ELOOP: return PF_ERROR_FILE_EXISTS;
    case EWOULDBLOCK: return PF_ERROR_IN_USE;
    default: return PF_ERROR_GENERIC;
    }
}

const char *PfErrorText(int error, const char *path)
{
    // Opening a folder as a file is reported as an access error, so the path is looked up again
    // here to name the real cause. With a null path the general wording is used.
    if (error == PF_ERROR_ACCESS && path && PfFolderExists(path))
        return "is a folder";
    switch (error) {
    case PF_OK: return "no error";
    case PF_ERROR_NOT_FOUND: return "no such file or folder";
    case PF_ERROR_TOO_MANY_OPEN: return "too many open files";
    case PF_ERROR_ACCESS: return "permission denied";
    case PF_ERROR_INVALID_HANDLE: return "not an open file";
    case PF_ERROR_NO_MEMORY: return "out of memory";
    case PF_ERROR_IN_USE: return "in use by another process";
    case PF_ERROR_END_OF_FILE: return "the file ends early";
    case PF_ERROR_FILE_EXISTS: return "already exists";
    case PF_ERROR_DISK_FULL: return "no space left on the disk";
    case PF_ERROR_NOT_A_FOLDER: return "not a folder";
    default: return "system error";
    }
}

// Returns 0 so that a caller can set the code and leave in one statement.
static int Fail(int *err, int code)
{
    *err = code;
    return 0;
}

static int Succeed(int *err)
{
    *err = PF_OK;
    return 1;
}

// Leaves *out untouched on failure; the public calls have set it to the invalid handle before. The
// mode matters only when the flags create a file, and the umask still applies to it.
static int PosixOpen(const char *path, int flags, PfHandle *out, int *err, mode_t mode = 0666)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from passing to programs started by exec.
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(err, ErrorFromErrno(errno));
    struct stat st;
    // POSIX lets a folder be opened for reading, and the failure would show up only at the first
    // read. It is refused here with the same code that opening a folder for writing gives.
    if ((flags & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return Fail(err, PF_ERROR_ACCESS);
    }
    *out = fd;
    return Succeed(err);
}

static int PosixOpenRead(const char *path, PfHandle *out, int *err)
{
    return PosixOpen(path, O_RDONLY, out, err);
}

static int PosixCreateWrite(const char *path, PfHandle *out, int *err)
{
    return PosixOpen(path, O_WRONLY | O_CREAT | O_TRUNC, out, err);
}

static int PosixCreateNew(const char *path, int mode, PfHandle *out, int *err)
{
    // Owner-only until the final bits are set, so that nobody else can open
    // the file in between and read what is written into it later.
    mode_t first = mode == PF_MODE_DEFAULT ? 0666 : 0600;
    // O_EXCL makes an existing name an error, even when it is a symbolic link, so this call cannot
    // overwrite another file.
    if (!PosixOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, out, err, first))
        return 0;
    // Unlike the mode given to open, fchmod is not reduced by the umask, so the file gets exactly
    // the bits asked for.
    if (mode != PF_MODE_DEFAULT && fchmod(*out, static_cast<mode_t>(mode) & 07777) != 0) {
        // Read before close and unlink, either of which may change errno.
        int e = ErrorFromErrno(errno);
        close(*out);
        unlink(path);
        *out = PF_INVALID_HANDLE;
        return Fail(err, e);
    }
    return 1;
}

// Gives a file without a name, open for reading and writing, whose space is freed when its last
// handle closes. A null or empty folder means the temporary folder.
static int PosixCreateTemp(const char *folder, PfHandle *out, int *err)
{
    char dir[4096];
    if (folder == nullptr || folder[0] == '\0')
        PfTempFolder(dir, sizeof dir);
    else
        TextCopy(dir, folder);
#ifdef O_TMPFILE
    // Any failure here, not just a missing feature, falls through to the named file, whose own
    // error is the one reported.
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *out = fd;
        return Succeed(err);
    }
#endif
    // No O_TMPFILE on this file system: a named file, unlinked at once.
    char name[4200];
    if (TextFormat(name, sizeof name, "%s/synchXXXXXX", dir) >= sizeof name)
        return Fail(err, PF_ERROR_GENERIC);
    int fd2 = mkostemp(name, O_CLOEXEC);
    if (fd2 < 0)
        return Fail(err, ErrorFromErrno(errno));
    // The open descriptor keeps the file alive after its name is gone.
    unlink(name);
    *out = fd2;
    return Succeed(err);
}

// Reads on until size bytes or the end of the file, so a short count with a result of 1 means the
// end: with 10 bytes left and 16 wanted, *got is 10. On an error *got still tells how much
// arrived, which PfReadExact depends on.
static int PosixRead(PfHandle h, void *buffer, size_t size, size_t *got, int *err)
{
    size_t done = 0;
    char *p = static_cast<char *>(buffer);
    while (done < size) {
        ssize_t n = read(h, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *got = done;
            return Fail(err, ErrorFromErrno(errno));
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    *got = done;
    return Succeed(err);
}

// A single write may take part of the data, so the rest is sent in further rounds. On failure some
// bytes may already be in the file, and the caller does not learn how many.
static int PosixWrite(PfHandle h, const void *buffer, size_t size, int *err)
{
    size_t done = 0;
    const char *p = static_cast<const char *>(buffer);
    while (done < size) {
        ssize_t n = write(h, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(err, ErrorFromErrno(errno));
        }
        done += static_cast<size_t>(n);
    }
    return Succeed(err);
}

// Positions count from the start of the file; a negative one is refused before lseek.
static int PosixSeek(PfHandle h, int64_t position, int *err)
{
    if (position < 0)
        return Fail(err, PF_ERROR_GENERIC);
    if (lseek(h, static_cast<off_t>(position), SEEK_SET) < 0)
        return Fail(err, ErrorFromErrno(errno));
    return Succeed(err);
}

static int PosixSize(PfHandle h, int64_t *size, int *err)
{
    struct stat st;
    if (fstat(h, &st) != 0)
        return Fail(err, ErrorFromErrno(errno));
    *size = st.st_size;
    return Succeed(err);
}

static int PosixSync(PfHandle h, int *err)
{
    // EINVAL means that this kind of file, such as a pipe, does not support syncing, and counts as
    // success.
    if (fsync(h) != 0 && errno != EINVAL)
        return Fail(err, ErrorFromErrno(errno));
    return Succeed(err);
}

static int PosixClose(PfHandle h, int *err)
{
    // Linux has released the descriptor even when close is interrupted. Trying again could close
    // one that another thread has just been given.
    if (close(h) != 0 && errno != EINTR)
        return Fail(err, ErrorFromErrno(errno));
    return Succeed(err);
}

// An existing target is replaced in one step. Both names must be on the same file system,
// otherwise the rename fails with the generic error.
static int PosixRename(const char *from, const char *to, int *err)
{
    if (rename(from, to) != 0)
        return Fail(err, ErrorFromErrno(errno));
    return Succeed(err);
}

static int PosixRemove(const char *path, int *err)
{
    if (unlink(path) != 0)
        return Fail(err, ErrorFromErrno(errno));
    return Succeed(err);
}

// Makes changes to the folder's entries durable, such as a new or renamed file; syncing the file
// itself does not promise that.
static int PosixSyncFolder(const char *folder, int *err)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(err, ErrorFromErrno(errno));
    // Some file systems cannot sync a folder (EINVAL): nothing more can be done.
    int ok = fsync(fd) == 0 || errno == EINVAL;
    // Taken before close, which may overwrite errno.
    int e = ok ? PF_OK : ErrorFromErrno(errno);
    close(fd);
    return ok ? Succeed(err) : Fail(err, e);
}

// Matched by position to the members of PfFileOps, as is FAULT_OPS below.
static const PfFileOps POSIX_OPS = {
    PosixOpenRead, PosixCreateWrite, PosixCreateNew, PosixCreateTemp, PosixRead, PosixWrite,
    PosixSeek, PosixSize, PosixSync, PosixClose, PosixRename, PosixRemove, PosixSyncFolder,
};

// A plain pointer, so it must not be switched while another thread is making file calls.
static const PfFileOps *gFileOps = &POSIX_OPS;

const PfFileOps *PfPosixFileOps() { return &POSIX_OPS; }

// Null brings back the POSIX table. The table is not copied and must live as long as it is set;
// the result lets a caller restore the one before.
const PfFileOps *PfSetFileOps(const PfFileOps *ops)
{
    const PfFileOps *previous = gFileOps;
    gFileOps = ops ? ops : &POSIX_OPS;
    return previous;
}

// The convenience calls accept a null err.
#define PF_ERR_SLOT(err) int localErr_ = PF_OK; int *e_ = (err) ? (err) : &localErr_

// The handle is made invalid first, so after a failure the caller holds no stale value. The three
// create calls below do the same.
int PfOpenRead(const char *path, PfHandle *out, int *err)
{
    PF_ERR_SLOT(err);
    *out = PF_INVALID_HANDLE;
    return gFileOps->openRead(path, out, e_);
}

int PfCreateWrite(const char *path, PfHandle *out, int *err)
{
    PF_ERR_SLOT(err);
    *out = PF_INVALID_HANDLE;
    return gFileOps->createWrite(path, out, e_);
}

int PfCreateNew(const char *path, int mode, PfHandle *out, int *err)
{
    PF_ERR_SLOT(err);
    *out = PF_INVALID_HANDLE;
    return gFileOps->createNew(path, mode, out, e_);
}

int PfCreateTemp(const char *folder, PfHandle *out, int *err)
{
    PF_ERR_SLOT(err);
    *out = PF_INVALID_HANDLE;
    return gFileOps->createTemp(folder, out, e_);
}

// A null got is accepted, but then the caller cannot tell a short read at the end of the file from
// a full one.
int PfRead(PfHandle h, void *buffer, size_t size, size_t *got, int *err)
{
    PF_ERR_SLOT(err);
    size_t localGot = 0;
    size_t *g = got ? got : &localGot;
    *g = 0;
    return gFileOps->read(h, buffer, size, g, e_);
}

// Fills the whole buffer in every case: what was not read is set to zero. With 10 bytes left and
// 16 wanted, bytes 10 to 15 become zero and the error is PF_ERROR_END_OF_FILE.
int PfReadExact(PfHandle h, void *buffer, size_t size, int *err)
{
    PF_ERR_SLOT(err);
    size_t got = 0;
    if (!gFileOps->read(h, buffer, size, &got, e_)) {
        memset(static_cast<char *>(buffer) + got, 0, size - got);
        return 0;
    }
    if (got < size) {
        memset(static_cast<char *>(buffer) + got, 0, size - got);
        return Fail(e_, PF_ERROR_END_OF_FILE);
    }
    return 1;
}

int PfWrite(PfHandle h, const void *buffer, size_t size, int *err)
{
    PF_ERR_SLOT(err);
    return gFileOps->write(h, buffer, size, e_);
}

int PfSeek(PfHandle h, int64_t position, int *err)
{
    PF_ERR_SLOT(err);
    return gFileOps->seek(h, position, e_);
}

int PfSize(PfHandle h, int64_t *size, int *err)
{
    PF_ERR_SLOT(err);
    return gFileOps->size(h, size, e_);
}

int PfSync(PfHandle h, int *err)
{
    PF_ERR_SLOT(err);
    return gFileOps->sync(h, e_);
}

// Starts writing a range to disk without waiting, so that a later PfSync has less to do. It
// promises no durability and ignores errors. A length of 0 is left out because the system call
// takes it as everything up to the end of the file.
void PfStartWriteback(PfHandle h, int64_t offset, int64_t length)
{
#if defined(__linux__)
    if (h != PF_INVALID_HANDLE && offset >= 0 && length > 0)
        sync_file_range(h, static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
#else
    (void)h;
    (void)offset;
    (void)length;
#endif
}

int PfClose(PfHandle h, int *err)
{
    PF_ERR_SLOT(err);
    // Refused before the table is asked, so closing a handle that was not opened does not reach
    // close or the fault counter.
    if (h == PF_INVALID_HANDLE)
        return Fail(e_, PF_ERROR_INVALID_HANDLE);
    return gFileOps->close(h, e_);
}

// ---- temporary files in the way of a stop ----------------------------------
//
// The names of the temporary files beside their targets that exist now, so
// that a program stopped by a signal can remove them (PfRemoveStagedFiles).
// Slots are taken and given back by one thread; the signal handler only reads.

constexpr int STAGED_SLOTS = 64;
// Includes the terminator, so names of up to 1199 bytes fit.
constexpr size_t STAGED_NAME_MAX = 1200;
// The name counts only while used is set. Fixed arrays let the signal handler read the list
// without allocation or locks.
struct StagedSlot {
    volatile sig_atomic_t used;
    char name[STAGED_NAME_MAX];
};
static StagedSlot gStaged[STAGED_SLOTS];

// When all slots are taken or the name is too long, the file is simply not listed: the write goes
// on, but a stop would leave that file behind.
static void RememberStaged(const char *name)
{
    for (StagedSlot &slot : gStaged) {
        if (slot.used)
            continue;
        if (TextCopy(slot.name, name) >= sizeof slot.name)
            return;
        // Keeps the compiler from setting used before the name is complete, since a signal may
        // arrive between the two.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        return;
    }
}

// Compares the text of the path, so the name must be spelled as it was when listed.
static void ForgetStaged(const char *name)
{
    for (StagedSlot &slot : gStaged)
        if (slot.used && strcmp(slot.name, name) == 0)
            slot.used = 0;
}

// Runs inside the signal handler as well, so it calls unlink directly and not the table. Clearing
// used keeps a later run, such as the one at exit, from removing a newer file of the same name.
void PfRemoveStagedFiles()
{
    for (StagedSlot &slot : gStaged) {
        if (slot.used) {
            unlink(slot.name);
            slot.used = 0;
        }
    }
}

// After the cleanup it raises the signal again with the default action, so the parent process sees
// a death by that signal and not a normal exit. Calls added here must be async-signal-safe.
static void RemoveStagedAndStop(int signal)
{
    PfRemoveStagedFiles();
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);   // delivered with its standard action once this handler returns
}

static void RemoveStagedAtExit() { PfRemoveStagedFiles(); }

void PfRemoveStagedFilesAtStops()
{
    struct sigaction stop = {};
    stop.sa_handler = RemoveStagedAndStop;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before;
        // A signal that is ignored at this point, such as SIGHUP under nohup, stays ignored.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &stop, nullptr);
    }
    // The static initialiser runs once, so repeated calls register a single exit handler.
    static const int registered = atexit(RemoveStagedAtExit);
    (void)registered;
}

// After a failed rename the temporary file still exists, so its name stays listed for cleanup.
int PfRename(const char *from, const char *to, int *err)
{
    PF_ERR_SLOT(err);
    int renamed = gFileOps->rename(from, to, e_);
    if (renamed)
        ForgetStaged(from);
    return renamed;
}

// The name leaves the list whether or not the removal worked, so no second attempt is made at
// exit.
int PfRemove(const char *path, int *err)
{
    PF_ERR_SLOT(err);
    int removed = gFileOps->remove(path, e_);
    ForgetStaged(path);
    return removed;
}

// Raises the soft limit up to the hard one and does not lower it. With a soft limit of 256 and a
// hard one of 4096, a count of 1000 sets 1000, 100 changes nothing and gives 1, and 5000 gives 0.
int PfRaiseOpenFileLimit(int count)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur >= static_cast<rlim_t>(count))
        return 1;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < static_cast<rlim_t>(count))
        return 0;
    lim.rlim_cur = static_cast<rlim_t>(count);
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// gives 0, the same as a missing one.
int PfFolderExists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int PfFileExists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Uses lstat so that a dangling link counts as taken. Errors other than ENOENT, such as a folder
// that may not be searched, also give 0, because the name is then not known to be free.
int PfNameIsFree(const char *path)
{
    struct stat st;
    return path && lstat(path, &st) != 0 && errno == ENOENT;
}

// True for things like devices, pipes and sockets; a missing path gives 0.
int PfIsSpecialFile(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Compares device and inode, so two spellings, a symbolic link or a hard link to one file all
// match. If either path is missing the answer is 0.
int PfSameFile(const char *a, const char *b)
{
    struct stat sa, sb;
    return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// A file on the way to a folder that is to be made is said as such.
static int FolderErrorFromErrno(int e) { return e == ENOTDIR ? PF_ERROR_NOT_A_FOLDER : ErrorFromErrno(e); }

// Makes the missing parents too: for "a/b/c" it makes "a", then "a/b", then the whole path.
// Folders made before a failure stay.
int PfCreateFolder(const char *path, int *err)
{
    PF_ERR_SLOT(err);
    char buf[4096];
    if (TextCopy(buf, path) >= sizeof buf || buf[0] == '\0')
        return Fail(e_, PF_ERROR_GENERIC);
    // Starts at the second character, so the slash of an absolute path is not cut down to an empty
    // name.
    for (char *p = buf + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(buf, 0777) != 0 && errno != EEXIST)
            return Fail(e_, FolderErrorFromErrno(errno));
        *p = '/';
    }
    if (mkdir(buf, 0777) != 0 && errno != EEXIST)
        return Fail(e_, FolderErrorFromErrno(errno));
    // EEXIST above also covers a plain file of that name, so the last step checks that a folder is
    // really there.
    return PfFolderExists(buf) ? Succeed(e_) : Fail(e_, PF_ERROR_NOT_A_FOLDER);
}

int PfSetCurrentFolder(const char *path)
{
    return path && path[0] && chdir(path) == 0 ? 1 : 0;
}

// TMPDIR is used when it names an existing folder, otherwise /tmp. The result is 0 when the name
// does not fit in dst.
int PfTempFolder(char *dst, size_t cap)
{
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] == '\0' || !PfFolderExists(tmp))
        tmp = "/tmp";
    return TextCopy(dst, cap, tmp) < cap;
}

void PfForgetStagedFile(const char *temp) { ForgetStaged(temp); }

// Empties the list without touching the files, which from then on are no longer removed at a stop
// or exit.
void PfForgetStagedFiles()
{
    for (StagedSlot &slot : gStaged)
        slot.used = 0;
}

// Locks a new temporary file for its writer. A cleaner that took the lock
// first may have removed the name in between: then the file is of no use.
static int LockAsWriter(PfHandle h)
{
    struct stat st;
    // The lock belongs to the open file and lasts until it is closed. A link count of 0 shows that
    // the name was removed before the lock was gained.
    return flock(h, LOCK_EX) == 0 && fstat(h, &st) == 0 && st.st_nlink > 0;
}

// Makes the file in the target's own folder, so that the later rename stays on one file system. On
// success the caller owns the handle and its lock, and should finish with PfRename or PfRemove so
// that the name leaves the list.
int PfCreateTempBeside(const char *target, int mode, char *temp, size_t cap, PfHandle *out,
                       int *err)
{
    PF_ERR_SLOT(err);
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // The mix makes a clash unlikely but is not relied on: PfCreateNew refuses an existing
        // name and the loop tries another.
        uint64_t x = (uint64_t)now.tv_nsec * 0x9E3779B97F4A7C15ull ^ (uint64_t)now.tv_sec
                     ^ (uint64_t)getpid() << 32 ^ (uint64_t)(serial++) << 48;
        const char *slash = strrchr(target, '/');
        size_t nameAt = slash ? (size_t)(slash - target) + 1 : 0, length = strlen(target);
        // Only the last path component is shortened, leaving room for the 17 characters added to
        // it; the folder part stays whole.
        size_t stem = length - nameAt > PF_TEMP_STEM_MAX ? nameAt + PF_TEMP_STEM_MAX : length;
        // The low 48 bits become 12 hex digits, the form that HasStagedForm recognises. Change
        // both together.
        if (TextFormat(temp, cap, "%.*s.%012llx.tmp", (int)stem, target,
                       (unsigned long long)(x & 0xFFFFFFFFFFFFull)) >= cap)
            return Fail(e_, PF_ERROR_GENERIC);
        if (PfCreateNew(temp, mode, out, e_)) {
            if (LockAsWriter(*out)) {
                RememberStaged(temp);
                return 1;
            }
            PfClose(*out, nullptr);
            *out = PF_INVALID_HANDLE;
            continue;
        }
        // A taken name is worth another try; other errors, such as a full disk or denied access,
        // would come back.
        if (*e_ != PF_ERROR_FILE_EXISTS)
            return 0;
    }
    return 0;
}

static int IsHexDigits(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!isxdigit((unsigned char)text[i]))
            return 0;
    return 1;
}

// 1 when name is "<target>.<12 hex digits><suffix>" with a target of at
// least one character; its length into *targetLength.
static int HasStagedForm(const char *name, const char *suffix, size_t *targetLength)
{
    size_t n = strlen(name), s = strlen(suffix);
    // Checking the length first keeps the pointer below from starting before the name. With ".tmp"
    // the shortest match has 18 characters.
    if (n < 1 + 13 + s || strcmp(name + n - s, suffix) != 0)
        return 0;
    // For "a.txt.0123456789ab.tmp", n is 22 and s is 4, so dot is 5, which is also the length of
    // "a.txt".
    size_t dot = n - s - 13;
    if (name[dot] != '.' || !IsHexDigits(name + dot + 1, 12))
        return 0;
    *targetLength = dot;
    return 1;
}

// Writes *targetLength on a match only. For a long target this is the length of the shortened
// name, so it may be just the beginning of the real one.
int PfIsTempName(const char *name, size_t *targetLength)
{
    size_t length = 0;
    int is = HasStagedForm(name, ".tmp", &length);
    if (is && targetLength)
        *targetLength = length;
    return is;
}

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", where the slash itself has to be
// kept. A folder that does not fit gives 0.
int PfFolderOf(const char *path, char *dst, size_t cap)
{
    if (path == nullptr)
        return 0;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return TextCopy(dst, cap, ".") < cap;
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= cap)
        return 0;
    memcpy(dst, path, length);
    dst[length] = '\0';
    return 1;
}

// Meant to follow a rename or a creation, so that the new entry in the folder survives a crash.
int PfSyncFolderOf(const char *path, int *err)
{
    PF_ERR_SLOT(err);
    char folder[4096];
    if (!PfFolderOf(path, folder, sizeof folder))
        return Fail(e_, PF_ERROR_GENERIC);
    return gFileOps->syncFolder(folder, e_);
}

int PfGetFileId(const char *path, PfFileId *id)
{
    int64_t size;
    return PfGetFileIdAndSize(path, id, &size);
}

// Follows links, so the id is that of the file reached. Nothing is written on failure. An inode
// number can be reused after its file is deleted, so an id identifies a file only while that file
// exists.
int PfGetFileIdAndSize(const char *path, PfFileId *id, int64_t *size)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    *size = static_cast<int64_t>(st.st_size);
    return 1;
}

int PfFileSizeOf(const char *path, int64_t *size)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    *size = static_cast<int64_t>(st.st_size);
    return 1;
}

// Unlike PfCreateTemp, this leaves an empty, closed file on disk that the caller has to remove; it
// is not on the staged list. It does not use the table, so injected faults do not reach it.
int PfCreateNamedTemp(const char *prefix, char *dst, size_t cap, int *err)
{
    PF_ERR_SLOT(err);
    char dir[4096];
    char name[4200];
    if (cap > 0)
        dst[0] = '\0';
    if (!PfTempFolder(dir, sizeof dir) ||
        TextFormat(name, sizeof name, "%s/%sXXXXXX", dir, prefix) >= sizeof name)
        return Fail(e_, PF_ERROR_GENERIC);
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0)
        return Fail(e_, ErrorFromErrno(errno));
    close(fd);
    // A cut name would leave a file the caller cannot find, so the file is removed again.
    if (TextCopy(dst, cap, name) >= cap) {
        unlink(name);
        if (cap > 0)
            dst[0] = '\0';
        return Fail(e_, PF_ERROR_GENERIC);
    }
    return Succeed(e_);
}

// ---- fault injection ------------------------------------------------------

// The counters change on whichever thread does the I/O (outputs are written
// on a worker thread); the settings are made before any thread starts.
static std::atomic<PfFaultKind> gFaultKind{PF_FAULT_NONE};
// Counted from 1: a value of 1 fails the first call of the chosen kind.
static int gFaultNth = 0;
static int gFaultError = PF_ERROR_GENERIC;
static std::atomic<int> gFaultCount{0};
static std::atomic<int> gFaultOpen{0};

// Calls of other kinds are not counted. The test is for equality, so a fault fires once: with
// gFaultNth at 3, calls 1 and 2 pass, 3 fails and 4 passes again.
static int FaultHits(PfFaultKind kind)
{
    int hits = gFaultKind.load() == kind && ++gFaultCount == gFaultNth;
    // SIGKILL cannot be caught, so temporary files stay behind as after a crash; SIGTERM below
    // lets an installed stop handler run.
    if (hits && gFaultError == PF_FAULT_END_PROCESS)
        raise(SIGKILL);
    if (hits && gFaultError == PF_FAULT_STOP_PROCESS)
        raise(SIGTERM);
    return hits;
}

// All four ways of opening share the PF_FAULT_OPEN count. A successful open returns 1, which is
// added directly to the number of open handles.
static int FaultOpenRead(const char *path, PfHandle *out, int *err)
{
    if (FaultHits(PF_FAULT_OPEN))
        return Fail(err, gFaultError);
    int ok = POSIX_OPS.openRead(path, out, err);
    gFaultOpen += ok;
    return ok;
}

static int FaultCreateWrite(const char *path, PfHandle *out, int *err)
{
    if (FaultHits(PF_FAULT_OPEN))
        return Fail(err, gFaultError);
    int ok = POSIX_OPS.createWrite(path, out, err);
    gFaultOpen += ok;
    return ok;
}

static int FaultCreateNew(const char *path, int mode, PfHandle *out, int *err)
{
    if (FaultHits(PF_FAULT_OPEN))
        return Fail(err, gFaultError);
    int ok = POSIX_OPS.createNew(path, mode, out, err);
    gFaultOpen += ok;
    return ok;
}

static int FaultCreateTemp(const char *folder, PfHandle *out, int *err)
{
    if (FaultHits(PF_FAULT_OPEN))
        return Fail(err, gFaultError);
    int ok = POSIX_OPS.createTemp(folder, out, err);
    gFaultOpen += ok;
    return ok;
}

static int FaultRead(PfHandle h, void *buffer, size_t size, size_t *got, int *err)
{
    // *got must be set even here, since PfReadExact uses it to find the part to clear.
    if (FaultHits(PF_FAULT_READ)) {
        *got = 0;
        return Fail(err, gFaultError);
    }
    return POSIX_OPS.read(h, buffer, size, got, err);
}

static int FaultWrite(PfHandle h, const void *buffer, size_t size, int *err)
{
    if (FaultHits(PF_FAULT_WRITE))
        return Fail(err, gFaultError);
    return POSIX_OPS.write(h, buffer, size, err);
}

// Closing is not made to fail; it is wrapped to keep the number of open handles right.
static int FaultClose(PfHandle h, int *err)
{
    int ok = POSIX_OPS.close(h, err);
    gFaultOpen -= ok;
    return ok;
}

static int FaultRename(const char *from, const char *to, int *err)
{
    if (FaultHits(PF_FAULT_RENAME))
        return Fail(err, gFaultError);
    return POSIX_OPS.rename(from, to, err);
}

static int FaultSync(PfHandle h, int *err)
{
    if (FaultHits(PF_FAULT_SYNC))
        return Fail(err, gFaultError);
    return POSIX_OPS.sync(h, err);
}

// Shares the PF_FAULT_SYNC count with FaultSync, so nth runs over file and folder syncs together.
static int FaultSyncFolder(const char *folder, int *err)
{
    if (FaultHits(PF_FAULT_SYNC))
        return Fail(err, gFaultError);
    return POSIX_OPS.syncFolder(folder, err);
}

static const PfFileOps FAULT_OPS = {
    FaultOpenRead, FaultCreateWrite, FaultCreateNew, FaultCreateTemp, FaultRead, FaultWrite,
    PosixSeek, PosixSize, FaultSync, FaultClose, FaultRename, PosixRemove, FaultSyncFolder,
};

// Resets both counters before switching tables. Handles opened earlier are not counted, so closing
// one of them afterwards makes the open count one too low.
void PfFaultInstall(PfFaultKind kind, int nth, int error)
{
    gFaultKind = kind;
    gFaultNth = nth;
    gFaultError = error;
    gFaultCount = 0;
    gFaultOpen = 0;
    PfSetFileOps(&FAULT_OPS);
}

// Goes back to the POSIX table whatever was set before the faults. The open count stays readable,
// but PfFaultTriggered gives 0 from here on, so ask it first.
void PfFaultRemove()
{
    gFaultKind = PF_FAULT_NONE;
    PfSetFileOps(nullptr);
}

int PfFaultOpenHandles() { return gFaultOpen; }

// Tells whether the chosen call was reached, so that a run with too few calls of that kind is not
// mistaken for one that survived the fault.
int PfFaultTriggered()
{
    return gFaultKind.load() != PF_FAULT_NONE && gFaultCount.load() >= gFaultNth;
}
