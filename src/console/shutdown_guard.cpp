#include "console/shutdown_guard.h"

namespace {

const wchar_t kClassName[] = L"r47flash.com shutdown guard";
constexpr DWORD kReadyWaitMs = 5000;
constexpr DWORD kEndWaitMs = 5000;

using ReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);

}  // namespace

struct ShutdownGuard::Shared {
  explicit Shared(std::wstring text) : reason(std::move(text)) {}
  const std::wstring reason;
  UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

ShutdownGuard::ShutdownGuard(std::wstring reason) : shared_(std::make_shared<Shared>(std::move(reason))) {
  if (!shared_->ready.valid()) return;
  // The thread holds a share of its own, freed when it ends.
  auto* share = new std::shared_ptr<Shared>(shared_);
  thread_.reset(CreateThread(nullptr, 0, ThreadMain, share, 0, &threadId_));
  if (!thread_.valid()) {
    delete share;
    return;
  }
  WaitForSingleObject(shared_->ready.get(), kReadyWaitMs);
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
  const std::unique_ptr<std::shared_ptr<Shared>> share(static_cast<std::shared_ptr<Shared>*>(parameter));
  const Shared& shared = **share;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  // A top-level window that is never shown: only top-level windows are asked.
  HWND window = CreateWindowExW(0, kClassName, L"r47flash", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  if (window) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto create = user32 ? reinterpret_cast<ReasonCreate>(
                               reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate")))
                         : nullptr;
    if (create) create(window, shared.reason.c_str());
  }
  // A thread message queue exists once the window does; the destructor's quit finds it.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(shared.ready.get());
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (window) DestroyWindow(window);
  return 0;
}
