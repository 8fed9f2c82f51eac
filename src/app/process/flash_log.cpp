#include "app/process/flash_log.h"

#include "run/kept_logs.h"
#include "util/system_text.h"

namespace {

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The time the log's name carries; before OpenFlashLog, the program's first look.
SYSTEMTIME& LogStart() {
  static SYSTEMTIME started = [] {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
  }();
  return started;
}

}  // namespace

RunLog& TheRunLog() {
  static RunLog* log = new RunLog;  // lives to the end: threads may log late
  return *log;
}

bool OpenFlashLog(const std::wstring& folder, size_t keep) {
  GetLocalTime(&LogStart());
  return TheRunLog().Open(folder, LogFileName(LogStart(), GetCurrentProcessId()), keep);
}

void CloseFlashLog() { TheRunLog().Close(); }
std::wstring FlashLogPath() { return TheRunLog().Path(); }
std::wstring FlashLogText() { return TheRunLog().Text(); }
SYSTEMTIME FlashLogStart() { return LogStart(); }

std::wstring FlashLogFolder() {
  const std::wstring folder = TheRunLog().Folder();
  return folder.empty() ? DefaultLogFolder() : folder;
}

void LogLine(const std::wstring& text) { TheRunLog().Line(text); }
void LogRecordLine(const std::wstring& text) { TheRunLog().UrgentLine(text); }

void LogStatus(const std::wstring& text) { LogLine(L"status: " + Quoted(text)); }

void LogBox(const std::wstring& caption, const std::wstring& text) {
  LogLine(L"message box [" + caption + L"]: " + Quoted(text));
}

void LogCaption(const std::wstring& text) { LogLine(L"caption: " + Quoted(text)); }

void LogImageRefused(const RefusedImage& refused) {
  std::wstring line = std::wstring(L"image ") + (refused.name ? refused.name : L"") + L" refused at start: ";
  switch (refused.reason) {
    case ImageRefusal::TooShort:
      line += L"too short for the header, " + std::to_wstring(refused.size) + L" bytes";
      break;
    case ImageRefusal::Damaged:
      line += L"damaged header";
      break;
    case ImageRefusal::TooLarge:
      line += L"too large, " + std::to_wstring(refused.size) + L" bytes";
      break;
    case ImageRefusal::Unreadable:
      line += L"unreadable";
      break;
    case ImageRefusal::Locked:
      line += L"held by another program";
      break;
    case ImageRefusal::None:
      return;
  }
  if (refused.systemError) line += L", system error " + SystemErrorText(refused.systemError);
  LogLine(line);
}
