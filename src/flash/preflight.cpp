#include "flash/preflight.h"

#include <vector>

#include "device/device_pin.h"
#include "device/discovery.h"
#include "device/messages.h"
#include "flash/download.h"
#include "flash/update_rules.h"

namespace {

// False when the window stopped the pre-flight meanwhile.
bool Pause(const PreflightJob& job, DWORD milliseconds) {
  return WaitForSingleObject(job.control->StopEvent(), milliseconds) == WAIT_TIMEOUT;
}

// The device of each run is reported once, when it is pinned.
void ReportPinnedDevice(PreflightEvents& events, const DevicePin& pin, bool& reported) {
  if (reported || !pin.Pinned()) return;
  reported = true;
  events.DevicePinned(pin.Path());
}

// True when a download was started: it runs on, and its end ends the program.
bool RunSteps(const PreflightJob& job) {
  PreflightEvents& events = *job.preflightEvents;
  PreflightControl& control = *job.control;

  // One handheld per run: with several in flash mode, which one was asked and which
  // one is written could differ. One plugged in later is never taken (the pin). A
  // run given its device talks to that one only, whatever else is present.
  DevicePin pin;
  bool pinReported = false;
  // One writer per handheld: each opening claims its device first, and a device that
  // another run (of either program) talks to is left alone.
  pin.Claiming();
  if (!job.devicePath.empty()) {
    pin.Pin(job.devicePath);
    if (!pin.Claim(job.devicePath)) {
      events.Refused(PreflightEvents::Refusal::DeviceClaimed);
      return false;
    }
  } else {
    std::vector<std::string> present = PresentDevicePaths();
    if (present.size() > 1) {
      events.SeveralDevicesFound(present);
      events.Refused(PreflightEvents::Refusal::SeveralDevices);
      return false;
    }
  }
  events.Waiting();
  ReportPinnedDevice(events, pin, pinReported);

  // Ten queries a second apart; the latest answer counts, given once the device has
  // had its time in flash mode. A read that failed is kept as no answer. The first
  // device that answers is the one device of this run.
  std::vector<VersionAnswer> answers;
  for (int i = 0; i < kVersionQueries; ++i) {
    if (!Pause(job, job.timing.queryPauseMs)) return false;
    events.VersionQuery(i + 1, kVersionQueries);
    DWORD error = 0;
    VersionAnswer answer = QueryBootVersion(pin, control.StopEvent(), &error);
    if (control.Stopped()) {
      events.VersionQueryAbandoned(i + 1, kVersionQueries);
      return false;
    }
    if (pin.ClaimRefused()) {
      events.Refused(PreflightEvents::Refusal::DeviceClaimed);
      return false;
    }
    answers.push_back(answer);
    ReportPinnedDevice(events, pin, pinReported);
    events.VersionAnswered(i + 1, kVersionQueries, answer, error);
  }
  const DeviceVersionVerdict verdict = DecideDeviceVersion(answers);
  if (verdict.busy) {
    // Still formatting or writing an earlier image: anything sent now would land in
    // the middle of that.
    events.Refused(PreflightEvents::Refusal::DeviceBusy);
    return false;
  }
  const VersionFileValues& v = job.versionFile;
  const int index = ChooseImageIndex(v.mustUpdateBoot, v.bootHigh, v.bootLow, verdict.version);
  const std::wstring name = ImageNameAt(index);
  events.ImageChosen(index, verdict.version);

  // Read whole and checked before the data pipe opens: an image that is damaged or
  // that its checksum file does not vouch for never reaches the device, not even as
  // an empty connection. A file cannot mend itself: no second try.
  VerifiedImage image;
  if (!ReadVerifiedImage(job.programDirectory, name, job.flashEvents, control.StopEvent(), &image)) return false;
  events.ImageVerified();

  // Only a device that is not in flash mode yet is worth waiting for.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (!Pause(job, job.timing.attemptPauseMs)) return false;
    // From the opening of the data pipe on, the device may be receiving: no way out.
    if (!control.Commit()) return false;
    events.StartAttempt(attempt + 1, kStartAttempts);
    const StartResult started = StartDownload(image, job.flashEvents, pin);
    ReportPinnedDevice(events, pin, pinReported);
    if (started != StartResult::NoDevice) return started == StartResult::Started;
    control.Uncommit();
    if (pin.ClaimRefused()) {
      events.Refused(PreflightEvents::Refusal::DeviceClaimed);
      return false;
    }
    events.AttemptFailed();
  }
  events.Refused(PreflightEvents::Refusal::DeviceNotFound);
  return false;
}

DWORD WINAPI PreflightThread(void* parameter) {
  std::unique_ptr<PreflightJob> job(static_cast<PreflightJob*>(parameter));
  RunPreflight(*job);
  return 0;
}

}  // namespace

void RunPreflight(const PreflightJob& job) {
  const bool started = RunSteps(job);
  job.preflightEvents->PreflightEnded(started);
}

HANDLE StartPreflight(const PreflightJob& job) {
  if (!job.preflightEvents || !job.flashEvents || !job.control || !job.control->Valid()) return nullptr;
  auto* handedOver = new PreflightJob(job);
  HANDLE thread = CreateThread(nullptr, 0, PreflightThread, handedOver, 0, nullptr);
  if (!thread) {
    const DWORD error = GetLastError();
    delete handedOver;
    SetLastError(error);
  }
  return thread;
}

bool SyncServiceReleasesUsb() {
  // The values of ConnectTypesAllowed with which the service keeps the USB connection.
  constexpr DWORD kValuesClaimingUsb[] = {8, 10, 12, 14};
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows CE Services", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return true;
  }
  DWORD value = 0, size = sizeof(value);
  LONG status = RegQueryValueExA(key, "ConnectTypesAllowed", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return true;
  for (DWORD claiming : kValuesClaimingUsb) {
    if (value == claiming) return false;
  }
  return true;
}
