#include "app/texts/run_texts.h"

#include <cwchar>

#include "res/resource.h"
#include "text/text.h"

namespace {

constexpr uint64_t kBytesPerMegabyte = 1000000;
constexpr wchar_t kShownForControl = L'\u00B7';

// "Mindestens 0,1 von 0,3 MB übertragen (mindestens ...)": a killed run's record has
// the bytes only as the transfer's last progress: at least that many went out.
std::wstring AtLeastSentText(uint64_t sent, uint32_t size) {
  const std::wstring texts[] = {MegabytesText(sent, true), MegabytesText(size, false), BytesText(sent),
                                BytesText(size)};
  return FormatText(LoadText(IDS_LASTRUN_SENT_AT_LEAST), texts, 4, nullptr, 0);
}

std::wstring OpeningText(const RunRecord& run) {
  // The run as its log's name and the log window name it: by the program's start.
  const SYSTEMTIME& t = run.programStarted;
  wchar_t date[16], time[8];
  std::swprintf(date, 16, L"%02u.%02u.%04u", t.wDay, t.wMonth, t.wYear);
  std::swprintf(time, 8, L"%02u:%02u", t.wHour, t.wMinute);
  const std::wstring when[] = {date, time};
  const bool failed = run.closed && run.outcome == RunRecord::Outcome::Failed;
  return FormatText(LoadText(failed ? IDS_LASTRUN_FAILED : IDS_LASTRUN_KILLED), when, 2, nullptr, 0);
}

}  // namespace

bool ShowsWayBack(FlashFailure::Kind kind, Phase phase) {
  const bool afterPipeOpened = phase == Phase::Connecting || phase == Phase::Transfer || phase == Phase::Monitor;
  const bool deviceMayHoldPart = kind == FlashFailure::Kind::ConnectionBroken ||
                                 kind == FlashFailure::Kind::DeviceFailed ||
                                 kind == FlashFailure::Kind::CommandPacketLost;
  return afterPipeOpened && deviceMayHoldPart;
}

std::wstring MegabytesText(uint64_t bytes, bool down) {
  const uint64_t tenths = (bytes + (down ? 0 : kBytesPerMegabyte / 20)) / (kBytesPerMegabyte / 10);
  return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10);
}

std::wstring BytesText(uint64_t bytes) {
  std::wstring digits = std::to_wstring(bytes), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += L'.';
    out += digits[i];
  }
  return out;
}

std::wstring SentText(uint64_t sent, uint32_t size) {
  const std::wstring total = MegabytesText(size, false);
  // All of it: the same figure as the whole, however it rounds.
  const std::wstring part = sent >= size ? total : MegabytesText(sent, true);
  const std::wstring texts[] = {part, total, BytesText(sent), BytesText(size)};
  return FormatText(LoadText(IDS_WAYBACK_SENT), texts, 4, nullptr, 0);
}

UINT StageTextId(const DeviceStage& stage) {
  switch (stage.kind) {
    case DeviceStage::Kind::Format:
      return IDS_WAYBACK_STAGE_FORMAT;
    case DeviceStage::Kind::Write:
      return stage.finished ? IDS_WAYBACK_STAGE_STORED : IDS_WAYBACK_STAGE_WRITE;
    case DeviceStage::Kind::None:
      break;
  }
  return IDS_WAYBACK_STAGE_NONE;
}

std::wstring StageText(const DeviceStage& stage) { return FormatTextNumber(StageTextId(stage), stage.percent); }

UINT HoldsTextId(DeviceHolds holds) {
  switch (holds) {
    case DeviceHolds::Erasing:
      return IDS_WAYBACK_HOLDS_FORMAT;
    case DeviceHolds::Writing:
      return IDS_WAYBACK_HOLDS_WRITE;
    case DeviceHolds::Stored:
      return IDS_WAYBACK_HOLDS_STORED;
    case DeviceHolds::AllSent:
      return IDS_WAYBACK_HOLDS_SENT;
    case DeviceHolds::Unknown:
      return IDS_LASTRUN_HOLDS_UNKNOWN;
    case DeviceHolds::Unchanged:
      break;
  }
  return IDS_WAYBACK_HOLDS_PART;
}

std::wstring ReadableDeviceText(const std::string& bytes) {
  return DecodeBytesMarkingControls(bytes, CP_ACP, [](unsigned char) { return std::wstring(1, kShownForControl); });
}

std::wstring RunText(const RunRecord& run, RunMoment moment, const std::wstring& logPath) {
  const std::wstring nl = L"\r\n";
  const bool later = moment == RunMoment::AtNextStart;
  std::wstring text = later ? OpeningText(run) + nl + nl : std::wstring();
  text += FormatTextString(run.image == ImageKind::Boot ? IDS_WAYBACK_IMAGE_BOOT : IDS_WAYBACK_IMAGE_OS, run.imageName);
  if (run.imageSize == 0)
    text += nl + LoadText(IDS_LASTRUN_SENT_UNKNOWN);
  else if (run.bytesExact)
    text += nl + SentText(run.bytesSent, run.imageSize);
  else
    text += nl + AtLeastSentText(run.bytesSent, run.imageSize);
  text += nl + StageText(run.stage);
  if (!later && run.outcome == RunRecord::Outcome::Failed && run.failure == FlashFailure::Kind::DeviceFailed)
    text += nl + FormatTextString(IDS_WAYBACK_DEVICE_TEXT, ReadableDeviceText(run.deviceText));
  text += nl + nl + LoadText(HoldsTextId(HoldsOf(run)));
  const bool stored = run.stage.Stored();
  const UINT steps = later ? (stored ? IDS_LASTRUN_STEPS_STORED : IDS_LASTRUN_STEPS)
                           : (stored ? IDS_WAYBACK_STEPS_STORED : IDS_WAYBACK_STEPS);
  text += nl + nl + LoadText(steps);
  if (later)
    text += nl + nl + FormatTextString(IDS_LASTRUN_LOG, logPath);
  else
    text += nl + nl + (logPath.empty() ? LoadText(IDS_WAYBACK_LOG_MEMORY) : FormatTextString(IDS_WAYBACK_LOG, logPath));
  return text;
}
