// One handheld's run in the console tool, on a thread of its own: the checks that
// need no device, the pre-flight pinned to the handheld's device path, the transfer
// and the device's own work, with a log and a run record of its own. Runs of several
// handhelds share nothing but the output: one failing never stops another.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "console/exit_codes.h"
#include "console/output.h"
#include "flash/events.h"
#include "flash/preflight.h"
#include "run/update_run.h"
#include "util/handle.h"

// Which handheld: its number in the listing (from 1) and its device path; number 0
// and path "" for the one that answers first (none was present at the start).
struct DeviceTarget {
  int number = 0;
  std::string path;
};

// How a run ended, for the summary, the JSON and the report.
struct DeviceVerdict {
  DeviceTarget target;
  ExitCode code = kExitInternal;
  RunRecord record;
  std::wstring text;     // German, one paragraph
  std::wstring logPath;  // "" when no log file could be made
  std::wstring Json() const;
};

class ConsoleEvents;

class DeviceRun {
 public:
  // `label`: how lines name the handheld ("" when only one runs); `runIndex` goes into
  // the log's name when one process runs several (0: none).
  DeviceRun(const DeviceTarget& target, std::wstring label, unsigned runIndex, ConsoleOutput& output);
  ~DeviceRun();
  DeviceRun(const DeviceRun&) = delete;
  DeviceRun& operator=(const DeviceRun&) = delete;

  // Starts the run's thread; false when it could not be made (nothing was sent).
  bool Start();
  HANDLE Thread() const { return thread_.get(); }

  enum class StopAnswer {
    Stopped,  // nothing was sent, and nothing will be
    Ended,    // the run had ended already
    Refused,  // the handheld may be receiving: the run goes on
  };
  // Ctrl+C or Ctrl+Break.
  StopAnswer Stop();
  // The console window is closing: the system ends the process in a moment.
  void ConsoleClosing();
  // The run as it stands (the verdict once its thread ended).
  DeviceVerdict Verdict() const;
  const std::wstring& Label() const { return label_; }

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();

  DeviceTarget target_;
  std::wstring label_;
  unsigned runIndex_;
  UpdateRun run_;
  std::shared_ptr<ConsoleEvents> events_;
  std::shared_ptr<PreflightControl> control_;
  UniqueHandle thread_{nullptr};  // set before a handler can reach the run (under the session's lock)
};

// A handheld's verdict from what its run left: the record, the failure it reported
// (nullptr for none), the refusal's text when the files were missing ("" otherwise)
// and its log.
DeviceVerdict VerdictOf(const DeviceTarget& target, const RunRecord& record, const FlashFailure* failure,
                        const std::wstring& filesMissing, const std::wstring& logPath);
// The text of a run's end, from its record and the failure it reported.
std::wstring VerdictText(const RunRecord& record, const FlashFailure* failure);
// What the handheld may hold after a run that failed after its first byte.
std::wstring HoldsText(const RunRecord& record);
// That, then the next step: the restart for a stored image, otherwise a second flash.
std::wstring HoldsAndNextStep(const RunRecord& record);
