// What the main window is doing, as one named value. Every control's state, whether
// the window is busy and whether the program may end now follow from it alone:
// nothing reads a control back to decide.
#pragma once

enum class Phase {
  Idle,        // waiting for Update
  Warning,     // the connection warning is open
  Starting,    // the click's first checks, before the waits
  Preflight,   // waits, version queries, the image read: nothing sent, Exit ends the program
  Connecting,  // a start attempt opens the data pipe: from here on the device may receive
  Transfer,    // the image goes out
  Monitor,     // the device formats and writes it
  Broken,      // the connection broke: only Exit is left
  Ending,      // the last report came: the program ends
};

// What moves the window from one phase to the next.
enum class PhaseEvent {
  UpdateClicked,        // the click on Update, while idle
  FilesMissing,         // the click's checks: a file is missing, the program ends
  SyncClaimsUsb,        // the click's checks: the connection warning opens
  WarningClosed,        // the connection warning was closed
  PreflightNotStarted,  // its thread could not be made: nothing was sent
  Waiting,              // the pre-flight's waits and queries begin
  StartAttempt,         // an attempt opens the data pipe
  AttemptFailed,        // that attempt found no device: waiting again
  Refused,              // the pre-flight refused: nothing was sent
  FailedIdle,           // a failure after which the user may try again
  FailedOnlyExit,       // the connection broke: only Exit is left
  FailedBusy,           // a failure that the program's end follows
  DownloadStarted,      // the pre-flight ended with the worker running
  PreflightEnded,       // the pre-flight ended without a download
  TransferComplete,     // the whole image went out: the device formats and writes it
  DownloadDone,         // the download's last report: the program ends
  ExitAccepted,         // Exit, the close box or Escape, accepted in this phase
};

// The phase after `event` in phase `from`. An event that does not belong to `from`
// leaves it as it is.
Phase NextPhase(Phase from, PhaseEvent event);

// The enabled state of each control. The image list is never enabled: the program
// selects its entry.
struct ControlStates {
  bool update = false, exit = false, ack = false, notes = false, readme = false;
  bool operator==(const ControlStates& o) const {
    return update == o.update && exit == o.exit && ack == o.ack && notes == o.notes && readme == o.readme;
  }
};

// `updatePossible`: an image set that allows an update, and the acknowledgement ticked.
ControlStates ControlsFor(Phase phase, bool updatePossible);

// Busy: anything but waiting for the user. The idle look at the bus keeps away.
bool IsBusy(Phase phase);

// Exit, the close box and Escape end the program in these phases only: nothing is
// being sent, or nothing more can be.
bool MayEndNow(Phase phase);
