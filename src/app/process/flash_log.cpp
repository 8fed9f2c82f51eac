/*
 * Passes the window program's log calls to the one process-wide UpdateRun and shapes each line
 * about what the window showed: a prefix naming its kind, then the text in double quotes. Every
 * function reaches the run through TheUpdateRun, so none of them needs another to be called first.
 */
#include "app/process/flash_log.h"

#include "util/system_text.h"

namespace {

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

UpdateRun& TheUpdateRun() {
  // Built on the first call; the pointer is never deleted, so no destructor runs at exit.
  static UpdateRun* run = new UpdateRun;  // lives to the end: threads may log late
  return *run;
}

bool OpenFlashLog(const std::wstring& folder, size_t keep) { return TheUpdateRun().OpenLog(folder, 0, keep); }

std::wstring FlashLogPath() { return TheUpdateRun().Log().Path(); }
std::wstring FlashLogText() { return TheUpdateRun().Log().Text(); }
SYSTEMTIME FlashLogStart() { return TheUpdateRun().Started(); }

std::wstring FlashLogFolder() {
  const std::wstring folder = TheUpdateRun().Log().Folder();
  // An empty folder from the log (none opened yet) falls back to the default folder.
  return folder.empty() ? DefaultLogFolder() : folder;
}

void LogLine(const std::wstring& text) { TheUpdateRun().Log().Line(text); }

void LogStatus(const std::wstring& text) { LogLine(L"status: " + Quoted(text)); }

void LogBox(const std::wstring& caption, const std::wstring& text) {
  LogLine(L"message box [" + caption + L"]: " + Quoted(text));
}

void LogCaption(const std::wstring& text) { LogLine(L"caption: " + Quoted(text)); }

void LogImageRefused(const RefusedImage& refused) {
  // A null name logs as an empty one; e.g. a 12-byte TooShort file logs "image X refused at start:
  // too short for the header, 12 bytes".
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
    // None means nothing was refused, so no line is written at all.
    case ImageRefusal::None:
      return;
  }
  if (refused.systemError) line += L", system error " + SystemErrorText(refused.systemError);
  LogLine(line);
}
