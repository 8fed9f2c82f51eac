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
#include "images/version_file.h"
#include "res/resource.h"
#include "text/text.h"

namespace {

// How long the program's end waits for a stopped pre-flight to let go of the device:
// each of its waits watches the stop, so it ends within moments.
constexpr DWORD kPreflightStopWaitMs = 5000;

}  // namespace

void RunUpdate(MainWindowState& state) {
  // Never twice at once, never during a download, never beside a pre-flight that has
  // not ended yet.
  if (state.phase != Phase::Idle || state.preflight.thread.valid()) return;
  BeginFlashGuard(state.guard, state.window);
  ApplyPhaseEvent(state, PhaseEvent::UpdateClicked);
  ShowStatus(state, LoadText(IDS_DOWNLOADING));
  ResetProgress(state);
  state.chosenImage = -1;

  UpdateRun::Update update;
  update.programDirectory = state.programDirectory;
  update.found = state.found;
  update.preflightEvents = WindowPreflightReports(state.window);
  update.flashEvents = WindowEvents(state.window);
  update.control = std::make_shared<PreflightControl>();
  update.ownThread = true;
  state.preflight.control = update.control;
  const UpdateRun::Begun begun = TheUpdateRun().BeginUpdate(update);
  state.versionFile = begun.checks.versionFile;
  if (begun.kind == UpdateRun::Begun::Kind::Started) {
    state.preflight.thread.reset(begun.thread);
    return;
  }
  // Refused before the pre-flight: nothing was sent, and nothing is to be stopped.
  state.preflight.control.reset();
  EndFlashGuard(state.guard, state.window);
  switch (begun.kind) {
    case UpdateRun::Begun::Kind::Started:
    case UpdateRun::Begun::Kind::Ran:  // not with a thread of its own
      return;
    case UpdateRun::Begun::Kind::FilesMissing:
      // The line says what it said before the click; the box names every file and, for
      // version.ver, the folder it was looked for in (a shortcut's start folder is the
      // usual cause).
      ShowStatus(state, MissingFilesLineNow(state.found.set));
      ShowError(state.window,
                MissingFilesBoxText(begun.checks.missing, !begun.checks.versionRead, VersionFileFolder()));
      ApplyPhaseEvent(state, PhaseEvent::FilesMissing);
      EndProgram(state.window);
      return;
    case UpdateRun::Begun::Kind::SyncClaimsUsb:
      ApplyPhaseEvent(state, PhaseEvent::SyncClaimsUsb);
      OpenConnectionWarning(state.window);
      return;
    case UpdateRun::Begun::Kind::ThreadNotStarted: {
      // Nothing was sent: say so, and let the user try again.
      const std::wstring text = LoadText(IDS_THREAD_FAILED);
      ShowError(state.window, text);
      ShowStatus(state, text);
      ApplyPhaseEvent(state, PhaseEvent::PreflightNotStarted);
      return;
    }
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
