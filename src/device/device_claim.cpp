#include "device/device_claim.h"

#include <cstdint>

namespace {

std::string CaseFolded(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

bool SameDevicePath(const std::string& a, const std::string& b) { return CaseFolded(a) == CaseFolded(b); }

std::wstring DeviceClaimName(const std::string& devicePath) {
  // FNV-1a, 64 bits: a collision would only refuse a run, never let two through.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : CaseFolded(devicePath)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = L"Global\\r47flash-device-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

bool DeviceClaim::Take(const std::string& devicePath, DWORD* error) {
  if (HeldFor(devicePath)) return true;
  Release();
  // The object's existence is the claim: no thread owns it, so the pre-flight may take
  // it and the worker that outlives it may hold it.
  SetLastError(0);
  HANDLE object = CreateEventW(nullptr, TRUE, FALSE, DeviceClaimName(devicePath).c_str());
  const DWORD created = GetLastError();
  if (!object || created == ERROR_ALREADY_EXISTS) {
    if (object) CloseHandle(object);
    // Already there, or made by another user (ERROR_ACCESS_DENIED): claimed either way.
    if (error) *error = object ? static_cast<DWORD>(ERROR_BUSY) : created;
    return false;
  }
  object_.reset(object);
  path_ = devicePath;
  if (error) *error = 0;
  return true;
}

bool DeviceClaim::HeldFor(const std::string& devicePath) const {
  return object_.valid() && SameDevicePath(path_, devicePath);
}

void DeviceClaim::Release() {
  object_.reset();
  path_.clear();
}

bool DeviceClaimedElsewhere(const std::string& devicePath) {
  HANDLE object = OpenEventW(SYNCHRONIZE, FALSE, DeviceClaimName(devicePath).c_str());
  if (object) {
    CloseHandle(object);
    return true;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}
