/*
 * Test support that starts the program under test as a process of its own, waits for its main
 * window by its title, and reads or drives its controls with messages that each give up after a
 * bound. ProgramRun::Start comes first; BoxWatcher and WindowLog then take its process id (and the
 * main window) and look at its windows from a Poller thread until destroyed. BoxWatcher records
 * and answers every message box and way-back window; WindowLog keeps each change of status text,
 * progress and enabled controls. The rest saves screenshots as PNG and reads the tool's logs from
 * the local application data folder.
 */
#include "program_driver.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "png.h"
#include "res/resource.h"

namespace testing_support {

namespace {

// Only catches a program that never shows its window.
const DWORD kWindowWaitMs = HangBound(20000);
// Each message to the other process gives up after 5 s; a hung program then yields zero or empty
// results instead of blocking the test.
constexpr UINT kReplyTimeoutMs = 5000;
const wchar_t kMainTitle[] = L"Quon r47 Flash Tool";

// Keeps the trailing slash; a path without one gives an empty directory.
std::wstring DirectoryOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Names longer than 63 characters are cut, which is enough for "#32770" and "Static", the names
// compared here.
std::wstring ClassOf(HWND hwnd) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  return cls;
}

DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// Handed through EnumWindows' LPARAM, so the plain callback can reach the filter and the result.
struct TopLevelSearch {
  DWORD processId;
  std::function<bool(HWND)> match;
  std::vector<HWND> found;
};

// A named callback: on 32-bit Windows it must use the stdcall convention.
BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<TopLevelSearch*>(param);
  // Keeps only the visible windows of the one process that match, and returns TRUE so that
  // enumeration goes on through every window.
  if (ProcessOf(hwnd) == s->processId && IsWindowVisible(hwnd) && s->match(hwnd)) s->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD processId, std::function<bool(HWND)> match) {
  TopLevelSearch search{processId, std::move(match), {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool HasBitmapChild(HWND dialog) {
  bool found = false;
  // Walks the direct children only and stops at the first static control whose style type is
  // SS_BITMAP.
  for (HWND child = GetWindow(dialog, GW_CHILD); child && !found; child = GetWindow(child, GW_HWNDNEXT)) {
    found = ClassOf(child) == L"Static" && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP;
  }
  return found;
}

// A message box keeps its text in a static control with id 0xFFFF (Windows, newer
// Wine) or 100 (older Wine), its icon in 0x14 or 1088.
HWND BoxTextControl(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  return text ? text : GetDlgItem(box, 100);
}

HWND BoxIconControl(HWND box) {
  HWND icon = GetDlgItem(box, 0x14);
  return icon ? icon : GetDlgItem(box, 1088);
}

// What the screen shows inside the rectangle, as RGB rows, top row first.
std::vector<uint8_t> CaptureScreen(const RECT& area) {
  // An empty area, or a bitmap or copy that fails, gives an empty result; callers treat that as no
  // picture.
  const int width = area.right - area.left, height = area.bottom - area.top;
  std::vector<uint8_t> rgb;
  if (width <= 0 || height <= 0) return rgb;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    bool copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
    // GdiFlush makes sure the copy is finished before the pixels are read; the bitmap is
    // deselected before it is deleted.
    GdiFlush();
    SelectObject(memory, old);
    if (copied) {
      // Each row of a 24-bit DIB is padded to a multiple of 4 bytes: a width of 5 takes 15 bytes,
      // stored as 16.
      const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
      rgb.resize(static_cast<size_t>(width) * height * 3);
      const uint8_t* src = static_cast<const uint8_t*>(bits);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = src + y * stride + x * 3;  // blue, green, red
          uint8_t* q = &rgb[(static_cast<size_t>(y) * width + x) * 3];
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
        }
      }
    }
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return rgb;
}

// Icon handles belong to the process that loaded them, so a box of another process
// is told apart by what its icon control shows: the error icon is red, the
// information icon blue.
BoxRecord::Icon IconOf(HWND box) {
  HWND iconControl = BoxIconControl(box);
  if (!iconControl || !IsWindowVisible(iconControl)) return BoxRecord::None;
  DWORD_PTR icon = 0;
  // If the control does not answer in time, icon stays 0 and the box counts as having no icon.
  SendMessageTimeoutW(iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &icon);
  if (!icon) return BoxRecord::None;
  DWORD owner = 0;
  GetWindowThreadProcessId(box, &owner);
  if (owner == GetCurrentProcessId()) {
    // In this process the system's shared icons have the same handles.
    if (reinterpret_cast<HICON>(icon) == LoadIconW(nullptr, MAKEINTRESOURCEW(32513))) return BoxRecord::Error;
    if (reinterpret_cast<HICON>(icon) == LoadIconW(nullptr, MAKEINTRESOURCEW(32516))) return BoxRecord::Information;
    return BoxRecord::Other;
  }
  // The box may not have painted yet, and it may still be laying out its controls: look
  // again for a while (a loaded machine may take seconds), reading the place anew.
  for (int attempt = 0; attempt < 200; ++attempt) {
    RECT r{};
    GetWindowRect(iconControl, &r);
    int red = 0, blue = 0;
    std::vector<uint8_t> rgb = CaptureScreen(r);
    // A pixel counts as red when red is above 150 and green and blue are both below 110, and as
    // blue when blue is above 150 and red is below 110.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      int R = rgb[i], G = rgb[i + 1], B = rgb[i + 2];
      if (R > 150 && G < 110 && B < 110) ++red;
      if (B > 150 && R < 110) ++blue;
    }
    // A colour wins only with more than 40 pixels and more than the other one.
    if (red > 40 && red > blue) return BoxRecord::Error;
    if (blue > 40 && blue > red) return BoxRecord::Information;
    // Once in a while under load the box did not show its icon for the whole look:
    // ask it, without waiting for it, to come to the top of its display and paint
    // again. What counts is still only what the screen shows.
    if (attempt % 40 == 39) {
      SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
      RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
    Sleep(25);
  }
  // Neither colour won in any look: the box counts as having some other icon.
  return BoxRecord::Other;
}

}  // namespace

