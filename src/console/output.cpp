#include "console/output.h"

#include <deque>

#include "util/handle.h"

namespace {

// How long the end waits for a reader that does not read.
constexpr DWORD kDrainWaitMs = 10000;

struct Pending {
  DWORD stream = STD_OUTPUT_HANDLE;
  std::wstring text;
  bool utf8 = false;
};

void WriteNow(const Pending& p) {
  HANDLE out = GetStdHandle(p.stream);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  const std::wstring line = p.text + L"\r\n";
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows the characters themselves, whatever its code page.
    const wchar_t* at = line.data();
    size_t left = line.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(left < 4096 ? left : 4096);
      if (!WriteConsoleW(out, at, chunk, &written, nullptr) || written == 0) return;
      at += written;
      left -= written;
    }
    return;
  }
  UINT codePage = CP_UTF8;
  if (!p.utf8) {
    codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = CP_OEMCP;
  }
  const std::string bytes = Encode(line, codePage);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() - done < 65536 ? bytes.size() - done : 65536);
    // A reader that went away (a closed pipe) costs the run nothing.
    if (!WriteFile(out, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

struct ConsoleOutput::State {
  CriticalSection lock;
  std::deque<Pending> queue;
  UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle drained{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  bool ending = false;     // the owner is done: the thread ends once the queue is empty
  bool abandoned = false;  // the owner stopped waiting: the thread frees the state
};

namespace {

DWORD WINAPI Writer(void* parameter) {
  auto* s = static_cast<ConsoleOutput::State*>(parameter);
  for (;;) {
    WaitForSingleObject(s->wake.get(), INFINITE);
    for (;;) {
      Pending next;
      {
        CriticalSectionLock lock(s->lock);
        if (s->queue.empty()) {
          SetEvent(s->drained.get());
          break;
        }
        next = std::move(s->queue.front());
        s->queue.pop_front();
      }
      WriteNow(next);
    }
    bool end = false, free = false;
    {
      CriticalSectionLock lock(s->lock);
      end = s->ending && s->queue.empty();
      free = s->abandoned;
    }
    if (end) {
      if (free) delete s;
      return 0;
    }
  }
}

}  // namespace

std::string Encode(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), length, &out[0], size, nullptr, nullptr);
  return out;
}

ConsoleOutput::ConsoleOutput(bool json) : json_(json), state_(new State) {
  if (state_->wake.valid() && state_->drained.valid())
    thread_.reset(CreateThread(nullptr, 0, Writer, state_, 0, nullptr));
  if (!thread_.valid()) {
    // No thread: lines are written at once by whoever writes them.
    delete state_;
    state_ = nullptr;
  }
}

ConsoleOutput::~ConsoleOutput() {
  if (!state_) return;
  {
    CriticalSectionLock lock(state_->lock);
    state_->ending = true;
  }
  SetEvent(state_->wake.get());
  if (WaitForSingleObject(thread_.get(), kDrainWaitMs) == WAIT_OBJECT_0) {
    delete state_;
    return;
  }
  // Still writing to a reader that does not read: the thread frees the state when it
  // is done, or the process ends under it.
  CriticalSectionLock lock(state_->lock);
  state_->abandoned = true;
}

void ConsoleOutput::Line(const std::wstring& text) {
  if (!json_) Queue(STD_OUTPUT_HANDLE, text, false);
}

void ConsoleOutput::ErrorLine(const std::wstring& text) {
  if (!json_) Queue(STD_ERROR_HANDLE, text, false);
}

void ConsoleOutput::Object(const std::wstring& json) {
  if (json_) Queue(STD_OUTPUT_HANDLE, json, true);
}

void ConsoleOutput::Queue(DWORD stream, const std::wstring& text, bool utf8) {
  if (!state_) {
    WriteNow({stream, text, utf8});
    return;
  }
  {
    CriticalSectionLock lock(state_->lock);
    state_->queue.push_back({stream, text, utf8});
    ResetEvent(state_->drained.get());
  }
  SetEvent(state_->wake.get());
}
