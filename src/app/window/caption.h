// The main window's caption while the handheld is written: that it must stay
// connected, and for how long the update has run. The caption is what the taskbar
// shows, also when the window is hidden behind others, and the running time keeps a
// bar that waits through the device's erase from looking like a hang. The status line
// keeps its own texts; the usual caption comes back at the end.
#pragma once
#include <windows.h>

#include <string>

// The timer that moves the running time on, once a second.
constexpr UINT_PTR kFlashingCaptionTimer = 0x4758;

// "Gerät nicht trennen! Aktualisierung läuft seit 1:05 min – Quon r47 Flash Tool".
std::wstring FlashingCaption(const std::wstring& usual, DWORD elapsedMs);
// Whole minutes and seconds ("0:07", "12:30"); an hour is 60 minutes.
std::wstring ElapsedText(DWORD elapsedMs);

struct FlashingCaptionState {
  bool shown = false;
  std::wstring usual;  // the caption to put back
  DWORD startTick = 0;
};

// From the first byte sent: the caption says so, and the timer keeps its time.
void StartFlashingCaption(HWND window, FlashingCaptionState& caption);
// On the timer: the time moved on.
void TickFlashingCaption(HWND window, FlashingCaptionState& caption);
// At the closing box, a failure or the window's end: the usual caption again.
void EndFlashingCaption(HWND window, FlashingCaptionState& caption);
