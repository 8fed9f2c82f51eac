/*
 * Shows the warning as a dialog over the main window and handles its messages: the picture is
 * fitted to the window's DPI on start and again on each DPI change, and OK, Escape and the close
 * box all end it the same way, with the warning's text in the status line, WarningClosed sent to
 * the phase logic, and the dialog destroyed.
 */
#include "app/dialogs/connection_warning.h"

#include <string>

#include "app/process/flash_log.h"
#include "app/window/controls.h"
#include "app/window/pictures.h"
#include "app/window/window_state.h"
#include "res/resource.h"

void OpenConnectionWarning(HWND window) {
  ShowDialogBox(window, IDD_CONN_WARNING, ConnectionWarningProc, LoadText(IDS_SYNC_CLAIMS_USB),
                LoadText(IDS_CAPTION_ERROR));
}

INT_PTR CALLBACK ConnectionWarningProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) FitPictureToDpi(dialog, IDB_CONN_WARNING, WindowDpi(dialog));
  // Here the DPI is taken from the high word of wParam rather than from the dialog.
  if (message == kDpiChangedMessage) FitPictureToDpi(dialog, IDB_CONN_WARNING, HIWORD(wParam));
  // Escape (the dialog manager's IDCANCEL) closes it like OK and the close box.
  if (message == WM_CLOSE || (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))) {
    // The warning's owner is the main window.
    if (MainWindowState* state = StateOf(GetWindow(dialog, GW_OWNER))) {
      ShowStatus(*state, LoadText(IDS_SYNC_CLAIMS_USB));
      ApplyPhaseEvent(*state, PhaseEvent::WarningClosed);
    }
    DestroyWindow(dialog);
  }
  // Returns 0 for every message, so the dialog manager's default handling applies to each.
  return 0;
}
