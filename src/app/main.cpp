// r47flash: writes a new ROM image into the handheld over USB in its flash mode.
#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "app/dialogs/earlier_run.h"
#include "app/dialogs/log_window.h"
#include "app/process/flash_log.h"
#include "app/process/one_copy.h"
#include "app/update/update.h"
#include "app/window/main_window.h"
#include "app/window/message_loop.h"
#include "app/window/window_state.h"
#include "res/resource.h"
#include "text/text.h"
#include "util/paths.h"
#include "util/windows_compat.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // System libraries come from System32 only, never from the program's folder.
  RestrictDllSearch();
  // A copy that is already running is brought to the front instead.
  if (!ClaimOnlyCopy()) return 0;
  SetAppInstance(instance);
  // What earlier runs left is read before this run's log prunes the folder.
  EarlierRun earlier;
  ReadEarlierRun(&earlier);
  // A log that cannot be made costs the flash nothing: it stays in memory then.
  OpenFlashLog(DefaultLogFolder());
  TheUpdateRun().Start(ProgramVersion(), {});

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // A modeless main dialog and one loop that gives every dialog of the program its
  // keys; the window ends by going (see EndProgram), which posts the quit message.
  MainWindowState state;
  state.programDirectory = ModuleDirectory();
  state.earlier = std::move(earlier);
  LogEarlierRun(state.earlier);
  HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc,
                                   reinterpret_cast<LPARAM>(&state));
  if (window) {
    ShowWindow(window, SW_SHOW);
    RunMessageLoop();
  }
  WaitForPreflightEnd(state);
  TheUpdateRun().End();
  ReleaseOnlyCopy();
  return 0;
}
