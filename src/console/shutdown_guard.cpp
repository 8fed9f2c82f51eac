#include "console/shutdown_guard.h"

namespace {

const wchar_t kClassName[] = L"r47flash.com shutdown guard";
constexpr DWORD kReadyWaitMs = 5000;
constexpr DWORD kEndWaitMs = 5000;

using ReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);

}  // namespace

ShutdownGuard::ShutdownGuard(std::wstring reason)
    : reason_(std::move(reason)), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!ready_.valid()) return;
  thread_.reset(CreateThread(nullptr, 0, ThreadMain, this, 0, &threadId_));
  if (thread_.valid()) WaitForSingleObject(ready_.get(), kReadyWaitMs);
}

ShutdownGuard::~ShutdownGuard() {
  if (!thread_.valid()) return;
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  WaitForSingleObject(thread_.get(), kEndWaitMs);
}

LRESULT CALLBACK ShutdownGuard::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Refused for as long as the guard stands: it stands only while runs may write.
  if (message == WM_QUERYENDSESSION) return FALSE;
  return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI ShutdownGuard::ThreadMain(void* parameter) {
  auto* self = static_cast<ShutdownGuard*>(parameter);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  // A top-level window that is never shown: only top-level windows are asked.
  self->window_ = CreateWindowExW(0, kClassName, L"r47flash", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
  if (self->window_) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto create = user32 ? reinterpret_cast<ReasonCreate>(
                               reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate")))
                         : nullptr;
    if (create) create(self->window_, self->reason_.c_str());
  }
  // A thread message queue exists once the window does; the destructor's quit finds it.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(self->ready_.get());
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (self->window_) DestroyWindow(self->window_);
  return 0;
}
