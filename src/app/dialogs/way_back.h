// The window after a failed flash: what happened, what the handheld may hold now, the
// way back into ROM flash mode, then the details and this run's log, all on its first
// screen; buttons show the log and open its folder. Modal over the main window; the
// reports that come meanwhile (the download's end) wait for it. The notice at the
// next start about a run that ended mid-flash is the same window.
#pragma once
#include <string>

#include "app/window/window_state.h"
#include "flash/events.h"

// Shows the window for `failure` when it is one that gets it (run_texts.h),
// with what the run's record holds. Returns when the user closed it.
void ShowWayBack(MainWindowState& state, const FlashFailure& failure, Phase phaseAtFailure);
// The same window with another caption and text; its log button opens the log at
// `logPath` (an earlier run's) in the log window, its folder button that log's folder.
void ShowWayBackWindow(HWND owner, const std::wstring& caption, const std::wstring& text, const std::wstring& logPath);
