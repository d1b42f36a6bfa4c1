#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers each number it reads with its double, until its commands end.
int Doubler(void *, PfHandle commands, PfHandle results)
{
    int n;
    while (PfPipeRead(commands, &n, sizeof n)) {
        n *= 2;
        if (!PfPipeWrite(results, &n, sizeof n))
            return 1;
    }
    return 0;
}

// Ends at once, without a word.
int Quitter(void *, PfHandle, PfHandle) { return 3; }

} // namespace

// Children answer through their pipes, several at once, and end when told.
TEST(Process, ChildrenAnswerThroughTheirPipesAndEndWhenTold)
{
    PfChild children[3];
    for (PfChild &child : children)
        ASSERT_EQ(PfChildStart(&child, Doubler, nullptr, nullptr, 0), 1);
    for (int i = 0; i < 3; ++i) {
        int n = 10 + i;
        ASSERT_EQ(PfPipeWrite(children[i].toChild, &n, sizeof n), 1);
    }
    PfHandle handles[3] = {children[0].fromChild, children[1].fromChild, children[2].fromChild};
    unsigned char ready[3] = {};
    ASSERT_EQ(PfWaitReadable(handles, 3, ready), 1);
    for (int i = 0; i < 3; ++i) {
        int n = 0;
        ASSERT_EQ(PfPipeRead(children[i].fromChild, &n, sizeof n), 1);
        EXPECT_EQ(n, 2 * (10 + i));
    }
    for (PfChild &child : children)
        PfChildTellEnd(&child);
    for (PfChild &child : children) {
        int id = child.id;
        PfChildEnd(&child);
        EXPECT_EQ(child.id, 0);
        EXPECT_EQ(waitpid(id, nullptr, WNOHANG), -1) << "waited for already";
    }
}

// A child that is gone ends its pipe: a read says so, a write fails rather
// than stop this process.
TEST(Process, AChildThatIsGoneEndsItsPipe)
{
    PfIgnoreBrokenPipes(1);
    PfChild child;
    ASSERT_EQ(PfChildStart(&child, Quitter, nullptr, nullptr, 0), 1);
    char byte;
    size_t got = 1;
    EXPECT_EQ(PfPipeReadSome(child.fromChild, &byte, 1, &got), 0);
    EXPECT_EQ(got, 0u);
    std::string lots(1 << 20, 'x');
    EXPECT_EQ(PfPipeWrite(child.toChild, lots.data(), lots.size()), 0);
    PfChildEnd(&child);
    PfIgnoreBrokenPipes(0);
}

// A stop the program was started to ignore (nohup, a background job of a
// script) stays ignored; the others are caught and given back.
TEST(Process, StopsTheProgramWasToldToIgnoreStayIgnored)
{
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(stop)) + (ignored ? ", ignored" : ", default"));
            struct sigaction start = {}, before, during, after;
            start.sa_handler = ignored ? SIG_IGN : SIG_DFL;
            sigemptyset(&start.sa_mask);
            sigaction(stop, &start, &before);
            PfCatchStops();
            sigaction(stop, nullptr, &during);
            PfReleaseStops();
            sigaction(stop, &before, &after);
            if (ignored)
                EXPECT_EQ(during.sa_handler, SIG_IGN);
            else
                EXPECT_TRUE(during.sa_handler != SIG_IGN && during.sa_handler != SIG_DFL);
            EXPECT_EQ(after.sa_handler, start.sa_handler);
        }
    }
}


// Whether something waits in a pipe is found without waiting: bytes, or the
// end of a pipe whose writer is gone, wait; an empty open pipe has nothing.
TEST(Process, WhatWaitsInAPipeIsFoundWithoutWaiting)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(PfHasWaiting(ends[0]), 0);
    ASSERT_TRUE(PfPipeWrite(ends[1], "x", 1));
    EXPECT_EQ(PfHasWaiting(ends[0]), 1);
    char byte;
    ASSERT_TRUE(PfPipeRead(ends[0], &byte, 1));
    EXPECT_EQ(PfHasWaiting(ends[0]), 0);
    close(ends[1]);
    EXPECT_EQ(PfHasWaiting(ends[0]), 1);
    close(ends[0]);
}
