// Keeps one run's record (run_record.h) from what the run reports, and writes it as
// a tagged line (record_lines.h) at each milestone: the update's start, the image
// chosen and read, the device connected, each step of the transfer, each new stage of
// the device, the outcome and the program's end. Events come from the pre-flight's
// thread and the worker; the front end's own calls from its thread; any thread may
// take a snapshot.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "flash/events.h"
#include "flash/preflight.h"
#include "run/run_record.h"
#include "util/handle.h"

class RunRecorder {
 public:
  // Writes one tagged line where it will outlast the program (the run's log, flushed).
  using Writer = std::function<void(const std::wstring& line)>;
  RunRecorder(Writer writer, DWORD processId, const SYSTEMTIME& programStarted);
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // The program's start: the first record, so that a log of a run killed before any
  // update still says so.
  void ProgramStarted();
  // The front end's own steps of an update.
  void UpdateStarted();  // a new update: what the last one left is forgotten
  void VersionFileRead(bool read, int bootHigh, int bootLow);
  // A refusal or failure of the front end's own, before the pre-flight runs (missing
  // files, the synchronisation service, a thread that could not start).
  void Refused(PreflightEvents::Refusal refusal);
  void Failed(const FlashFailure& failure);
  // The front end showed the window that says what the handheld may hold.
  void WayBackShown();
  // The program ends: the closing record. No record follows it.
  void ProgramEnded();

  // The record as it stands.
  RunRecord Snapshot() const;

  // The events of the pre-flight and the download, recorded, then passed on to
  // `inner` (may be null: recorded only).
  static std::shared_ptr<FlashEvents> Follow(const std::shared_ptr<RunRecorder>& recorder,
                                             std::shared_ptr<FlashEvents> inner);
  static std::shared_ptr<PreflightEvents> Follow(const std::shared_ptr<RunRecorder>& recorder,
                                                 std::shared_ptr<PreflightEvents> inner);

  // For the followers: changes the record under the lock, then writes it.
  void Change(const wchar_t* milestone, const std::function<void(RunRecord&)>& change);

 private:
  void WriteLocked(const wchar_t* milestone);

  Writer writer_;
  mutable CriticalSection lock_;
  RunRecord record_;
};
