// One run's record: what an update did to the handheld, as data of its own. The
// recorder (recorder.h) keeps it from the pre-flight's and the flash's events, the
// saved form (record_lines.h) puts it into the run's log as tagged lines, and every
// text about a run (the window after a failure, the notice at the next start, the
// step-2 line, the console's verdict) is built from it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "flash/device_stage.h"
#include "flash/events.h"
#include "flash/preflight.h"
#include "images/image_header.h"

struct RunRecord {
  // How the run's last update ended.
  enum class Outcome {
    NoUpdate,   // no update was started
    Running,    // started and not ended: with `closed`, the program ended without a result
    Completed,  // the device stored the image
    Failed,     // `failure` says what failed
    Refused,    // `refusal` says why; nothing was sent
    Stopped,    // the user stopped it before the first byte
  };

  // The program's run.
  DWORD processId = 0;
  SYSTEMTIME programStarted{};  // local time
  bool closed = false;          // the program wrote its end; false: killed or the power went
  SYSTEMTIME programEnded{};    // with `closed`

  // Its last update; everything below holds only after an update started.
  int updates = 0;  // updates started in this run
  SYSTEMTIME updateStarted{};
  // The boot loader that version.ver names: the one that a completed flash of the
  // boot image wrote (high byte major, low byte minor, as the device reports it).
  bool bootVersionKnown = false;
  uint16_t bootVersion = 0;
  std::string devicePath;  // the handheld of the update, "" before one was pinned
  std::wstring imageName;  // the image chosen (or read)
  ImageKind image = ImageKind::Unknown;
  uint32_t imageSize = 0;  // as read, which is what a started download sends
  // The first byte went out: from here on the handheld may hold part of the image.
  bool transferStarted = false;
  // Bytes the device took. Exact once the transfer ended; before that, at least this
  // many (the last progress the transfer reported).
  uint64_t bytesSent = 0;
  bool bytesExact = false;
  DeviceStage stage;  // the device's last reported stage
  Outcome outcome = Outcome::NoUpdate;
  FlashFailure::Kind failure = FlashFailure::Kind::ImageUnreadable;             // Failed
  DWORD systemError = 0;                                                        // Failed: its cause, 0 for none
  std::string deviceText;                                                       // a device failure's own bytes
  PreflightEvents::Refusal refusal = PreflightEvents::Refusal::DeviceNotFound;  // Refused
  // The front end showed its window after this failure (the one that says what the
  // handheld may hold and what to do).
  bool wayBackShown = false;

  bool operator==(const RunRecord& o) const;
};

// The run began to send an image and did not complete: it failed after the first
// byte, was killed, or ended without a result. The handheld may hold part of it.
bool EndedMidFlash(const RunRecord& run);
// The run completed a flash of the boot loader: the operating system is the next step.
bool WroteBootLoader(const RunRecord& run);
// The device's version word is the boot loader that `run` wrote.
bool ConfirmsBootLoader(const RunRecord& run, uint16_t deviceVersion);

// What the handheld may hold after a run, from what the program saw of it.
enum class DeviceHolds {
  Unchanged,  // part of the image went out, the device reported no stage: maybe untouched
  AllSent,    // all of it went out, no stage reported: it may have begun to erase
  Erasing,    // it reported formatting (erasing) its flash
  Writing,    // it reported writing the new image
  Stored,     // it reported the image stored
  Unknown,    // the run ended mid-transfer and its record has no exact amount
};
DeviceHolds HoldsOf(const RunRecord& run);
// Its text, the same in both programs: an id of the shared texts (text/shared_texts.h).
UINT HoldsTextId(DeviceHolds holds);
