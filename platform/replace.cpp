// Replacing files: one file at a time, several as one, what a writer that is
// gone left behind, and the lock of a folder.
#include "platform/file.h"

#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int Fail(int *err, int code)
{
    if (err)
        *err = code;
    return 0;
}

static int ErrorOf(int e)
{
    switch (e) {
    case ENOENT: case ENOTDIR: return PF_ERROR_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return PF_ERROR_ACCESS;
    case EWOULDBLOCK: return PF_ERROR_IN_USE;
    case EMFILE: case ENFILE: return PF_ERROR_TOO_MANY_OPEN;
    default: return PF_ERROR_GENERIC;
    }
}

// ---- one file -------------------------------------------------------------------

// The name to replace for path and the permission bits the new file keeps.
static int ChooseTarget(const char *path, PfReplaceHow how, char *target, size_t cap, int *mode,
                        int *err)
{
    *mode = PF_MODE_DEFAULT;
    struct stat st;
    if (how == PF_REPLACE_FREE_NAME)
        return TextCopy(target, cap, path) < cap ? 1 : Fail(err, PF_ERROR_GENERIC);
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return Fail(err, ErrorOf(errno));
        return TextCopy(target, cap, path) < cap ? 1 : Fail(err, PF_ERROR_GENERIC);
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat led;
        // Replaced as a name, or a link that leads nowhere: the link goes.
        if (how == PF_REPLACE_NAME || stat(path, &led) != 0)
            return TextCopy(target, cap, path) < cap ? 1 : Fail(err, PF_ERROR_GENERIC);
        if (!S_ISREG(led.st_mode) || access(path, W_OK) != 0)
            return Fail(err, PF_ERROR_ACCESS);
        char *resolved = realpath(path, nullptr);
        if (resolved == nullptr)
            return Fail(err, ErrorOf(errno));
        size_t length = TextCopy(target, cap, resolved);
        free(resolved);
        if (length >= cap)
            return Fail(err, PF_ERROR_GENERIC);
        *mode = static_cast<int>(led.st_mode & 07777);
        return 1;
    }
    // A folder, a device, a pipe, a socket: never replaced, never written.
    if (!S_ISREG(st.st_mode) || access(path, W_OK) != 0)
        return Fail(err, PF_ERROR_ACCESS);
    *mode = static_cast<int>(st.st_mode & 07777);
    return TextCopy(target, cap, path) < cap ? 1 : Fail(err, PF_ERROR_GENERIC);
}

int PfReplaceBegin(PfReplacement *r, const char *path, PfReplaceHow how, int *err)
{
    r->handle = PF_INVALID_HANDLE;
    r->temp[0] = '\0';
    int mode = PF_MODE_DEFAULT;
    if (path == nullptr || !ChooseTarget(path, how, r->target, sizeof r->target, &mode, err))
        return 0;
    if (!PfCreateTempBeside(r->target, mode, r->temp, sizeof r->temp, &r->handle, err)) {
        r->temp[0] = '\0';
        return 0;
    }
    return 1;
}

// Closes the file of r, if open, keeping the first error in *err.
static int CloseHandle(PfReplacement *r, int ok, int *err)
{
    if (r->handle == PF_INVALID_HANDLE)
        return ok;
    int closeErr = PF_OK;
    int closed = PfClose(r->handle, &closeErr);
    r->handle = PF_INVALID_HANDLE;
    if (!closed && ok)
        return Fail(err, closeErr);
    return ok;
}

int PfReplaceCommit(PfReplacement *r, int *err)
{
    // Renamed while still open, so that its lock tells until the end that
    // its writer is alive.
    int ok = PfSync(r->handle, err) && PfRename(r->temp, r->target, err);
    if (!ok)
        PfRemove(r->temp, nullptr);
    r->temp[0] = '\0';
    return CloseHandle(r, ok, err);
}

void PfReplaceAbandon(PfReplacement *r)
{
    CloseHandle(r, 1, nullptr);
    if (r->temp[0])
        PfRemove(r->temp, nullptr);
    r->temp[0] = '\0';
}

int PfReplaceFile(const char *path, PfReplaceHow how, const void *bytes, size_t size, int *err)
{
    PfReplacement *r = static_cast<PfReplacement *>(malloc(sizeof *r));
    if (!r)
        return Fail(err, PF_ERROR_NO_MEMORY);
    int ok = PfReplaceBegin(r, path, how, err);
    if (ok && !PfWrite(r->handle, bytes, size, err)) {
        PfReplaceAbandon(r);
        ok = 0;
    }
    // The new name must survive a crash too, not only the new contents.
    ok = ok && PfReplaceCommit(r, err) && PfSyncFolderOf(r->target, err);
    free(r);
    if (ok && err)
        *err = PF_OK;
    return ok;
}

