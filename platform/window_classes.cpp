// The control class names, one set for every window system the program can
// be built with: dialog templates are parsed into them before any window is.
#include "platform/window.h"

const char PF_CLASS_BUTTON[] = "button";
const char PF_CLASS_STATIC[] = "static";
const char PF_CLASS_EDIT[] = "edit";
const char PF_CLASS_TAB[] = "tabcontrol";
