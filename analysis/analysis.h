// The spike analysis: parameters, detection, noise estimate, Countspike,
// output files, frequencies and the run driver.
#pragma once

#include "analysis/params.h"
#include "analysis/param_table.h"
#include "analysis/progress.h"
#include "analysis/frequency.h"
#include "analysis/outputs.h"
#include "analysis/detect.h"
#include "analysis/noise.h"
#include "analysis/events.h"
#include "analysis/countspike.h"
#include "analysis/run.h"
