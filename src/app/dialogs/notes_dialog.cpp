/*
 * Opens modeless Notes dialogs, any number at once, each showing a picture fitted to its window's
 * DPI; the procedure refits the picture when the DPI changes and destroys the dialog on close or
 * Escape.
 */
#include "app/dialogs/notes_dialog.h"

#include "app/window/pictures.h"
#include "res/resource.h"
#include "text/text.h"

void OpenNotesDialog(HWND window) {
  HWND notes = CreateDialogParamW(AppInstance(), MAKEINTRESOURCEW(IDD_NOTES), window, NotesDialogProc, 0);
  if (notes) ShowWindow(notes, SW_SHOW);
}

INT_PTR CALLBACK NotesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) FitPictureToDpi(dialog, IDB_NOTES, WindowDpi(dialog));
  if (message == kDpiChangedMessage) FitPictureToDpi(dialog, IDB_NOTES, HIWORD(wParam));
  // A static control's background colour comes from the brush returned here.
  if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<INT_PTR>(PictureFrameBrush(reinterpret_cast<HWND>(lParam)));
  if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) DestroyWindow(dialog);
  return 0;
}