std::vector<uint8_t> CaptureScreenArea(const RECT& area) { return CaptureScreen(area); }

std::wstring ThisProgramDirectory() {
  wchar_t path[MAX_PATH * 4] = {};
  // The module path of this test program, cut to its folder with the slash kept.
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return DirectoryOf(path);
}

// For example (1, 3, 0) gives "[Version]\r\nEbootHigh=1\r\nEbootLow=3\r\nMustUpdateEboot=0\r\n".
std::string VersionFileText(int bootHigh, int bootLow, long mustUpdateBoot) {
  return "[Version]\r\nEbootHigh=" + std::to_string(bootHigh) + "\r\nEbootLow=" + std::to_string(bootLow) +
         "\r\nMustUpdateEboot=" + std::to_string(mustUpdateBoot) + "\r\n";
}

std::wstring ProgramsUnderTestDirectory() {
  wchar_t named[MAX_PATH * 4] = {};
  const DWORD length = GetEnvironmentVariableW(L"R47_PROGRAM_DIR", named, MAX_PATH * 4);
  // An unset or empty variable returns 0, and one too long for the buffer returns its needed size;
  // both fall back to this program's own folder.
  if (length == 0 || length >= MAX_PATH * 4) return ThisProgramDirectory();
  std::wstring dir = named;
  // Adds a backslash unless one is there, so file names can be appended directly.
  if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir;
}

// A deep folder of at least minChars characters is made when minChars is non-zero; otherwise the
// folder itself is used.
ProgramFolder::ProgramFolder(const std::wstring& nameHint, size_t minChars)
    : dir_(nameHint), path_(minChars ? dir_.MakeDeepFolder(minChars) : dir_.Path()) {
  const std::wstring from = ProgramsUnderTestDirectory();
  // FALSE lets each copy replace a file of the same name that is already there.
  CopyFileW((from + L"r47flash.exe").c_str(), LongPath(Exe()).c_str(), FALSE);
  // The console tool lies beside the window, as in the release.
  CopyFileW((from + L"r47flash.com").c_str(), LongPath(Console()).c_str(), FALSE);
  CopyFileW((from + L"readme.txt").c_str(), LongPath(File(L"readme.txt")).c_str(), FALSE);
}

