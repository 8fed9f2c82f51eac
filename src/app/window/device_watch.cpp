#include "app/window/device_watch.h"

#include <dbt.h>

#include <string>

#include "app/process/flash_log.h"
#include "app/texts/device_watch_rules.h"
#include "app/texts/status_texts.h"
#include "app/window/controls.h"
#include "app/window/window_messages.h"
#include "device/discovery.h"
#include "run/run_record.h"
#include "text/text.h"

namespace {

// The look itself, on a thread of its own: SetupAPI and the opening of each device
// interface may take their time, and the window never waits on the device. What it
// found goes to the window as a posted message.
DWORD WINAPI LookThread(void* parameter) {
  HWND window = static_cast<HWND>(parameter);
  const size_t devices = PresentDevicePaths().size();
  PostMessageW(window, kDeviceLookedMessage, static_cast<WPARAM>(devices), 0);
  return 0;
}

// What the line says after a look (or without one, when a file is missing).
void ShowLook(MainWindowState& state, DevicePresence presence, const std::wstring& missing) {
  DeviceWatch& watch = state.watch;
  const std::wstring line = IdleLineText(presence, missing, state.earlier.found && WroteBootLoader(state.earlier.run));
  const std::wstring text = IdleStatusText(line, watch.lastLine, watch.sawBusy, state.found.updateAllowed);
  watch.lastLine = line;
  watch.sawBusy = false;
  if (text.empty()) return;
  // ShowStatus reaches the status line also with no image at all (no cached handle).
  ShowStatus(state, text);
}

}  // namespace

void StartDeviceWatch(MainWindowState& state) {
  DeviceWatch& watch = state.watch;
  if (watch.running || !state.found.updateAllowed || !state.window) return;
  watch.running = true;
  // Announcements are a speed-up only: without them the timer still sees each change.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kDeviceInterfaceGuid;
  watch.notification = RegisterDeviceNotificationW(state.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  SetTimer(state.window, kDeviceWatchTimer, kDeviceWatchPeriodMs, nullptr);
  LookForDevice(state);
}

void StopDeviceWatch(MainWindowState& state) {
  DeviceWatch& watch = state.watch;
  if (!watch.running) return;
  watch.running = false;
  if (state.window) KillTimer(state.window, kDeviceWatchTimer);
  if (watch.notification) UnregisterDeviceNotification(watch.notification);
  watch.notification = nullptr;
}

void LookForDevice(MainWindowState& state) {
  DeviceWatch& watch = state.watch;
  if (!watch.running) return;
  // No device call while an update or a download may use the device.
  if (IsBusy(state.phase)) {
    watch.sawBusy = true;
    return;
  }
  // A file that the update lacks is named first; the bus is looked at only without one.
  const std::wstring missing = MissingFilesLineNow(state.found.set);
  if (!missing.empty()) {
    ShowLook(state, DevicePresence::Unknown, missing);
    return;
  }
  // One look at a time; a reason to look that comes meanwhile brings one more.
  if (watch.looking) {
    watch.lookAgain = true;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, LookThread, state.window, 0, nullptr);
  if (!thread) return;  // the timer tries again
  CloseHandle(thread);
  watch.looking = true;
}

void DeviceLooked(MainWindowState& state, size_t devices) {
  DeviceWatch& watch = state.watch;
  watch.looking = false;
  if (!watch.running) return;
  // The window became busy while the thread looked: what it found is old news.
  if (IsBusy(state.phase)) {
    watch.sawBusy = true;
    return;
  }
  ShowLook(state, PresenceOf(devices), std::wstring());
  if (watch.lookAgain) {
    watch.lookAgain = false;
    LookForDevice(state);
  }
}
