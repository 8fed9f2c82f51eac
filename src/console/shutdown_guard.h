// While the console tool writes, Windows must not shut down or log off: a flash cut
// off half-way can leave a handheld without a working ROM. A console program gets no
// say in that on its own; a hidden window of its own, on a thread of its own, answers
// the system's question as the window program does (and names the reason from
// Vista on).
#pragma once
#include <windows.h>

#include <string>

#include "util/handle.h"

class ShutdownGuard {
 public:
  explicit ShutdownGuard(std::wstring reason);
  ~ShutdownGuard();
  ShutdownGuard(const ShutdownGuard&) = delete;
  ShutdownGuard& operator=(const ShutdownGuard&) = delete;

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  std::wstring reason_;
  UniqueHandle ready_;
  UniqueHandle thread_{nullptr};
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};