void ProgramFolder::Write(const std::wstring& name, const std::vector<uint8_t>& bytes) const {
  WriteFileBytes(File(name), bytes);
}

std::wstring WindowTextOf(HWND hwnd) {
  // As long as the text is: the window after a failure holds a few thousand characters.
  DWORD_PTR length = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &length);
  // The buffer is the reported length plus 64, at least 2048 characters, so a text that grows a
  // little between the two messages still fits; a length request that times out leaves 2048.
  std::vector<wchar_t> buf(std::max<size_t>(static_cast<size_t>(length) + 64, 2048), L'\0');
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                      kReplyTimeoutMs, &ignored);
  // Forced to zero so that a text cut at the buffer's end is still terminated.
  buf.back() = L'\0';
  return buf.data();
}

std::unique_ptr<ProgramRun> ProgramRun::Start(const std::wstring& exe, const std::wstring& workingDirectory,
                                              std::wstring* error) {
  std::unique_ptr<ProgramRun> run(new ProgramRun());
  // The executable path in quotes as the whole command line; CreateProcessW may write into it,
  // hence the writable buffer.
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &run->process_)) {
    if (error) *error = L"CreateProcess failed with error " + std::to_wstring(GetLastError());
    return nullptr;
  }
  run->processId_ = run->process_.dwProcessId;
  WaitForInputIdle(run->process_.hProcess, kWindowWaitMs);
  const DWORD pid = run->processId_;
  // Polls until a visible top-level window of the process has exactly the main title, or the
  // process has exited.
  WaitUntil(
      [&] {
        auto found = TopLevelWindows(pid, [](HWND hwnd) { return WindowTextOf(hwnd) == kMainTitle; });
        if (!found.empty()) run->window_ = found.front();
        return run->window_ != nullptr || !run->Running();
      },
      kWindowWaitMs);
  if (!run->window_) {
    // Returning here destroys run, whose destructor ends the started process and closes its
    // handles.
    if (error) *error = L"no main window appeared";
    return nullptr;
  }
  return run;
}

