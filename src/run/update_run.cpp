/*
 * Keeps one run's log and record and starts each update. The constructor fixes the start time and
 * makes a recorder whose urgent lines go straight to the log. OpenLog names the file from that
 * time, the process id and the run index. Start writes the opening lines and End writes the
 * closing ones. BeginUpdate reads version.ver, compares it with the offered images, and refuses
 * when files are missing or the USB link is held. Otherwise it wraps the front end's sinks so that
 * the log and the recorder see each pre-flight and flash event.
 */
#include "run/update_run.h"

#include "flash/update_rules.h"
#include "images/version_file.h"
#include "run/event_lines.h"
#include "run/kept_logs.h"
#include "run/log_lines.h"
#include "run/recorder.h"
#include "util/system_text.h"

// Reads straight into the result's own version values, then passes `found` and whether that read
// succeeded to MissingBeforeUpdate; an empty `missing` means nothing lacks.
UpdateChecks CheckBeforeUpdate(const ImageDiscovery& found) {
  UpdateChecks c;
  VersionFileValues& v = c.versionFile;
  c.versionRead = ReadVersionFile(&v.bootHigh, &v.bootLow, &v.mustUpdateBoot);
  c.missing = MissingBeforeUpdate(found, c.versionRead);
  return c;
}

UpdateRun::UpdateRun() {
  // The time is taken before the recorder is made, because the recorder gets it and OpenLog later
  // names the file from the same value.
  GetLocalTime(&started_);
  // Records made before the log opens go in first.
  recorder_ = std::make_shared<RunRecorder>([this](const std::wstring& line) { log_.UrgentLine(line); },
                                            GetCurrentProcessId(), started_);
}

UpdateRun::~UpdateRun() = default;

bool UpdateRun::OpenLog(const std::wstring& folder, unsigned runIndex, size_t keep) {
  return log_.Open(folder, LogFileName(started_, GetCurrentProcessId(), runIndex), keep);
}

void UpdateRun::Start(const std::wstring& programVersion, const std::vector<std::wstring>& about) {
  // A log that cannot be made costs the flash nothing: it stays in memory then.
  const bool inFile = !log_.Path().empty();
  // An empty path means no file is open, so the start line names the folder that was tried.
  log_.Line(StartLine(programVersion, GetCurrentProcessId()) +
            (inFile ? std::wstring() : L"; no log file could be made in \"" + log_.Folder() + L"\""));
  for (const std::wstring& line : about) log_.Line(line);
  log_.Line(L"on " + WindowsVersionText());
  recorder_->ProgramStarted();
}

void UpdateRun::End() {
  // The closing line is built from the record before ProgramEnded adds the closing record, and it
  // is written before Close so that it reaches the file.
  log_.Line(ClosingLine(recorder_->Snapshot()));
  recorder_->ProgramEnded();
  log_.Close();
}

RunRecord UpdateRun::Record() const { return recorder_->Snapshot(); }

void UpdateRun::WayBackShown() { recorder_->WayBackShown(); }

UpdateRun::Begun UpdateRun::BeginUpdate(const Update& update) {
  log_.Line(L"update started");
  recorder_->UpdateStarted();
  Begun begun;
  // The checks run and are logged and recorded before either refusal, so a refused update still
  // shows what version.ver held; `checked` sees them before any refusal.
  begun.checks = CheckBeforeUpdate(update.found);
  const VersionFileValues& v = begun.checks.versionFile;
  log_.Line(VersionFileLine(begun.checks.versionRead, v.bootHigh, v.bootLow, v.mustUpdateBoot));
  recorder_->VersionFileRead(begun.checks.versionRead, v.bootHigh, v.bootLow);
  if (update.checked) update.checked(begun.checks);

  // Missing files are judged first, so the synchronisation service is only asked when every file
  // is there.
  if (!begun.checks.missing.empty()) {
    log_.Line(L"refused: files missing: " + begun.checks.missing);
    recorder_->Refused(PreflightEvents::Refusal::FilesMissing);
    begun.kind = Begun::Kind::FilesMissing;
    return begun;
  }
  if (!SyncServiceReleasesUsb()) {
    log_.Line(L"refused: the synchronisation service still holds the USB connection");
    recorder_->Refused(PreflightEvents::Refusal::SyncClaimsUsb);
    begun.kind = Begun::Kind::SyncClaimsUsb;
    return begun;
  }

  PreflightJob job;
  job.programDirectory = update.programDirectory;
  job.versionFile = v;
  job.devicePath = update.devicePath;
  job.control = update.control;
  const LineWriter line = [this](const std::wstring& text) { log_.Line(text); };
  // Follow wraps the logging wrapper, which wraps the front end's sink; pre-flight and flash
  // events both take this path.
  job.preflightEvents = RunRecorder::Follow(recorder_, LoggedPreflightEvents(line, update.preflightEvents));
  job.flashEvents = RunRecorder::Follow(recorder_, LoggedEvents(line, update.flashEvents));
  // Without a thread of its own the call blocks until the pre-flight ends, and its events, not
  // `begun`, say how it ended.
  if (!update.ownThread) {
    RunPreflight(job);
    begun.kind = Begun::Kind::Ran;
    return begun;
  }
  begun.thread = StartPreflight(job);
  if (begun.thread) {
    begun.kind = Begun::Kind::Started;
    return begun;
  }
  FlashFailure failure;
  failure.kind = FlashFailure::Kind::WorkerNotStarted;
  // The system error is read at once, before logging can make other system calls, and it is kept
  // in both the failure and `begun`.
  failure.systemError = begun.systemError = GetLastError();
  log_.Line(L"the pre-flight's thread could not be started: system error " + std::to_wstring(failure.systemError));
  recorder_->Failed(failure);
  begun.kind = Begun::Kind::ThreadNotStarted;
  return begun;
}
