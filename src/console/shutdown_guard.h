// While the console tool writes, Windows must not shut down or log off: a flash cut
// off half-way can leave a handheld without a working ROM. A console program gets no
// say in that on its own; a hidden window of its own, on a thread of its own, answers
// the system's question as the window program does (and names the reason from
// Vista on).
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "util/handle.h"

class ShutdownGuard {
 public:
  explicit ShutdownGuard(std::wstring reason);
  // Ends the window's thread, waiting a bounded time: a thread that does not end in
  // time keeps what it uses, and the process's end takes it.
  ~ShutdownGuard();
  ShutdownGuard(const ShutdownGuard&) = delete;
  ShutdownGuard& operator=(const ShutdownGuard&) = delete;

  struct Shared;  // what the thread uses: its own share

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  std::shared_ptr<Shared> shared_;
  UniqueHandle thread_{nullptr};
  DWORD threadId_ = 0;
};
