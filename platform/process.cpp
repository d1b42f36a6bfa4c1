#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int PfProcessorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int)online : 1;
}

// ---- the children, and the stops ------------------------------------------------------

// The numbers of the children running, for the stop handler: a slot is 0
// when free. Written only with the stops blocked.
static volatile pid_t gChildren[PF_CHILDREN_MAX];

static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
static struct sigaction gPreviousStops[STOP_SIGNAL_COUNT];
static int gStopsCaught;

static void OnStop(int signal)
{
    PfRemoveStagedFiles();
    for (pid_t child : gChildren)
        if (child > 0)
            kill(child, SIGTERM);
    // Then stop as the signal would have stopped the program.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

void PfCatchStops()
{
    struct sigaction stop = {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) {
        sigaction(STOP_SIGNALS[i], nullptr, &gPreviousStops[i]);
        // Started to ignore it (nohup, a background job of a script): the
        // program goes on when it comes.
        if (gPreviousStops[i].sa_handler != SIG_IGN)
            sigaction(STOP_SIGNALS[i], &stop, nullptr);
    }
    gStopsCaught = 1;
}

void PfReleaseStops()
{
    if (!gStopsCaught)
        return;
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
        sigaction(STOP_SIGNALS[i], &gPreviousStops[i], nullptr);
    gStopsCaught = 0;
}

static struct sigaction gPreviousPipe;
static int gPipesIgnored;

void PfIgnoreBrokenPipes(int ignore)
{
    if (ignore && !gPipesIgnored) {
        struct sigaction ignored = {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        sigaction(SIGPIPE, &ignored, &gPreviousPipe);
        gPipesIgnored = 1;
    } else if (!ignore && gPipesIgnored) {
        sigaction(SIGPIPE, &gPreviousPipe, nullptr);
        gPipesIgnored = 0;
    }
}

static void BlockStops(sigset_t *previous)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : STOP_SIGNALS)
        sigaddset(&stops, stop);
    sigprocmask(SIG_BLOCK, &stops, previous);
}

static int FreeSlot()
{
    for (int i = 0; i < PF_CHILDREN_MAX; ++i)
        if (gChildren[i] == 0)
            return i;
    return -1;
}

static void ClosePair(int pair[2])
{
    close(pair[0]);
    close(pair[1]);
}

[[noreturn]] static void RunChild(PfChildMain main, void *context, int commands, int results,
                                  pid_t parent, const sigset_t *signalMask)
{
    for (volatile pid_t &child : gChildren)
        child = 0;
    gPipesIgnored = 0;
    // The temporary files made so far are the parent's, not this child's.
    PfForgetStagedFiles();
    // Stops came in blocked until the child forgot its parent's children and files.
    sigprocmask(SIG_SETMASK, signalMask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Ends with its parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    _exit(main(context, commands, results));
}

int PfChildStart(PfChild *child, PfChildMain main, void *context, const PfHandle *keepOut,
                 int keepOutCount)
{
    *child = PfChild{0, PF_INVALID_HANDLE, PF_INVALID_HANDLE};
    int slot = FreeSlot();
    int toChild[2], fromChild[2];
    if (slot < 0 || pipe2(toChild, O_CLOEXEC) != 0)
        return 0;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        ClosePair(toChild);
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t parent = getpid();
    // A stop between the fork and the child's start would have the child
    // remove its parent's temporary files and end its fellow children, and
    // the parent would not yet know the new child's number: stops wait.
    sigset_t signalMask;
    BlockStops(&signalMask);
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < keepOutCount; ++i)
            if (keepOut[i] != PF_INVALID_HANDLE)
                close(keepOut[i]);
        close(toChild[1]);
        close(fromChild[0]);
        RunChild(main, context, toChild[0], fromChild[1], parent, &signalMask);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &signalMask, nullptr);
        close(toChild[1]);
        close(fromChild[0]);
        return 0;
    }
    gChildren[slot] = pid;
    sigprocmask(SIG_SETMASK, &signalMask, nullptr);
    *child = PfChild{pid, toChild[1], fromChild[0]};
    return 1;
}

void PfChildTellEnd(PfChild *child)
{
    if (child->toChild != PF_INVALID_HANDLE)
        close(child->toChild);
    child->toChild = PF_INVALID_HANDLE;
}

void PfChildEnd(PfChild *child)
{
    PfChildTellEnd(child);
    if (child->fromChild != PF_INVALID_HANDLE)
        close(child->fromChild);
    if (child->id > 0) {
        while (waitpid(child->id, nullptr, 0) < 0 && errno == EINTR) {
        }
        sigset_t signalMask;
        BlockStops(&signalMask);
        for (volatile pid_t &slot : gChildren)
            if (slot == child->id)
                slot = 0;
        sigprocmask(SIG_SETMASK, &signalMask, nullptr);
    }
    *child = PfChild{0, PF_INVALID_HANDLE, PF_INVALID_HANDLE};
}

void PfChildKill(PfChild *child)
{
    if (child->id > 0)
        kill(child->id, SIGKILL);
    PfChildEnd(child);
}

// ---- transfers ---------------------------------------------------------------------

// Repeats transfer(done) - a read or write of the bytes from done on - until
// size bytes have gone, through interruptions and short transfers. 0 at an
// error or the end of the file.
template <typename Transfer>
static int TransferWhole(size_t size, Transfer transfer)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += (size_t)n;
    }
    return 1;
}

int PfPipeWrite(PfHandle handle, const void *bytes, size_t size)
{
    const char *p = static_cast<const char *>(bytes);
    return TransferWhole(size, [&](size_t done) { return write(handle, p + done, size - done); });
}

int PfPipeRead(PfHandle handle, void *bytes, size_t size)
{
    char *p = static_cast<char *>(bytes);
    return TransferWhole(size, [&](size_t done) { return read(handle, p + done, size - done); });
}

int PfPipeReadSome(PfHandle handle, void *bytes, size_t cap, size_t *got)
{
    *got = 0;
    ssize_t n = read(handle, bytes, cap);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 1;
    if (n <= 0)
        return 0;
    *got = (size_t)n;
    return 1;
}

int PfWaitReadable(const PfHandle *handles, int count, unsigned char *ready)
{
    std::vector<pollfd> watched((size_t)count);
    for (int i = 0; i < count; ++i)
        watched[(size_t)i] = pollfd{handles[i], POLLIN, 0};
    int n = poll(watched.data(), (nfds_t)count, -1);
    for (int i = 0; i < count; ++i)
        ready[i] = n > 0 && watched[(size_t)i].revents != 0;
    return n > 0;
}

int PfHasWaiting(PfHandle handle)
{
    pollfd watched = {handle, POLLIN, 0};
    return poll(&watched, 1, 0) > 0 && watched.revents != 0;
}

int PfReadAt(PfHandle handle, void *bytes, size_t size, uint64_t offset)
{
    char *p = static_cast<char *>(bytes);
    return TransferWhole(size, [&](size_t done) {
        return pread(handle, p + done, size - done, (off_t)(offset + done));
    });
}

int PfWriteAt(PfHandle handle, const void *bytes, size_t size, uint64_t offset)
{
    const char *p = static_cast<const char *>(bytes);
    return TransferWhole(size, [&](size_t done) {
        return pwrite(handle, p + done, size - done, (off_t)(offset + done));
    });
}

int PfTruncate(PfHandle handle, uint64_t size)
{
    return ftruncate(handle, (off_t)size) == 0;
}
