// What the window says about a run, built from the run's record alone: the window
// after a failed flash, the notice at the next start about a run that ended
// mid-flash, and the amounts and stages they name. No window in them, so that tests
// show exactly what the window shows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/window/phase.h"
#include "flash/device_stage.h"
#include "flash/events.h"
#include "run/kept_logs.h"
#include "run/run_record.h"

// Whether a failure gets the window after a failure: the ones that come once the data
// pipe was opened for the image (`phase` as it was when the failure came), when the
// device may hold part of it.
bool ShowsWayBack(FlashFailure::Kind kind, Phase phase);

// The part of `size` that `sent` is, in whole percent rounded down, so that it never
// says more went out than did; 100 for all of it.
int SentPercent(uint64_t sent, uint64_t size);
// "Vom Image übertragen: 21 % der Datei (65.536 von 300.007 Byte)", with "unter 1 %" for a few
// bytes; `atLeast`: a killed run's record has only a lower bound.
std::wstring SentText(uint64_t sent, uint32_t size, bool atLeast);
// The string-table id of the stage's line, and the line.
UINT StageTextId(const DeviceStage& stage);
std::wstring StageText(const DeviceStage& stage);
// The way into ROM flash mode, switch by switch, then the tick box and the button: one
// text wherever a user is sent there.
std::wstring FlashModeStepsText();
// A steps text of the string table with that way and whom to ask filled in.
std::wstring StepsText(UINT stepsId);
// The headline of the window after a failure: what happened.
UINT HeadlineId(const RunRecord& run);

// When a text about a run is shown: right after its failure, or at a later start.
enum class RunMoment { AfterFailure, AtNextStart };
// The text about `run`, meaning first: what happened (at the next start: when it ran
// and how it ended), a log kept only in memory, what the handheld may hold and that it
// can be flashed again (neither after a failure once the image was stored: the
// headline says so), the next steps with the way into ROM flash mode and whom to ask,
// what closing the window does; then under "Einzelheiten" the image, how far it got,
// the device's last stage and text, which share the amount is, and the run's log
// (`logPath`, "" when it exists only in memory).
std::wstring RunText(const RunRecord& run, RunMoment moment, const std::wstring& logPath);

// The notice at a start about the runs cut off mid-flash: one run's text as RunText
// gives it; of several, each under a line that names its handheld.
std::wstring InterruptedRunsText(const std::vector<FoundFlashRun>& runs);
