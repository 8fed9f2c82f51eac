/*
 * Loads SetupAPI's device-listing functions once per run through LoadSystemLibrary. It hands out
 * the table only when the library and all four required functions bound. The optional
 * registry-property function is bound only after they did.
 */
#include "device/setupapi_loader.h"

#include "util/windows_compat.h"

namespace {

template <typename T>
bool Bind(HMODULE module, const char* name, T* out) {
  *out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

DWORD g_loadError;

SetupApi LoadOnce(bool* ok) {
  SetupApi api{};
  HMODULE module = LoadSystemLibrary(L"setupapi.dll");
  *ok = module && Bind(module, "SetupDiGetClassDevsA", &api.getClassDevs) &&
        Bind(module, "SetupDiEnumDeviceInterfaces", &api.enumDeviceInterfaces) &&
        Bind(module, "SetupDiGetDeviceInterfaceDetailA", &api.getDeviceInterfaceDetail) &&
        Bind(module, "SetupDiDestroyDeviceInfoList", &api.destroyDeviceInfoList);
  // A failed lookup can leave the last error at 0; the fallback keeps the reported cause nonzero.
  if (!*ok) g_loadError = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
  if (*ok) Bind(module, "SetupDiGetDeviceRegistryPropertyA", &api.getDeviceRegistryProperty);
  return api;
}

}  // namespace

const SetupApi* LoadSetupApi() {
  // Loaded once for the whole run; thread-safe initialisation of a local static.
  static bool ok = false;
  static const SetupApi api = LoadOnce(&ok);
  return ok ? &api : nullptr;
}

DWORD SetupApiLoadError() {
  // Forces the single load, so the error is set before it is read.
  LoadSetupApi();
  return g_loadError;
}
