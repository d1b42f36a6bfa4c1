// The main window's sweep view: one sweep of one channel of the chosen data
// file, drawn as in its review picture, with the detections of the
// parameters in effect. The view follows the data-file choice and the
// parameters: each change re-detects the sweep and redraws it at once.
#pragma once

#include "analysis/params.h"
#include "plot/review.h"
#include "platform/window.h"

struct SweepView {
    char dataFile[260];       // "" : nothing chosen
    int sweep;                // 1-based
    int channelIndex;         // in the analysis's channel list
    int sweepCount, channelCount;
    int width, height;        // the client area drawn into
    int readable;             // 0: the sweep could not be shown; error says why
    int error;                // the data layer's error number, or 0: the parameters
    unsigned firstCutSweep;   // the first sweep not wholly in the file; 0: none
    int floatSamples;         // the file holds float samples, which are not analysed
    ReviewPicture picture;
};

// The view of the main window.
extern SweepView gSweepView;

// Shows dataFile ("" or null: nothing) from its first sweep and channel.
void SweepViewChoose(SweepView *view, const char *dataFile);
// Re-detects the shown sweep under params for a client area of width x height.
void SweepViewRefresh(SweepView *view, const SpikeParams *params, int width, int height);
// Moves by delta sweeps or channels, staying inside the file; 1 when the view moved.
int SweepViewStepSweep(SweepView *view, int delta);
int SweepViewStepChannel(SweepView *view, int delta);
// Draws the view onto canvas (the client area): the picture, or a line that
// says what to do when there is none.
void SweepViewDraw(const SweepView *view, PfCanvas canvas);
void SweepViewFree(SweepView *view);
