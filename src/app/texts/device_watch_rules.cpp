/*
 * Maps the count of handhelds seen to a presence, and the presence to its string id. It then
 * decides what the idle status line should read and whether a look rewrites it.
 */
#include "app/texts/device_watch_rules.h"

#include "res/resource.h"
#include "text/text.h"

DevicePresence PresenceOf(size_t devices) {
  if (devices == 0) return DevicePresence::None;
  return devices == 1 ? DevicePresence::One : DevicePresence::Several;
}

UINT PresenceTextId(DevicePresence presence) {
  switch (presence) {
    case DevicePresence::None:
      return IDS_IDLE_NO_DEVICE;
    case DevicePresence::One:
      return IDS_IDLE_DEVICE;
    case DevicePresence::Several:
      return IDS_IDLE_SEVERAL_DEVICES;
    case DevicePresence::Unknown:
      break;
  }
  return 0;
}

std::wstring IdleLineText(DevicePresence presence, const std::wstring& missing, bool stepTwo) {
  if (!missing.empty()) return missing;
  UINT id = PresenceTextId(presence);
  // Only One and None have a second-step text; Several keeps its own, and Unknown yields id 0 and
  // so an empty line.
  if (stepTwo && presence == DevicePresence::One) id = IDS_IDLE_DEVICE_STEP2;
  if (stepTwo && presence == DevicePresence::None) id = IDS_IDLE_NO_DEVICE_STEP2;
  return id ? LoadText(id) : std::wstring();
}

std::wstring IdleStatusText(const std::wstring& now, const std::wstring& last, bool afterBusy, bool mayWrite) {
  // E.g. now and last both the one-device text: nothing is written and the line stays.
  if (!mayWrite || afterBusy || now == last) return std::wstring();
  return now;
}
