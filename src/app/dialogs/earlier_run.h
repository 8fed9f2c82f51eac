// What the program says at start about the runs before it, from their logs: a notice
// about the runs cut off mid-flash (each once), the second step after the newest run
// wrote the boot loader, and the confirmation when the handheld reports the version
// it wrote.
#pragma once
#include <cstdint>

#include "app/window/window_state.h"

// Reads the earlier runs' records (bounded: each log's head and end) into `earlier`:
// before this run's log is opened, which prunes old logs.
void ReadEarlierRun(EarlierRun* earlier);
// Logs what matters of them.
void LogEarlierRun(const EarlierRun& earlier);
// At the window's start: posts the notice when a run was cut off mid-flash and its
// notice was never shown.
void OfferEarlierRunNotice(const MainWindowState& state);
// Shows one notice that names each such run, and records that each was told.
void ShowEarlierRunNotice(const MainWindowState& state);
// The earlier run completed a flash of the boot loader: the operating system is next.
bool StepTwoIsNext(const MainWindowState& state);
// The handheld reports the boot loader that the earlier run wrote.
bool BootLoaderConfirmed(const MainWindowState& state, uint16_t deviceVersion);
