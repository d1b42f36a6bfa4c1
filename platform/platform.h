// The platform layer: our own stand-in for the operating-system services the
// program needs. The core includes only this header (or the area headers it
// names); no Qt header is reachable from here.
#pragma once

#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"
