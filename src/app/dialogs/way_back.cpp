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
};

INT_PTR CALLBACK WayBackProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* data = reinterpret_cast<const WayBackData*>(lParam);
      SetWindowTextW(dialog, data->caption.c_str());
      SetDlgItemTextW(dialog, IDC_WAYBACK_TEXT, data->text.c_str());
      // The focus on Close, not in the text: a focused edit control selects all of it.
      SetFocus(GetDlgItem(dialog, IDCANCEL));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_WAYBACK_LOG:
          // Over this window, which keeps the main window disabled; it goes with it.
          OpenLogWindow(dialog);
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

void ShowWayBack(MainWindowState& state, const FlashFailure& failure, Phase phaseAtFailure) {
  if (!ShowsWayBack(failure.kind, phaseAtFailure) || !state.recorder) return;
  state.recorder->WayBackShown();
  WayBackData data{LoadText(IDS_WAYBACK_CAPTION),
                   RunText(state.recorder->Snapshot(), RunMoment::AfterFailure, FlashLogPath())};
  ShowModalDialogBox(state.window, IDD_WAYBACK, WayBackProc, reinterpret_cast<LPARAM>(&data), data.text, data.caption);
}
