#include "app/update/update.h"

#include <string>

#include "app/dialogs/connection_warning.h"
#include "app/process/flash_log.h"
#include "app/texts/status_texts.h"
#include "app/update/download_view.h"
#include "app/update/flash_guard.h"
#include "app/window/controls.h"
#include "app/window/window_messages.h"
#include "app/window/window_state.h"
#include "flash/preflight.h"
#include "flash/update_rules.h"
#include "images/version_file.h"
#include "res/resource.h"
#include "run/event_lines.h"
#include "run/recorder.h"
#include "text/text.h"

namespace {

// How long the program's end waits for a stopped pre-flight to let go of the device:
// each of its waits watches the stop, so it ends within moments.
constexpr DWORD kPreflightStopWaitMs = 5000;

// The checks that need no device, on the window's thread. True when the pre-flight
// may begin; otherwise what followed was shown, and the window is where it belongs.
bool CheckBeforePreflight(MainWindowState& state) {
  HWND window = state.window;
  VersionFileValues& v = state.versionFile;
  v = VersionFileValues{};
  const bool versionRead = ReadVersionFile(&v.bootHigh, &v.bootLow, &v.mustUpdateBoot);
  LogLine(VersionFileLine(versionRead, v.bootHigh, v.bootLow, v.mustUpdateBoot));
  state.recorder->VersionFileRead(versionRead, v.bootHigh, v.bootLow);

  const std::wstring missing = MissingBeforeUpdate(state.found, versionRead);
  if (!missing.empty()) {
    // The line says what it said before the click; the box names every file and, for
    // version.ver, the folder it was looked for in (a shortcut's start folder is the
    // usual cause).
    state.recorder->Refused(PreflightEvents::Refusal::FilesMissing);
    ShowStatus(state, MissingFilesLineNow(state.found.set));
    ShowError(window, MissingFilesBoxText(missing, !versionRead, VersionFileFolder()));
    ApplyPhaseEvent(state, PhaseEvent::FilesMissing);
    EndProgram(window);
    return false;
  }

  if (!SyncServiceReleasesUsb()) {
    state.recorder->Refused(PreflightEvents::Refusal::SyncClaimsUsb);
    ApplyPhaseEvent(state, PhaseEvent::SyncClaimsUsb);
    OpenConnectionWarning(window);
    return false;
  }
  return true;
}

}  // namespace

void RunUpdate(MainWindowState& state) {
  // Never twice at once, never during a download, never beside a pre-flight that has
  // not ended yet.
  if (state.phase != Phase::Idle || state.preflight.thread.valid() || !state.recorder) return;
  LogLine(L"update started");
  state.recorder->UpdateStarted();
  BeginFlashGuard(state.guard, state.window);
  ApplyPhaseEvent(state, PhaseEvent::UpdateClicked);
  ShowStatus(state, LoadText(IDS_DOWNLOADING));
  ResetProgress(state);
  state.chosenImage = -1;
  if (!CheckBeforePreflight(state)) {
    EndFlashGuard(state.guard, state.window);
    return;
  }

  PreflightJob job;
  job.programDirectory = state.programDirectory;
  job.versionFile = state.versionFile;
  const LineWriter log = [](const std::wstring& line) { LogLine(line); };
  job.preflightEvents =
      RunRecorder::Follow(state.recorder, LoggedPreflightEvents(log, WindowPreflightReports(state.window)));
  job.flashEvents = RunRecorder::Follow(state.recorder, LoggedEvents(log, WindowEvents(state.window)));
  job.control = std::make_shared<PreflightControl>();
  state.preflight.control = job.control;
  state.preflight.thread.reset(StartPreflight(job));
  if (!state.preflight.thread.valid()) {
    // Nothing was sent: say so, and let the user try again.
    FlashFailure failure;
    failure.kind = FlashFailure::Kind::WorkerNotStarted;
    failure.systemError = GetLastError();
    LogLine(L"the pre-flight's thread could not be started: system error " + std::to_wstring(failure.systemError));
    state.recorder->Failed(failure);
    state.preflight.control.reset();
    EndFlashGuard(state.guard, state.window);
    const std::wstring text = LoadText(IDS_THREAD_FAILED);
    ShowError(state.window, text);
    ShowStatus(state, text);
    ApplyPhaseEvent(state, PhaseEvent::PreflightNotStarted);
  }
}

bool EndRequested(MainWindowState& state) {
  if (!MayEndNow(state.phase)) return false;
  if (state.phase == Phase::Preflight && state.preflight.control) {
    // Lost to an attempt that is opening the data pipe: the device may receive now.
    if (!state.preflight.control->Stop()) return false;
    LogLine(L"update ended by the user before anything was sent");
  }
  ApplyPhaseEvent(state, PhaseEvent::ExitAccepted);
  return true;
}

void WaitForPreflightEnd(MainWindowState& state) {
  if (!state.preflight.thread.valid()) return;
  if (state.preflight.control) state.preflight.control->Stop();
  if (WaitForSingleObject(state.preflight.thread.get(), kPreflightStopWaitMs) != WAIT_OBJECT_0)
    LogLine(L"the pre-flight did not end in time; the program ends without it");
  state.preflight.thread.reset();
}
