/*
 * Maps one run's record to an exit code, a run cut off by the console's closing to its code, and
 * several runs' codes to one. ExitCodeOf is the base: ExitCodeAtClose only settles a run still
 * marked Running first, and OverallExitCode leans on NothingSent to tell whether any handheld got
 * a byte.
 */
#include "console/exit_codes.h"

ExitCode ExitCodeOf(const RunRecord& run) {
  using Outcome = RunRecord::Outcome;
  // Once the first byte went out, nothing else matters: the handheld may hold part of it.
  if (run.transferStarted && run.outcome != Outcome::Completed) return kExitFailedMidFlash;
  switch (run.outcome) {
    case Outcome::Completed:
      // WroteBootLoader picks between 8 (the operating system still to write) and 0.
      return WroteBootLoader(run) ? kExitStepTwoLeft : kExitWritten;
    case Outcome::Stopped:
      return kExitStopped;
    case Outcome::Refused:
      return run.refusal == PreflightEvents::Refusal::FilesMissing ? kExitFiles : kExitNoDevice;
    case Outcome::Failed:
      switch (run.failure) {
        case FlashFailure::Kind::ImageMissing:
        case FlashFailure::Kind::ImageLocked:
        case FlashFailure::Kind::ImageUnreadable:
        case FlashFailure::Kind::ImageDamaged:
        case FlashFailure::Kind::ImageTooLarge:
        case FlashFailure::Kind::ImageNoMemory:
        case FlashFailure::Kind::ChecksumMismatch:
        case FlashFailure::Kind::ChecksumUnreadable:
        case FlashFailure::Kind::ChecksumNotListed:
          return kExitFiles;
        case FlashFailure::Kind::ImageReadGivenUp:
          return kExitStopped;
        case FlashFailure::Kind::WorkerNotStarted:
          return kExitInternal;
        case FlashFailure::Kind::ConnectionBroken:
        case FlashFailure::Kind::DeviceFailed:
        case FlashFailure::Kind::CommandPacketLost:
          // Only after the first byte; never claim success for them.
          return kExitFailedMidFlash;
      }
      // A failure kind that none of the cases names falls out of the inner switch to here and
      // counts as failed after the first byte.
      return kExitFailedMidFlash;
    case Outcome::Running:
    case Outcome::NoUpdate:
      break;
  }
  // A run without an end of its own: the front end lost it.
  return kExitInternal;
}

ExitCode ExitCodeAtClose(const RunRecord& run) {
  // Still at work when the console closed: whether a byte went out decides between 6 and 5.
  if (run.outcome == RunRecord::Outcome::Running) return run.transferStarted ? kExitFailedMidFlash : kExitStopped;
  return ExitCodeOf(run);
}

bool NothingSent(ExitCode code) {
  switch (code) {
    case kExitWritten:
    case kExitFailedMidFlash:
    case kExitStepTwoLeft:
    case kExitSomeNotWritten:
      return false;
    case kExitInternal:
    case kExitBadArguments:
    case kExitFiles:
    case kExitNoDevice:
    case kExitStopped:
    case kExitNotConfirmed:
      break;
  }
  return true;
}

ExitCode OverallExitCode(const std::vector<ExitCode>& codes) {
  bool sent = false, nothing = false, stepTwo = false;
  ExitCode highest = kExitWritten;
  for (ExitCode c : codes) {
    // One mid-flash failure settles the whole result at once, whatever codes follow.
    if (c == kExitFailedMidFlash) return kExitFailedMidFlash;
    if (c > highest) highest = c;
    stepTwo = stepTwo || c == kExitStepTwoLeft;
    if (NothingSent(c))
      nothing = true;
    else
      sent = true;
  }
  // Worked: codes {0, 4} make sent and nothing both true, so 9; {3, 5} send nothing, so the
  // highest, 5; an empty list leaves sent false and highest at 0, so 0.
  if (sent && nothing) return kExitSomeNotWritten;
  if (stepTwo) return kExitStepTwoLeft;
  return sent ? kExitWritten : highest;
}
