// One handheld per run: the device that answered is the device that is written.
// Every pipe of a run is opened through a DevicePin. Until something is pinned it
// opens the first present device; once pinned, only the device under that path,
// found anew among the present interfaces for each opening (a handheld replugged
// into the same port keeps its path). A pinned device that is gone counts as
// missing; another handheld is never taken in its place.
//
// A pin that claims (Claiming) also holds the device's claim (device_claim.h) from its
// first opening on: a device that another run claimed is not opened (ERROR_BUSY, and
// ClaimRefused says so). The copies of a pin (the worker's) share the claim, which
// goes with the last of them.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "device/device_claim.h"

class DevicePin {
 public:
  bool Pinned() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // Fixes the device for the rest of the run; a pinned device stays pinned.
  void Pin(const std::string& devicePath) {
    if (path_.empty()) path_ = devicePath;
  }

  // From now on each opening claims its device first.
  void Claiming() {
    if (!claim_) claim_ = std::make_shared<State>();
  }
  // Claims `devicePath` now (a claiming pin); false when another run holds it.
  bool Claim(const std::string& devicePath, DWORD* error = nullptr) const {
    if (!claim_) return true;
    claim_->refused = !claim_->claim.Take(devicePath, error);
    return !claim_->refused;
  }
  // The run is over: the device is free for the next run, of this program or another.
  void ReleaseClaim() const {
    if (claim_) claim_->claim.Release();
  }
  // The last opening found its device claimed by another run.
  bool ClaimRefused() const { return claim_ && claim_->refused; }

 private:
  struct State {
    DeviceClaim claim;
    bool refused = false;
  };
  std::string path_;
  std::shared_ptr<State> claim_;
};

// Opens <device path>\<pipeName> for overlapped I/O (see pipe_io.h), of the pinned
// device or, while nothing is pinned, of the first present one. *opened (when
// given) receives the device path used; *error the system error code of a failure.
HANDLE OpenDevicePipe(const DevicePin& pin, const char* pipeName, std::string* opened = nullptr,
                      DWORD* error = nullptr);