ProgramRun::~ProgramRun() {
  // A run whose process was never created has no handle and nothing to end.
  if (!process_.hProcess) return;
  if (Running()) {
    // A process still running is ended with exit code 1, then waited for within the window bound.
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, kWindowWaitMs);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

std::wstring ProgramRun::Text(int id) const { return WindowTextOf(Item(id)); }

// Control 1003 is the progress bar; a missing control or a timeout reads as 0.
int ProgramRun::ProgressPos() const {
  DWORD_PTR pos = 0;
  SendMessageTimeoutW(Item(1003), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &pos);
  return static_cast<int>(pos);
}

bool ProgramRun::Checked(int id) const {
  DWORD_PTR state = 0;
  SendMessageTimeoutW(Item(id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &state);
  return state == BST_CHECKED;
}

// A missing or disabled control gives false. The click is posted, so this returns without waiting
// for the program to handle it.
bool ProgramRun::Click(int id) const {
  HWND control = Item(id);
  if (!control || !IsWindowEnabled(control)) return false;
  return PostMessageW(control, BM_CLICK, 0, 0) != FALSE;
}

// The condition is checked before the deadline each time, so one already true returns true even
// with a zero timeout; between checks it sleeps 20 ms.
bool ProgramRun::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

bool ProgramRun::WaitForText(int id, const std::wstring& text, DWORD timeoutMs) const {
  return WaitUntil([&] { return Text(id) == text; }, timeoutMs);
}

// A zero wait: only a process that has not yet signalled counts as running.
bool ProgramRun::Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

std::optional<DWORD> ProgramRun::WaitForExit(DWORD timeoutMs) const {
  // A timeout or a failed wait gives no code.
  if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

// Only dialog-class windows of the process with exactly this caption; the main window is never
// returned.
HWND ProgramRun::FindDialog(const std::wstring& title) const {
  auto found = TopLevelWindows(processId_, [&](HWND hwnd) {
    return hwnd != window_ && ClassOf(hwnd) == L"#32770" && WindowTextOf(hwnd) == title;
  });
  return found.empty() ? nullptr : found.front();
}

// Each WM_NULL returns only once the window's thread has taken it from its message loop, that is,
// once the thread is free again.
void ProgramRun::Settle() const {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &ignored);
  // Painting follows the last change; give the screen a moment to show it.
  Sleep(300);
  SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &ignored);
}

bool IsMessageBox(HWND hwnd) {
  // The program's own dialogs all carry a picture; a message box never does.
  return ClassOf(hwnd) == L"#32770" && BoxTextControl(hwnd) && !HasBitmapChild(hwnd);
}

bool IsWayBackWindow(HWND hwnd) { return ClassOf(hwnd) == L"#32770" && GetDlgItem(hwnd, IDC_WAYBACK_TEXT); }

namespace {

// A thread beside the test that repeats one round, with a pause after each, until it
// is destroyed: how the watchers below look at another program's windows.
class Poller {
 public:
  // The round runs first and the pause after it; stop_ is checked before each round, so
  // destruction waits at most for one round and one pause.
  Poller(std::function<void()> round, DWORD pauseMs)
      : thread_([this, round = std::move(round), pauseMs] {
          while (!stop_) {
            round();
            Sleep(pauseMs);
          }
        }) {}
  ~Poller() {
    stop_ = true;
    thread_.join();
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;  // after stop_: it reads stop_ from its first round
};

}  // namespace

// What the poller thread and the test share; the mutex guards boxes, wayBacks and answered, while
// the handlers run on the poller thread.
struct BoxWatcher::State {
  DWORD processId;
  Handler onBox, onWayBack;
  std::mutex mutex;
  std::vector<BoxRecord> boxes, wayBacks;
  // The windows already recorded, so each one is recorded and answered once while it stays open
  // even though it is seen again on later rounds.
  std::vector<HWND> answered;
  std::unique_ptr<Poller> poller;

  void Round() {
    {
      // Forget the boxes that have gone since the last round.
      std::lock_guard<std::mutex> lock(mutex);
      // Handles of windows that have gone are dropped, so a later window given the same handle is
      // not mistaken for an answered one.
      std::vector<HWND> still;
      for (HWND h : answered)
        if (IsWindow(h)) still.push_back(h);
      answered.swap(still);
    }
    for (HWND box : TopLevelWindows(processId, IsMessageBox)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        bool seen = false;
        for (HWND h : answered) seen = seen || h == box;
        if (seen) continue;
      }
      BoxRecord record;
      record.caption = WindowTextOf(box);
      record.text = WindowTextOf(BoxTextControl(box));
      // Seen while it is still being built: read it again on the next round.
      if (record.caption.empty() && record.text.empty()) continue;
      record.icon = IconOf(box);
      // The handler runs outside the lock and before the box is answered, so it can still look at
      // the open box.
      if (onBox) onBox(record, box);
      {
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(box);
        boxes.push_back(record);
      }
      // Every box of the program has a single OK button.
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    for (HWND window : TopLevelWindows(processId, IsWayBackWindow)) {
      if (Answered(window)) continue;
      BoxRecord record;
      record.caption = WindowTextOf(window);
      record.text = WindowTextOf(GetDlgItem(window, IDC_WAYBACK_TEXT));
      // A window without its text yet, or not yet visible, is read again on a later round.
      if (record.text.empty() || !IsWindowVisible(window)) continue;  // still being built
      if (onWayBack) onWayBack(record, window);
      {
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(window);
        wayBacks.push_back(record);
      }
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);  // Close
    }
  }

  bool Answered(HWND window) {
    std::lock_guard<std::mutex> lock(mutex);
    for (HWND h : answered)
      if (h == window) return true;
    return false;
  }
};

BoxWatcher::BoxWatcher(DWORD processId, Handler onBox, Handler onWayBack) : state_(std::make_shared<State>()) {
  state_->processId = processId;
  state_->onBox = std::move(onBox);
  state_->onWayBack = std::move(onWayBack);
  // The poller gets the raw state. The state owns the poller, and the destructor resets it first,
  // so the thread has stopped before the state can go.
  State* s = state_.get();
  // A round every 30 ms.
  state_->poller = std::make_unique<Poller>([s] { s->Round(); }, 30);
}

BoxWatcher::~BoxWatcher() { state_->poller.reset(); }

std::vector<BoxRecord> BoxWatcher::Boxes() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->boxes;
}

