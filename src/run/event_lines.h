// The log's lines for people about what the pre-flight and the flash report: each
// event becomes a line, in English like every line of the program's own, and is then
// passed on unchanged. Nothing reads these lines back (the run's record does that job).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "device/records.h"
#include "flash/events.h"
#include "flash/preflight.h"

// Adds one line to the run's log.
using LineWriter = std::function<void(const std::wstring& text)>;

// A download's events, logged to `log` as they are reported, then passed on to `inner`.
std::shared_ptr<FlashEvents> LoggedEvents(LineWriter log, std::shared_ptr<FlashEvents> inner);
// The pre-flight's events, logged the same way.
std::shared_ptr<PreflightEvents> LoggedPreflightEvents(LineWriter log, std::shared_ptr<PreflightEvents> inner);

// The lines for what version.ver said and for one version query's answer.
std::wstring VersionFileLine(bool read, int bootHigh, int bootLow, bool mustUpdateBoot);
std::wstring VersionAnswerLine(int query, int queries, const VersionAnswer& answer, DWORD systemError);
