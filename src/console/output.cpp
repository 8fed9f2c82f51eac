#include "console/output.h"

#include "util/handle.h"

std::string Encode(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), length, &out[0], size, nullptr, nullptr);
  return out;
}

ConsoleOutput::ConsoleOutput(bool json) : json_(json) { InitializeCriticalSection(&lock_); }
ConsoleOutput::~ConsoleOutput() { DeleteCriticalSection(&lock_); }

void ConsoleOutput::Line(const std::wstring& text) {
  if (!json_) Write(STD_OUTPUT_HANDLE, text, false);
}

void ConsoleOutput::ErrorLine(const std::wstring& text) {
  if (!json_) Write(STD_ERROR_HANDLE, text, false);
}

void ConsoleOutput::Object(const std::wstring& json) {
  if (json_) Write(STD_OUTPUT_HANDLE, json, true);
}

void ConsoleOutput::Write(DWORD stream, const std::wstring& text, bool utf8) {
  CriticalSectionLock lock(lock_);
  HANDLE out = GetStdHandle(stream);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  const std::wstring line = text + L"\r\n";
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
  if (!utf8) {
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
