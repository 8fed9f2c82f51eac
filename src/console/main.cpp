// r47flash.com: the console tool. Flashes one handheld or several at once without a
// window, says what happens in lines (or JSON) a script can read, and ends with an
// exit code per cause (exit_codes.h). The command prompt prefers it to r47flash.exe
// when "r47flash" is typed; Explorer starts the window.
#include <windows.h>

#include "console/program.h"
#include "text/text.h"
#include "util/windows_compat.h"

int main() {
  // System libraries come from System32 only, never from the program's folder.
  RestrictDllSearch();
  SetAppInstance(GetModuleHandleW(nullptr));
  return RunProgram(CommandLineArguments());
}
