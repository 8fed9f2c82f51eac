// --list: every handheld present in ROM flash mode, one line each, with its number
// (what --device takes), its device path and the boot loader it reports. A handheld
// that another run talks to is listed as busy and not asked.
#pragma once
#include "console/output.h"

int ListDevices(ConsoleOutput& output);
