#include "app/dialogs/way_back.h"

#include "app/dialogs/log_window.h"
#include "app/process/flash_log.h"
#include "app/texts/run_texts.h"
#include "app/window/controls.h"
#include "res/resource.h"
#include "text/text.h"

namespace {

struct WayBackData {
  std::wstring caption, text;
  std::wstring logPath;  // "" for this run's log
};

INT_PTR CALLBACK WayBackProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* data = reinterpret_cast<const WayBackData*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, data->caption.c_str());
      SetDlgItemTextW(dialog, IDC_WAYBACK_TEXT, data->text.c_str());
      // The focus in the text, at its start, for reading and scrolling with the keys.
      // Set here rather than by the dialog manager, which would select all of it.
      HWND text = GetDlgItem(dialog, IDC_WAYBACK_TEXT);
      SetFocus(text);
      SendMessageW(text, EM_SETSEL, 0, 0);
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_WAYBACK_LOG: {
          const auto* data = reinterpret_cast<const WayBackData*>(GetWindowLongPtrW(dialog, DWLP_USER));
          // Over this window, which keeps the main window disabled; it goes with it.
          OpenLogWindow(dialog, data ? data->logPath : std::wstring());
          return TRUE;
        }
        case IDOK:
          // Enter. The window has no default button: an Enter held or repeated from
          // the box before it would otherwise close it unread, and the program with it.
          return TRUE;
        case IDCANCEL:  // Close, Escape and the close box
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void ShowWayBackWindow(HWND owner, const std::wstring& caption, const std::wstring& text, const std::wstring& logPath) {
  WayBackData data{caption, text, logPath};
  ShowModalDialogBox(owner, IDD_WAYBACK, WayBackProc, reinterpret_cast<LPARAM>(&data), data.text, data.caption);
}

void ShowWayBack(MainWindowState& state, const FlashFailure& failure, Phase phaseAtFailure) {
  if (!ShowsWayBack(failure.kind, phaseAtFailure) || !state.recorder) return;
  state.recorder->WayBackShown();
  ShowWayBackWindow(state.window, LoadText(IDS_WAYBACK_CAPTION),
                    RunText(state.recorder->Snapshot(), RunMoment::AfterFailure, FlashLogPath()), std::wstring());
}
