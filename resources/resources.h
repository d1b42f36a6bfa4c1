// The program's resources, built in code: the menu "gmenu", the accelerators
// "gaccel", the icon "gicon" and the dialog "AboutBox".
#pragma once

#include "platform/window.h"

#include <cstddef>

// Menu commands.
constexpr int CMD_FILE_OPEN = 40002;
constexpr int CMD_FILE_EXIT = 40006;
constexpr int CMD_HELP = 40017;
constexpr int CMD_ABOUT = 40018;
constexpr int CMD_MENU_GO = 40021;   // the top-level "&Go" (CMD_GO is the dialog's Go button)
constexpr int CMD_PARAMS_EDIT = 40025;
constexpr int CMD_PARAMS_READ = 40026;
constexpr int CMD_PARAMS_SAVE = 40027;
constexpr int CMD_PREFERENCES = 40028;
// The sweep view's commands (menu "&View").
constexpr int CMD_VIEW_NEXT_SWEEP = 40101;
constexpr int CMD_VIEW_PREVIOUS_SWEEP = 40102;
constexpr int CMD_VIEW_NEXT_CHANNEL = 40103;
constexpr int CMD_VIEW_PREVIOUS_CHANNEL = 40104;

// The About box's texts.
constexpr int ABOUT_ID_NAME = 1006;
constexpr int ABOUT_ID_NOTICE = 1007;

// The main window's menu bar: "&File" (Open, Exit), "Para&meters" (Edit, Read,
// Save, Preferences), the top-level "&Go", "&View" (the sweep view's next and
// previous sweep and channel) and "&Help" (Help, About).
PfMenu LoadMainMenu();

// The main window's accelerators.
extern const PfAccel MAIN_ACCELERATORS[];
extern const int MAIN_ACCELERATOR_COUNT;

// The program icon as XPM lines.
extern const char *const PROGRAM_ICON[];

// Writes the About box's template into block (capacity bytes): 180 x 78 at
// 32, 32 in 8-point "MS Sans Serif", an OK default button (id 1), the icon,
// the centred name "Queldo" (1006) and the centred notice line (1007, filled
// when the box opens). Returns the bytes written (0: the block is too small).
size_t BuildAboutBoxTemplate(void *block, size_t capacity);
