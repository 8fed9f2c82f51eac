/*
 * Checks that readme.txt exists in the program directory, then hands it to the shell to open,
 * using the short form of a path of MAX_PATH or more; a missing file or a path still too long
 * shows an error box.
 */
#include "app/dialogs/readme.h"

#include <shellapi.h>

#include <string>

#include "app/window/controls.h"
#include "res/resource.h"
#include "util/paths.h"

void ShowReadme(HWND window, const std::wstring& programDirectory) {
  std::wstring path = programDirectory + L"readme.txt";
  if (GetFileAttributesW(ExtendedPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    ShowError(window, LoadText(IDS_README_MISSING));
    return;
  }
  // The shell takes no path beyond MAX_PATH: hand it the short form of a deep path.
  if (path.size() >= MAX_PATH) {
    std::wstring extended = ExtendedPath(path);
    // Called without a buffer, it returns the size needed with the terminator, or 0 on failure,
    // which leaves shortPath empty.
    DWORD n = GetShortPathNameW(extended.c_str(), nullptr, 0);
    std::wstring shortPath(n, L'\0');
    if (n) shortPath.resize(GetShortPathNameW(extended.c_str(), &shortPath[0], n));
    // The prefix of the extended path can come back with the short form; the shell is given the
    // path without it.
    if (shortPath.compare(0, 4, L"\\\\?\\") == 0) shortPath.erase(0, 4);
    if (shortPath.empty() || shortPath.size() >= MAX_PATH) {
      ShowError(window, LoadText(IDS_README_MISSING));
      return;
    }
    path = shortPath;
  }
  ShellExecuteW(window, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
