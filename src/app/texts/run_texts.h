// What the window says about a run, built from the run's record alone: the window
// after a failed flash, the notice at the next start about a run that ended
// mid-flash, and the amounts and stages they name. No window in them, so that tests
// show exactly what the window shows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/window/phase.h"
#include "flash/device_stage.h"
#include "flash/events.h"
#include "run/run_record.h"

// Whether a failure gets the window after a failure: the ones that come once the data
// pipe was opened for the image (`phase` as it was when the failure came), when the
// device may hold part of it.
bool ShowsWayBack(FlashFailure::Kind kind, Phase phase);

// Megabytes of 1 000 000 bytes with one decimal and a decimal comma ("1,2"); rounded
// down when `down`, else to the nearest.
std::wstring MegabytesText(uint64_t bytes, bool down);
// A byte count with points between thousands ("300.007").
std::wstring BytesText(uint64_t bytes);
// "0,1 von 0,3 MB übertragen (98.304 von 300.007 Byte)." The part sent is rounded
// down, so that it never says more went out than did.
std::wstring SentText(uint64_t sent, uint32_t size);
// The string-table id of the stage's line, and the line.
UINT StageTextId(const DeviceStage& stage);
std::wstring StageText(const DeviceStage& stage);
// What the handheld may hold: the string-table id.
UINT HoldsTextId(DeviceHolds holds);

// The device's failure text for the eye: every byte below 0x20 and 0x7F as "·", the
// rest decoded from the system code page, as the device's own box decodes it.
std::wstring ReadableDeviceText(const std::string& bytes);

// When a text about a run is shown: right after its failure, or at a later start.
enum class RunMoment { AfterFailure, AtNextStart };
// The text about `run`: (at the next start: when it ran and how it ended,) the image,
// how far it got, the device's last stage and text, what the handheld may hold, the
// next steps and the run's log (`logPath`, "" when it exists only in memory).
std::wstring RunText(const RunRecord& run, RunMoment moment, const std::wstring& logPath);
