// The console tool's exit codes, one per cause, so that a script can tell what
// happened without reading a line. --help and readme.txt list them.
#pragma once
#include <vector>

#include "run/run_record.h"

enum ExitCode : int {
  kExitWritten = 0,         // every chosen handheld holds what it should, nothing left (or --list, --help ran)
  kExitInternal = 1,        // this PC failed the run (no thread, no console); nothing sent
  kExitBadArguments = 2,    // the command line cannot be read, or the report file cannot be made; nothing sent
  kExitFiles = 3,           // files missing, damaged or refused by their checksum; nothing sent
  kExitNoDevice = 4,        // no handheld, busy, claimed, several without a choice, USB held; nothing sent
  kExitStopped = 5,         // stopped with Ctrl+C before the first byte; nothing sent
  kExitFailedMidFlash = 6,  // failed after the first byte: the handheld may hold part of an image
  kExitNotConfirmed = 7,    // no --yes: what would be written was said; nothing opened
  kExitStepTwoLeft = 8,     // the boot loader was written: the operating system is step 2, still to do
  kExitSomeNotWritten = 9,  // of several handhelds some got their image, others nothing (refused, stopped)
};

// A code that says nothing reached the handheld (1 to 5 and 7).
bool NothingSent(ExitCode code);

// The code of one handheld's run, from its record.
ExitCode ExitCodeOf(const RunRecord& run);
// The code of a run that the console's closing cut off: one still at work counts as
// stopped before its first byte and as failed after it; one that ended keeps its own.
ExitCode ExitCodeAtClose(const RunRecord& run);
// The code of several handhelds, so that a code that says "nothing sent" never stands
// for a run in which a handheld got a byte: 6 when one failed after its first byte;
// else 9 when some got their image and others nothing; else 8 when one still needs
// step 2; else 0 when each holds what it should; else (nothing sent to any) the
// highest of their codes.
ExitCode OverallExitCode(const std::vector<ExitCode>& codes);
