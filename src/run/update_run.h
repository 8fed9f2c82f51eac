// One program's run of updates, the same for the window and the console: its log
// (the start line, the lines of each step, the closing line), its record and the
// recorder that keeps it, and each update from the checks that need no device through
// the pre-flight and the download. A front end hands an update its event sinks and its
// stop control, shows what the run reports, and reads the record back: it writes no
// line of the run and records nothing itself.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flash/events.h"
#include "flash/preflight.h"
#include "images/discovery.h"
#include "run/run_log.h"
#include "run/run_record.h"

class RunRecorder;

// The logs both programs keep in their folder, of every run: the newest this many.
constexpr size_t kKeptLogs = 20;

// What an update needs before any device is asked: version.ver and the images.
struct UpdateChecks {
  bool versionRead = false;
  VersionFileValues versionFile;
  std::wstring missing;  // the files still lacking, as the missing-files message names them; "" for none
};
// Reads version.ver (from the current directory) and compares it with `found`.
UpdateChecks CheckBeforeUpdate(const ImageDiscovery& found);

class UpdateRun {
 public:
  // The log lives in memory until Open; the run's time begins now.
  UpdateRun();
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Starts the log file in `folder` (the oldest beyond the newest `keep` removed).
  // `runIndex` tells apart the logs of one process that runs several (0: one run).
  // False when no file could be made: the log then lives in memory only.
  bool OpenLog(const std::wstring& folder, unsigned runIndex, size_t keep = kKeptLogs);
  // The start line (saying so when the log lives in memory only), the `about` lines,
  // the Windows version, and the first record, so that a run killed before any
  // update still says so.
  void Start(const std::wstring& programVersion, const std::vector<std::wstring>& about);
  // The closing line and the closing record, then the log written out and closed. A
  // run thread that still reports adds its lines in memory only.
  void End();

  // The log, for the front end's own lines about what it showed.
  RunLog& Log() { return log_; }
  const RunLog& Log() const { return log_; }
  SYSTEMTIME Started() const { return started_; }
  // The record as it stands (whole once the update ended).
  RunRecord Record() const;
  // The front end showed the window that says what the handheld may hold.
  void WayBackShown();

  struct Update {
    std::wstring programDirectory;  // ends with a backslash
    ImageDiscovery found;           // the images the front end offers
    std::string devicePath;         // the one handheld it may talk to; "" for the one present
    std::shared_ptr<PreflightEvents> preflightEvents;
    std::shared_ptr<FlashEvents> flashEvents;
    std::shared_ptr<PreflightControl> control;
    // The pre-flight on a thread of its own (the window's thread must not wait), or on
    // the calling thread (a console run has its own already).
    bool ownThread = false;
    // Told what the checks found, before the pre-flight begins (may be empty).
    std::function<void(const UpdateChecks&)> checked;
  };
  struct Begun {
    enum class Kind {
      Ran,               // the pre-flight ran (on the caller's thread): its events said how it ended
      Started,           // the pre-flight runs on `thread`
      FilesMissing,      // refused: `checks.missing` names what; nothing was sent
      SyncClaimsUsb,     // refused: the synchronisation service holds the USB link
      ThreadNotStarted,  // no thread for the pre-flight (`systemError`): nothing was sent
    };
    Kind kind = Kind::FilesMissing;
    UpdateChecks checks;
    HANDLE thread = nullptr;  // Started: the caller owns it
    DWORD systemError = 0;
  };
  // One update: the checks, each refusal recorded and logged, then the pre-flight with
  // the recorder and the log before the front end's sinks.
  Begun BeginUpdate(const Update& update);

 private:
  SYSTEMTIME started_{};
  RunLog log_;
  std::shared_ptr<RunRecorder> recorder_;
};
