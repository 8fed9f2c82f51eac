// One writer per handheld. A run of either program (the window or the console) holds
// a claim on the handheld it talks to, from its first opening until the run ends; a
// run that finds its handheld claimed sends it nothing. The claim is a named kernel
// object derived from the device path: it is seen by every process of the PC, and it
// goes with a process that dies, so a killed run never blocks the handheld.
#pragma once
#include <windows.h>

#include <string>

#include "util/handle.h"

class DeviceClaim {
 public:
  // Takes the claim on `devicePath` (releasing one held on another path first).
  // False when another run holds it, with *error (when given) the system's cause
  // (ERROR_BUSY when the other run is simply there).
  bool Take(const std::string& devicePath, DWORD* error = nullptr);
  // True when this object holds the claim on `devicePath` (in any spelling).
  bool HeldFor(const std::string& devicePath) const;
  void Release();

 private:
  UniqueHandle object_;
  std::string path_;
};

// Whether some run holds the claim on `devicePath` now; takes nothing (for a listing).
bool DeviceClaimedElsewhere(const std::string& devicePath);

// Whether two device paths name one device: the system spells one path in more than
// one case.
bool SameDevicePath(const std::string& a, const std::string& b);

// The name of the claim's object: the device path case-folded (the system spells one
// path in more than one case) and hashed, since a path may be longer than a name can be.
std::wstring DeviceClaimName(const std::string& devicePath);