// ---- several files as one ------------------------------------------------------------

static const char INTENT_HEADING[] = "queldo renames 1\n";
static const char INTENT_SUFFIX[] = ".commit";
// An intent lists at most this much (some 2,000 renames of the longest
// names); a group that needs more is refused, a longer file is none of ours.
constexpr size_t INTENT_MAX = 1024 * 1024;

static const char *NameIn(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int SameFolder(const char *a, const char *b)
{
    size_t la = strlen(a) - strlen(NameIn(a)), lb = strlen(b) - strlen(NameIn(b));
    return la == lb && strncmp(a, b, la) == 0;
}

// Writes the intent of files beside the first one, synced with its folder;
// it stays open (and locked) in *intent, its name in intentName.
static int WriteIntent(PfReplacement *const *files, int count, PfHandle *intent, char *intentName,
                       size_t cap, int *err)
{
    char base[PF_REPLACE_PATH_MAX];
    if (TextFormat(base, sizeof base, "%s", files[0]->target) >= sizeof base)
        return Fail(err, PF_ERROR_GENERIC);
    char temp[PF_REPLACE_PATH_MAX + 32];
    if (!PfCreateTempBeside(base, PF_MODE_DEFAULT, temp, sizeof temp, intent, err))
        return 0;
    // The intent is not a temporary file: a stop leaves it for a later run.
    size_t length = strlen(temp);
    if (TextFormat(intentName, cap, "%.*s%s", (int)(length - 4), temp, INTENT_SUFFIX) >= cap ||
        !PfRename(temp, intentName, err)) {
        PfClose(*intent, nullptr);
        PfRemove(temp, nullptr);
        return Fail(err, PF_ERROR_GENERIC);
    }
    // Each rename is its two names, each ended by a NUL, which no name holds.
    size_t size = sizeof INTENT_HEADING - 1;
    for (int i = 0; i < count; ++i)
        size += strlen(NameIn(files[i]->temp)) + strlen(NameIn(files[i]->target)) + 2;
    if (size > INTENT_MAX) {
        PfClose(*intent, nullptr);
        PfRemove(intentName, nullptr);
        *intent = PF_INVALID_HANDLE;
        return Fail(err, PF_ERROR_GENERIC);
    }
    char *text = static_cast<char *>(malloc(size));
    int ok = text != nullptr;
    if (ok) {
        size_t at = 0;
        auto put = [&](const char *piece, size_t length) {
            memcpy(text + at, piece, length);
            at += length;
        };
        put(INTENT_HEADING, sizeof INTENT_HEADING - 1);
        for (int i = 0; i < count; ++i) {
            put(NameIn(files[i]->temp), strlen(NameIn(files[i]->temp)) + 1);
            put(NameIn(files[i]->target), strlen(NameIn(files[i]->target)) + 1);
        }
        ok = PfWrite(*intent, text, size, err) && PfSync(*intent, err) &&
             PfSyncFolderOf(intentName, err);
    }
    free(text);
    if (!ok) {
        PfClose(*intent, nullptr);
        PfRemove(intentName, nullptr);
        *intent = PF_INVALID_HANDLE;
        return text ? 0 : Fail(err, PF_ERROR_NO_MEMORY);
    }
    return 1;
}

// Renames files[from..count) in order; the index of the first that failed,
// or count.
static int RenameFrom(PfReplacement *const *files, int from, int count, int *err)
{
    for (int i = from; i < count; ++i)
        if (!PfRename(files[i]->temp, files[i]->target, err))
            return i;
    return count;
}

// Closes every file of the group; their temporary files are no longer the
// caller's (renamed, or left to the intent).
static void LetGo(PfReplacement *const *files, int count)
{
    for (int i = 0; i < count; ++i) {
        CloseHandle(files[i], 1, nullptr);
        files[i]->temp[0] = '\0';
    }
}

PfGroupOutcome PfReplaceGroup(PfReplacement *const *files, int count, int *placed, int *err)
{
    *placed = 0;
    int e = PF_OK;
    if (count == 0)
        return PF_GROUP_PLACED;
    if (count == 1) {
        // One rename is all or nothing by itself.
        if (!PfRename(files[0]->temp, files[0]->target, &e)) {
            Fail(err, e);
            return PF_GROUP_KEPT;
        }
        *placed = 1;
        LetGo(files, 1);
        if (!PfSyncFolderOf(files[0]->target, &e)) {
            Fail(err, e);
            return PF_GROUP_COMPLETED;
        }
        if (err)
            *err = PF_OK;
        return PF_GROUP_PLACED;
    }
    for (int i = 1; i < count; ++i)
        if (!SameFolder(files[i]->target, files[0]->target)) {
            Fail(err, PF_ERROR_GENERIC);
            return PF_GROUP_KEPT;
        }
    PfHandle intent = PF_INVALID_HANDLE;
    char intentName[PF_REPLACE_PATH_MAX + 64];
    if (!WriteIntent(files, count, &intent, intentName, sizeof intentName, &e)) {
        Fail(err, e);
        return PF_GROUP_KEPT;
    }
    // From here the temporary files are the intent's: a stop by a signal
    // must not remove some of them after others were renamed.
    for (int i = 0; i < count; ++i)
        PfForgetStagedFile(files[i]->temp);
    int failed = RenameFrom(files, 0, count, &e);
    int firstError = e;
    if (failed == 0) {
        // Nothing moved: the group is undone, the temporary files are the caller's.
        PfRemove(intentName, nullptr);
        PfClose(intent, nullptr);
        Fail(err, firstError);
        return PF_GROUP_KEPT;
    }
    if (failed < count)
        failed = RenameFrom(files, failed, count, &e);
    *placed = failed;
    if (failed < count) {
        // The intent stays, and with it the files not yet renamed.
        PfClose(intent, nullptr);
        LetGo(files, count);
        Fail(err, firstError);
        return PF_GROUP_LEFT;
    }
    int synced = PfSyncFolderOf(files[0]->target, &e);
    if (!synced && firstError == PF_OK)
        firstError = e;
    PfRemove(intentName, nullptr);
    PfClose(intent, nullptr);
    LetGo(files, count);
    if (firstError == PF_OK) {
        if (err)
            *err = PF_OK;
        return PF_GROUP_PLACED;
    }
    Fail(err, firstError);
    return PF_GROUP_COMPLETED;
}

// ---- what a writer that is gone left behind --------------------------------------------

// Opens name in folder for a look, never through a link and never waiting
// (a pipe); -1 unless it is a regular file that nobody holds locked, which
// it then is by this process, until closed.
static int OpenUnheld(int folder, const char *name)
{
    struct stat st;
    // A device is not even opened: opening some does something.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return -1;
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int ReadSmall(int fd, char *text, size_t cap, size_t *length)
{
    size_t done = 0;
    while (done < cap) {
        ssize_t n = read(fd, text + done, cap - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0) {
            *length = done;
            return 1;
        }
        done += (size_t)n;
    }
    return 0;   // too long to be an intent
}

// One rename of an intent: both plain names of the folder, the temporary
// one of the target's form (its stem, for a name longer than the stems).
static int IsRename(const char *temp, const char *target)
{
    size_t targetLength = 0, length = strlen(target);
    return !strchr(temp, '/') && !strchr(target, '/') && target[0] != '\0' &&
           strcmp(target, ".") != 0 && strcmp(target, "..") != 0 &&
           PfIsTempName(temp, &targetLength) &&
           (targetLength == length || (targetLength == PF_TEMP_STEM_MAX && length > PF_TEMP_STEM_MAX)) &&
           strncmp(temp, target, targetLength) == 0;
}

// The next NUL-ended name of [at, end), or null.
static const char *NextName(const char **at, const char *end)
{
    const char *name = *at;
    const char *nul = name < end ? static_cast<const char *>(memchr(name, '\0', (size_t)(end - name)))
                                 : nullptr;
    if (!nul)
        return nullptr;
    *at = nul + 1;
    return name;
}

enum SettleResult { SETTLE_NOT_AN_INTENT, SETTLE_DONE, SETTLE_UNREAD };

// Settles one intent from its renames (text, length bytes after the
// heading).
static SettleResult Settle(int folder, const char *text, size_t length, PfRecovered *group)
{
    // Each rename takes at least four bytes: two names of one byte, two NULs.
    size_t most = length / 4 + 1;
    struct Rename {
        const char *temp, *target;
    };
    auto *renames = static_cast<Rename *>(malloc(most * sizeof(Rename)));
    if (!renames)
        return SETTLE_UNREAD;
    size_t count = 0;
    const char *end = text + length;
    for (const char *at = text; at < end;) {
        const char *temp = NextName(&at, end), *target = temp ? NextName(&at, end) : nullptr;
        if (!target || count == most || !IsRename(temp, target)) {
            free(renames);
            return SETTLE_NOT_AN_INTENT;
        }
        renames[count] = Rename{temp, target};
        ++count;
    }
    if (count == 0) {
        free(renames);
        return SETTLE_NOT_AN_INTENT;
    }
    struct stat st;
    // Renames go in the order listed: while the first temporary file is
    // there, none has been made.
    group->completed = fstatat(folder, renames[0].temp, &st, AT_SYMLINK_NOFOLLOW) != 0;
    group->files = 0;
    TextCopy(group->firstTarget, renames[0].target);
    for (size_t i = 0; i < count; ++i) {
        if (fstatat(folder, renames[i].temp, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        int done = group->completed ? renameat(folder, renames[i].temp, folder, renames[i].target) == 0
                                    : unlinkat(folder, renames[i].temp, 0) == 0;
        group->files += done;
    }
    free(renames);
    fsync(folder);
    return SETTLE_DONE;
}

// The whole of an intent file, NUL-ended, in memory the caller frees; null
// when it is longer than an intent or cannot be read (or memory ran out).
static char *ReadIntent(int fd, size_t *length)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || (uint64_t)st.st_size > INTENT_MAX)
        return nullptr;
    // One byte more than its size: a file that grew since is seen to be longer.
    size_t cap = (size_t)st.st_size + 1;
    char *text = static_cast<char *>(malloc(cap + 1));
    if (!text)
        return nullptr;
    if (!ReadSmall(fd, text, cap, length)) {
        free(text);
        return nullptr;
    }
    text[*length] = '\0';
    return text;
}

template <typename Each>
static void ForEachEntry(const char *folder, Each each)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(dup(fd));
    if (dir) {
        while (const dirent *entry = readdir(dir))
            each(fd, entry->d_name);
        closedir(dir);
    }
    close(fd);
}

int PfRecoverGroups(const char *folder, void (*each)(void *context, const PfRecovered *group),
                    void *context)
{
    int settled = 0;
    ForEachEntry(folder, [&](int dir, const char *name) {
        size_t n = strlen(name), s = sizeof INTENT_SUFFIX - 1;
        char temp[NAME_MAX + 8];
        // The intent's name is its temporary name with another suffix.
        if (n <= s || strcmp(name + n - s, INTENT_SUFFIX) != 0 ||
            TextFormat(temp, sizeof temp, "%.*s.tmp", (int)(n - s), name) >= sizeof temp ||
            !PfIsTempName(temp, nullptr))
            return;
        int fd = OpenUnheld(dir, name);
        if (fd < 0)
            return;
        size_t length = 0;
        char *text = ReadIntent(fd, &length);
        PfRecovered group = {};
        size_t heading = sizeof INTENT_HEADING - 1;
        // What cannot be read waits for a later run.
        SettleResult result = !text ? SETTLE_UNREAD
                              : length >= heading && memcmp(text, INTENT_HEADING, heading) == 0
                                  ? Settle(dir, text + heading, length - heading, &group)
                                  : SETTLE_NOT_AN_INTENT;
        // An intent that is not whole was cut short while it was written,
        // before any rename (they wait for it to be synced): it goes too.
        if (result != SETTLE_UNREAD) {
            unlinkat(dir, name, 0);
            fsync(dir);
        }
        settled += result == SETTLE_DONE;
        if (result == SETTLE_DONE && each)
            each(context, &group);
        free(text);
        close(fd);
    });
    return settled;
}

int PfRemoveStaleTemps(const char *folder)
{
    int removed = 0;
    ForEachEntry(folder, [&](int dir, const char *name) {
        if (!PfIsTempName(name, nullptr))
            return;
        int fd = OpenUnheld(dir, name);
        if (fd < 0)
            return;
        removed += unlinkat(dir, name, 0) == 0;
        close(fd);
    });
    return removed;
}

int PfLockFolder(const char *folder, int wait, PfHandle *out, int *err)
{
    *out = PF_INVALID_HANDLE;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(err, ErrorOf(errno));
    int locked;
    do {
        locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        int e = ErrorOf(errno);
        close(fd);
        return Fail(err, e);
    }
    *out = fd;
    if (err)
        *err = PF_OK;
    return 1;
}

void PfUnlockFolder(PfHandle lock)
{
    if (lock != PF_INVALID_HANDLE)
        close(lock);
}
