/*
 * Decides which controls each phase enables and how events move the window between phases.
 * NextPhase only changes the phase for the starting phases each event names, and returns any other
 * phase unchanged; Ending absorbs every event. MayEndNow reads Exit's state from ControlsFor, so
 * the end rule and the Exit button cannot disagree.
 */
#include "app/window/phase.h"

// Idle enables everything but Update, which follows updatePossible; Preflight and Broken enable
// only Exit; every other phase enables nothing.
ControlStates ControlsFor(Phase phase, bool updatePossible) {
  ControlStates c;
  switch (phase) {
    case Phase::Idle:
      c.update = updatePossible;
      c.exit = c.ack = c.notes = c.readme = true;
      break;
    case Phase::Preflight:
    case Phase::Broken:
      c.exit = true;
      break;
    case Phase::Warning:
    case Phase::Starting:
    case Phase::Connecting:
    case Phase::Transfer:
    case Phase::Monitor:
    case Phase::Ending:
      break;
  }
  return c;
}

Phase NextPhase(Phase from, PhaseEvent event) {
  // The program's end is final.
  if (from == Phase::Ending) return from;
  switch (event) {
    case PhaseEvent::UpdateClicked:
      return from == Phase::Idle ? Phase::Starting : from;
    case PhaseEvent::FilesMissing:
      return from == Phase::Starting ? Phase::Ending : from;
    case PhaseEvent::SyncClaimsUsb:
      return from == Phase::Starting ? Phase::Warning : from;
    case PhaseEvent::WarningClosed:
      return from == Phase::Warning ? Phase::Idle : from;
    case PhaseEvent::PreflightNotStarted:
      return from == Phase::Starting ? Phase::Idle : from;
    case PhaseEvent::Waiting:
      return from == Phase::Starting ? Phase::Preflight : from;
    case PhaseEvent::StartAttempt:
      return from == Phase::Preflight ? Phase::Connecting : from;
    case PhaseEvent::AttemptFailed:
      return from == Phase::Connecting ? Phase::Preflight : from;
    case PhaseEvent::Refused:
    case PhaseEvent::FailedIdle:
      // Any phase other than Idle or Broken goes back to Idle; Broken stays, since only Exit is
      // left there.
      return from == Phase::Idle || from == Phase::Broken ? from : Phase::Idle;
    case PhaseEvent::FailedOnlyExit:
      // From Idle nothing changes; from any other phase, for example Transfer, the window goes to
      // Broken.
      return from == Phase::Idle ? from : Phase::Broken;
    case PhaseEvent::FailedBusy:
      return from;
    case PhaseEvent::DownloadStarted:
      return from == Phase::Connecting ? Phase::Transfer : from;
    case PhaseEvent::PreflightEnded:
      // Stopped, or refused with its own box: idle again.
      return from == Phase::Warning || from == Phase::Broken ? from : Phase::Idle;
    case PhaseEvent::TransferComplete:
      // The worker's news may overtake the pre-flight's last report.
      return from == Phase::Transfer || from == Phase::Connecting ? Phase::Monitor : from;
    case PhaseEvent::DownloadDone:
      return Phase::Ending;
    case PhaseEvent::ExitAccepted:
      return MayEndNow(from) ? Phase::Ending : from;
  }
  return from;
}

bool IsBusy(Phase phase) { return phase != Phase::Idle; }

// Passing false is harmless because updatePossible only sets Update. So this is true only for
// Idle, Preflight and Broken.
bool MayEndNow(Phase phase) { return ControlsFor(phase, false).exit; }
