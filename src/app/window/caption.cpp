/*
 * Swaps the window caption for one showing the running time while flashing, and moves that time on
 * once a second through a window timer. Start saves the usual caption and the start tick in the
 * shared FlashingCaptionState. Tick and End do nothing unless Start ran first, and End restores
 * the saved caption.
 */
#include "app/window/caption.h"

#include "app/process/flash_log.h"
#include "res/resource.h"
#include "text/text.h"

namespace {

constexpr UINT kTickMs = 1000;

std::wstring CaptionOf(HWND window) {
  // The extra character leaves room for the terminator that GetWindowTextW writes.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  // The string is trimmed to the count actually copied, which can be shorter if the caption
  // changed in between.
  text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], static_cast<int>(text.size()))));
  return text;
}

}  // namespace

std::wstring ElapsedText(DWORD elapsedMs) {
  const DWORD seconds = elapsedMs / 1000;
  const std::wstring secondsText = std::to_wstring(seconds % 60);
  // For example, 65000 ms is 65 s, which gives "1" + ":" + "05" = "1:05".
  return std::to_wstring(seconds / 60) + L":" + (secondsText.size() < 2 ? L"0" : L"") + secondsText;
}

std::wstring FlashingCaption(const std::wstring& usual, DWORD elapsedMs) {
  const std::wstring texts[] = {ElapsedText(elapsedMs), usual};
  return FormatText(LoadText(IDS_CAPTION_FLASHING), texts, 2, nullptr, 0);
}

void StartFlashingCaption(HWND window, FlashingCaptionState& caption) {
  // Without this early return, a second start would save the flashing caption as the usual one and
  // lose the real caption.
  if (caption.shown || !window) return;
  caption.shown = true;
  caption.usual = CaptionOf(window);
  caption.startTick = GetTickCount();
  const std::wstring flashing = FlashingCaption(caption.usual, 0);
  SetWindowTextW(window, flashing.c_str());
  // In the log, in order with the status lines: what a slow screen showed too briefly
  // to be seen is still on record.
  LogCaption(flashing);
  SetTimer(window, kFlashingCaptionTimer, kTickMs, nullptr);
}

void TickFlashingCaption(HWND window, FlashingCaptionState& caption) {
  if (!caption.shown) return;
  // Unsigned: right across the tick count's wrap after 49 days.
  SetWindowTextW(window, FlashingCaption(caption.usual, GetTickCount() - caption.startTick).c_str());
}

void EndFlashingCaption(HWND window, FlashingCaptionState& caption) {
  if (!caption.shown) return;
  caption.shown = false;
  KillTimer(window, kFlashingCaptionTimer);
  SetWindowTextW(window, caption.usual.c_str());
  LogCaption(caption.usual);
}
