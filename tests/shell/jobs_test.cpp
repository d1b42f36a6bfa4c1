#include "shell/jobs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

// A stop the run was started to ignore (nohup, a background job of a
// script) stays ignored; the others are caught for the run and given back.
TEST(Jobs, StopsTheRunWasToldToIgnoreStayIgnored)
{
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(stop)) + (ignored ? ", ignored" : ", default"));
            struct sigaction start = {}, before, during, after;
            start.sa_handler = ignored ? SIG_IGN : SIG_DFL;
            sigemptyset(&start.sa_mask);
            sigaction(stop, &start, &before);
            JobsCatchStops();
            sigaction(stop, nullptr, &during);
            JobsReleaseStops();
            sigaction(stop, &before, &after);
            if (ignored)
                EXPECT_EQ(during.sa_handler, SIG_IGN);
            else
                EXPECT_TRUE(during.sa_handler != SIG_IGN && during.sa_handler != SIG_DFL);
            EXPECT_EQ(after.sa_handler, start.sa_handler);
        }
    }
}