std::vector<BoxRecord> BoxWatcher::WayBacks() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->wayBacks;
}

bool BoxWatcher::WaitForBoxes(size_t count, DWORD timeoutMs) const {
  return PumpUntil([&] { return Boxes().size() >= count; }, timeoutMs);
}

// ---- What the window showed ----

struct WindowLog::State {
  DWORD processId;
  HWND window;
  std::vector<int> controls;
  mutable std::mutex mutex;
  std::vector<Change> changes;
  std::wstring lastStatus, lastEnabled;
  // Starts at -1 so that the first position read, even 0, is kept as a change; the empty
  // lastStatus means an empty first status is not kept.
  int lastPosition = -1;
  std::unique_ptr<Poller> poller;

  void Sample() {
    // Control 1004 holds the status text and 1003 is the progress bar.
    HWND status = GetDlgItem(window, 1004), progress = GetDlgItem(window, 1003);
    if (!status || !IsWindow(status)) return;
    std::wstring text = WindowTextOf(status);
    DWORD_PTR pos = 0;
    // A progress bar that does not answer gives no progress change for this sample.
    bool havePos = SendMessageTimeoutW(progress, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &pos) != 0;
    std::wstring enabled;
    for (int id : controls) {
      HWND control = GetDlgItem(window, id);
      // The enabled ids, in the order given, joined with spaces: with controls {1001, 1005} both
      // enabled this gives "1001 1005".
      if (control && IsWindowEnabled(control)) enabled += (enabled.empty() ? L"" : L" ") + std::to_wstring(id);
    }
    if (!IsWindow(status)) return;  // gone while we looked: what we read may be empty
    std::lock_guard<std::mutex> lock(mutex);
    if (text != lastStatus) {
      lastStatus = text;
      changes.push_back({Change::Status, text, 0});
    }
    if (havePos && static_cast<int>(pos) != lastPosition) {
      lastPosition = static_cast<int>(pos);
      changes.push_back({Change::Progress, L"", lastPosition});
    }
    if (enabled != lastEnabled) {
      lastEnabled = enabled;
      changes.push_back({Change::Enabled, enabled, 0});
    }
  }
};

WindowLog::WindowLog(DWORD processId, HWND mainWindow, std::vector<int> controls) : state_(std::make_shared<State>()) {
  state_->processId = processId;
  state_->window = mainWindow;
  state_->controls = std::move(controls);
  State* s = state_.get();
  // A sample every 5 ms, so short-lived states of the window are caught.
  state_->poller = std::make_unique<Poller>([s] { s->Sample(); }, 5);
}

WindowLog::~WindowLog() { state_->poller.reset(); }

std::vector<WindowLog::Change> WindowLog::Changes() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->changes;
}

std::vector<std::wstring> WindowLog::StatusTexts() const {
  std::vector<std::wstring> out;
  for (const Change& c : Changes())
    if (c.kind == Change::Status) out.push_back(c.text);
  return out;
}

std::vector<int> WindowLog::Positions() const {
  std::vector<int> out;
  for (const Change& c : Changes())
    if (c.kind == Change::Progress) out.push_back(c.position);
  return out;
}

std::vector<std::wstring> WindowLog::EnabledSets() const {
  std::vector<std::wstring> out;
  for (const Change& c : Changes())
    if (c.kind == Change::Enabled) out.push_back(c.text);
  return out;
}

// ---- Screenshots ----

