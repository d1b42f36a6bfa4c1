// The window system for the GUI tests: started once, offscreen (ctest sets
// QT_QPA_PLATFORM=offscreen), for the whole test program.
#pragma once

#include "platform/window.h"

#include <string>

// A fresh folder under the test temporary folder.
std::string GuiTempFolder(const char *name);
// The lines of the scripted log that start with prefix.
int CountLogLines(const char *log, const char *prefix);
