#include "app/dialogs/way_back.h"

#include <algorithm>

#include "app/dialogs/log_window.h"
#include "app/process/flash_log.h"
#include "app/texts/run_texts.h"
#include "app/window/controls.h"
#include "res/resource.h"
#include "text/text.h"

namespace {

struct WayBackData {
  std::wstring caption, text;
  std::wstring logPath;    // "" for this run's log
  std::wstring logFolder;  // "" when no log was written to a file
};

void MoveDown(HWND dialog, int id, int by) {
  HWND control = GetDlgItem(dialog, id);
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(control, nullptr, r.left, r.top + by, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Grows the window by as many lines as its text has beyond the template's height, as
// far as the work area allows: what to keep (the steps, whom to ask, the details and
// the log's name) is then all on the first screen, at any DPI that leaves room.
void GrowToText(HWND dialog) {
  HWND text = GetDlgItem(dialog, IDC_WAYBACK_TEXT);
  RECT client{}, format{};
  GetClientRect(text, &client);
  SendMessageW(text, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  HDC dc = GetDC(text);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(text, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(text, dc);
  const int lines = static_cast<int>(SendMessageW(text, EM_GETLINECOUNT, 0, 0));
  const int needed = lines * metrics.tmHeight + (client.bottom - (format.bottom - format.top));
  int grow = needed - client.bottom;
  if (grow <= 0) return;

  RECT work{}, window{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(dialog, &window);
  grow = std::min(grow, static_cast<int>((work.bottom - work.top) - (window.bottom - window.top)));
  if (grow <= 0) return;
  SetWindowPos(text, nullptr, 0, 0, client.right, client.bottom + grow, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int id : {IDC_WAYBACK_LOG, IDC_WAYBACK_FOLDER, IDCANCEL}) MoveDown(dialog, id, grow);
  // Centred again, as the template centred it, inside the work area.
  const int height = window.bottom - window.top + grow;
  const int top = std::max(static_cast<int>(work.top),
                           std::min(static_cast<int>(window.top - grow / 2), static_cast<int>(work.bottom - height)));
  SetWindowPos(dialog, nullptr, window.left, top, window.right - window.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK WayBackProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* data = reinterpret_cast<const WayBackData*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, data->caption.c_str());
      SetDlgItemTextW(dialog, IDC_WAYBACK_TEXT, data->text.c_str());
      GrowToText(dialog);
      EnableWindow(GetDlgItem(dialog, IDC_WAYBACK_FOLDER), !data->logFolder.empty());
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
        case IDC_WAYBACK_FOLDER: {
          const auto* data = reinterpret_cast<const WayBackData*>(GetWindowLongPtrW(dialog, DWLP_USER));
          if (data && !data->logFolder.empty()) OpenLogFolder(dialog, data->logFolder);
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

// The folder that holds `logPath`.
std::wstring FolderOf(const std::wstring& logPath) {
  const size_t slash = logPath.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : logPath.substr(0, slash);
}

}  // namespace

void ShowWayBackWindow(HWND owner, const std::wstring& caption, const std::wstring& text, const std::wstring& logPath) {
  // An earlier run's log lies in its own folder; this run's in the program's.
  const std::wstring thisRunsLog = FlashLogPath();
  WayBackData data{caption, text, logPath, FolderOf(logPath.empty() ? thisRunsLog : logPath)};
  ShowModalDialogBox(owner, IDD_WAYBACK, WayBackProc, reinterpret_cast<LPARAM>(&data), data.text, data.caption);
}

void ShowWayBack(MainWindowState& state, const FlashFailure& failure, Phase phaseAtFailure) {
  if (!ShowsWayBack(failure.kind, phaseAtFailure)) return;
  TheUpdateRun().WayBackShown();
  ShowWayBackWindow(state.window, LoadText(IDS_WAYBACK_CAPTION),
                    RunText(TheUpdateRun().Record(), RunMoment::AfterFailure, FlashLogPath()), std::wstring());
}