std::wstring ScreenshotDirectory() {
  // Test and demo programs live in <build tree>/bin; the pictures go to <build tree>/screenshots.
  std::wstring dir = ThisProgramDirectory() + L"..\\screenshots\\";
  wchar_t full[MAX_PATH * 4] = {};
  // Resolves the ".." to a full path. CreateDirectoryW's failure when the folder already exists is
  // ignored.
  GetFullPathNameW(dir.c_str(), MAX_PATH * 4, full, nullptr);
  CreateDirectoryW(full, nullptr);
  return full;
}

std::wstring SaveScreenshot(const std::wstring& name, HWND window, const std::vector<HWND>& extra) {
  RECT area{};
  // The picture takes the union of the window's rectangle and those of the extra windows that can
  // be read; null entries are passed over.
  if (!GetWindowRect(window, &area)) return std::wstring();
  for (HWND other : extra) {
    RECT r{};
    if (other && GetWindowRect(other, &r)) UnionRect(&area, &area, &r);
  }
  const int width = area.right - area.left, height = area.bottom - area.top;
  // Programs of tests that run side by side sit centred on the same desktop: lift
  // this one (its boxes after it) above them for the moment of the picture.
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
  std::vector<HWND> raised = {window};
  for (HWND other : extra)
    if (other) raised.push_back(other);
  // The windows are raised in order, the main window first and its boxes after it, so the boxes
  // end up above it.
  for (HWND w : raised) SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, keep);
  for (HWND w : raised) {
    DWORD_PTR ignored = 0;
    // Lets each window's thread handle the queued change of position before the pause.
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &ignored);
  }
  Sleep(300);  // time to paint what came to light
  std::vector<uint8_t> rgb = CaptureScreen(area);
  // Every raised window loses its topmost place again, whether or not the capture worked.
  for (HWND w : raised) SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
  if (rgb.empty()) return std::wstring();

  const std::wstring path = ScreenshotDirectory() + name + L".png";
  const std::vector<uint8_t> png = EncodePng(rgb, width, height);
  // An earlier picture of the same name is replaced; a failed open, a failed write or a short
  // write gives an empty path.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  DWORD written = 0;
  BOOL ok = WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == png.size() ? path : std::wstring();
}

std::wstring ToolLogFolder() {
  wchar_t base[MAX_PATH] = {};
  // An empty result when the folder lookup fails; callers then do nothing.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) return L"";
  return std::wstring(base) + L"\\r47flash\\Protokolle\\";
}

void ClearToolLogFolder() {
  const std::wstring folder = ToolLogFolder();
  if (folder.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Deletes files only; subfolders and their contents stay.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring ToolLogOfRun(DWORD processId) {
  const std::wstring folder = ToolLogFolder();
  WIN32_FIND_DATAW found;
  // Only log names that end in "-" and this process id before ".log".
  HANDLE search = FindFirstFileW((folder + L"r47flash-*-" + std::to_wstring(processId) + L".log").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  std::wstring newest;
  do {
    // The greatest name by plain string comparison wins; no match gives an empty result.
    if (newest < found.cFileName) newest = found.cFileName;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return folder + newest;
}

std::vector<std::wstring> LogOfRun(DWORD processId) {
  const std::wstring path = ToolLogOfRun(processId);
  if (path.empty()) return {};
  std::ifstream in(Narrow(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The UTF-8 byte order mark is dropped before splitting into lines.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::vector<std::wstring> lines;
  std::istringstream split(bytes);
  for (std::string line; std::getline(split, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "YYYY-MM-DD hh:mm:ss.mmm  text"
    if (line.size() > 25 && line[4] == '-' && line[19] == '.') lines.push_back(Widen(line.substr(25)));
  }
  return lines;
}

std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& start) {
  std::vector<std::wstring> out;
  // A prefix test: rfind from position 0 matches only at the start, and an empty start keeps every
  // line.
  for (const auto& l : lines)
    if (l.rfind(start, 0) == 0) out.push_back(l);
  return out;
}

std::string Joined(const std::vector<std::wstring>& lines) {
  std::string out;
  // Each line ends in "\n", the last one included.
  for (const auto& l : lines) out += Narrow(l) + "\n";
  return out;
}

}  // namespace testing_support
