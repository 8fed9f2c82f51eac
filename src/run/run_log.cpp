#include "run/run_log.h"

#include <shlobj.h>

#include <deque>

#include "run/kept_logs.h"
#include "run/log_lines.h"
#include "util/handle.h"

namespace {

// How long closing waits for the disk to take the last lines.
constexpr DWORD kCloseWaitMs = 3000;
// The writer takes what has queued up this often. Waking it for every line would cost
// the worker a system call and a thread switch per line, during the transfer too.
constexpr DWORD kWriteIntervalMs = 200;
// The memory copy is for the log window; a run that somehow logs more keeps its start.
constexpr size_t kMemoryLimitChars = 4u << 20;
// Continuation lines of a multi-line text line up under the text.
const wchar_t kContinuation[] = L"\r\n                         ";

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring WithContinuations(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\r') continue;
    if (c == L'\n')
      out += kContinuation;
    else
      out += c;
  }
  return out;
}

}  // namespace

struct RunLog::State {
  State() { GetLocalTime(&started); }
  CriticalSection lock;
  std::deque<std::string> queue;  // lines for the file, UTF-8, waiting for the writer
  bool flush = false;             // an urgent line waits: flush it to the disk
  std::wstring memory;            // every line of the run
  std::wstring path;
  HANDLE file = INVALID_HANDLE_VALUE;  // owned by the writer thread while it runs
  HANDLE wake = nullptr;               // set for an urgent line and when the log closes
  HANDLE writer = nullptr;             // set and cleared under the lock by the owner
  bool closing = false;
  std::wstring folder;  // where this run logs, also when no file could be made there
  SYSTEMTIME started{};
};

namespace {

DWORD WINAPI WriterThread(void* parameter) {
  auto& s = *static_cast<RunLog::State*>(parameter);
  for (;;) {
    WaitForSingleObject(s.wake, kWriteIntervalMs);
    std::deque<std::string> lines;
    bool closing, flush;
    {
      CriticalSectionLock lock(s.lock);
      lines.swap(s.queue);
      closing = s.closing;
      flush = s.flush;
      s.flush = false;
    }
    std::string block;
    for (const std::string& line : lines) block += line;
    DWORD written = 0;
    if (!block.empty() && s.file != INVALID_HANDLE_VALUE &&
        !WriteFile(s.file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) {
      // A full or vanished disk: the rest of the run is kept in memory only.
      CloseHandle(s.file);
      s.file = INVALID_HANDLE_VALUE;
    }
    // A record must outlast a power cut too, not only a killed program.
    if (flush && s.file != INVALID_HANDLE_VALUE) FlushFileBuffers(s.file);
    if (closing) return 0;
  }
}

}  // namespace

std::wstring DefaultLogFolder() {
  wchar_t base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)) ||
      !base[0]) {
    return std::wstring();
  }
  return std::wstring(base) + L"\\r47flash\\Protokolle";
}

RunLog::RunLog() : state_(new State) {}

RunLog::~RunLog() {
  Close();
  bool writing;
  {
    CriticalSectionLock lock(state_->lock);
    writing = state_->writer != nullptr;
  }
  // A writer that hangs on the disk still uses the state: leave it to the writer.
  if (!writing) delete state_;
}

bool RunLog::Open(const std::wstring& folder, const std::wstring& fileName, size_t keep) {
  State& s = *state_;
  if (folder.empty()) return false;
  {
    CriticalSectionLock lock(s.lock);
    if (s.writer) return false;
    s.folder = folder;
    s.path.clear();
  }
  // Each level in turn: CreateDirectoryW makes only the last one.
  for (size_t at = folder.find(L'\\', 3);; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
  std::wstring path = folder + L"\\" + fileName;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A byte order mark, so that Notepad reads the umlauts as UTF-8.
  DWORD written = 0;
  WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr);

  PruneLogFiles(folder, keep);

  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!wake) {
    CloseHandle(file);
    return false;
  }
  CriticalSectionLock lock(s.lock);
  s.file = file;
  s.wake = wake;
  s.path = path;
  s.closing = false;
  // What was logged before the file existed goes in first.
  if (!s.memory.empty()) s.queue.push_front(Utf8(s.memory));
  // Made under the lock: another thread's line sees the writer and its file together.
  s.writer = CreateThread(nullptr, 0, WriterThread, &s, 0, nullptr);
  if (!s.writer) {
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    CloseHandle(s.wake);
    s.wake = nullptr;
    s.path.clear();
    s.queue.clear();
    return false;
  }
  return true;
}

void RunLog::Close() {
  State& s = *state_;
  HANDLE writer;
  {
    CriticalSectionLock lock(s.lock);
    if (!s.writer || s.closing) return;
    writer = s.writer;
    s.closing = true;
    SetEvent(s.wake);
  }
  // The disk hangs: the writer is left to it rather than the program, with the state
  // and the file it uses (see the destructor). Later lines are kept in memory only.
  if (WaitForSingleObject(writer, kCloseWaitMs) != WAIT_OBJECT_0) return;
  CriticalSectionLock lock(s.lock);
  CloseHandle(s.writer);
  s.writer = nullptr;
  if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
  s.file = INVALID_HANDLE_VALUE;
  CloseHandle(s.wake);
  s.wake = nullptr;
  s.queue.clear();
}

void RunLog::Line(const std::wstring& text) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::wstring line = LogStamp(t) + WithContinuations(text) + L"\r\n";
  std::string bytes = Utf8(line);
  State& s = *state_;
  CriticalSectionLock lock(s.lock);
  if (s.memory.size() + line.size() <= kMemoryLimitChars) s.memory += line;
  if (s.writer && !s.closing) s.queue.push_back(std::move(bytes));
}

void RunLog::UrgentLine(const std::wstring& text) {
  Line(text);
  State& s = *state_;
  CriticalSectionLock lock(s.lock);
  if (!s.writer || s.closing) return;
  s.flush = true;
  SetEvent(s.wake);
}

std::wstring RunLog::Path() const {
  CriticalSectionLock lock(state_->lock);
  return state_->path;
}

std::wstring RunLog::Text() const {
  CriticalSectionLock lock(state_->lock);
  return state_->memory;
}

std::wstring RunLog::Folder() const {
  CriticalSectionLock lock(state_->lock);
  return state_->folder;
}

SYSTEMTIME RunLog::Started() const {
  CriticalSectionLock lock(state_->lock);
  return state_->started;
}
