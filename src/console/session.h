// --flash: picks the handhelds, says what would be written (without --yes), or runs
// one DeviceRun per handheld at once and ends with the summary, the verdicts and the
// exit code. Holds Ctrl+C and the console's closing to the window's rule: before a
// handheld's first byte the run stops and sends nothing; after it, it goes on.
#pragma once
#include <string>
#include <vector>

#include "console/arguments.h"
#include "console/device_run.h"
#include "console/exit_codes.h"
#include "console/output.h"

int Flash(const Arguments& args, ConsoleOutput& output);

// The last JSON line of --flash, and the report's "overall": the exit code, how many
// of the handhelds were written and how many not, the device paths present at the
// start, and the closing text.
std::wstring OverallJson(ExitCode code, const std::vector<DeviceVerdict>& verdicts, const std::wstring& text,
                         const std::vector<std::string>& present);

// At the start: names once each run of either program that was cut off mid-flash,
// the newest of each handheld.
void TellEarlierRun(ConsoleOutput& output);
