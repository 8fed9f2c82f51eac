#include "app/texts/run_texts.h"

#include <cwchar>

#include "res/resource.h"
#include "text/text.h"

namespace {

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

int SentPercent(uint64_t sent, uint64_t size) {
  if (size == 0) return 0;
  if (sent >= size) return 100;
  return static_cast<int>(sent * 100 / size);
}

std::wstring SentText(uint64_t sent, uint32_t size, bool atLeast) {
  const std::wstring bytes[] = {GroupedNumber(sent), GroupedNumber(size)};
  const int percent = SentPercent(sent, size);
  if (atLeast) return FormatText(LoadText(IDS_LASTRUN_SENT_AT_LEAST), bytes, 2, &percent, 1);
  // Bytes went out, fewer than one in a hundred: "0 %" would read as nothing sent.
  if (sent > 0 && percent == 0) return FormatText(LoadText(IDS_WAYBACK_SENT_UNDER_ONE), bytes, 2, nullptr, 0);
  return FormatText(LoadText(IDS_WAYBACK_SENT), bytes, 2, &percent, 1);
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

std::wstring FlashModeStepsText() { return LoadText(IDS_FLASH_MODE_STEPS); }

std::wstring StepsText(UINT stepsId) {
  const std::wstring parts[] = {FlashModeStepsText(), LoadText(IDS_WAYBACK_ASK)};
  return FormatText(LoadText(stepsId), parts, 2, nullptr, 0);
}

UINT HeadlineId(const RunRecord& run) {
  const bool failed = run.outcome == RunRecord::Outcome::Failed;
  // The packet goes out only after the device reported the image stored.
  if (run.stage.Stored() || (failed && run.failure == FlashFailure::Kind::CommandPacketLost))
    return IDS_WAYBACK_HEAD_STORED;
  if (failed && run.failure == FlashFailure::Kind::DeviceFailed)
    return run.stage.kind == DeviceStage::Kind::Format ? IDS_WAYBACK_HEAD_ERASE_FAILED : IDS_WAYBACK_HEAD_WRITE_FAILED;
  const bool wholeSent = run.imageSize > 0 && run.bytesSent >= run.imageSize;
  return wholeSent || run.stage.kind != DeviceStage::Kind::None ? IDS_WAYBACK_HEAD_AFTER_TRANSFER
                                                                : IDS_WAYBACK_HEAD_TRANSFER;
}

// Meaning first, for a user who fears for the handheld: what happened, what it may
// hold, that it can be flashed again, what to do. The figures follow for whoever helps.
std::wstring RunText(const RunRecord& run, RunMoment moment, const std::wstring& logPath) {
  const wchar_t nl[] = L"\r\n";
  const wchar_t paragraph[] = L"\r\n\r\n";
  const bool later = moment == RunMoment::AtNextStart;
  // The image is in place and only the restart is left: no rescue is needed.
  const bool stored = HeadlineId(run) == IDS_WAYBACK_HEAD_STORED;
  std::wstring text = later ? OpeningText(run) : LoadText(HeadlineId(run));
  // A log that lives only in memory is lost with this window: said before all else.
  if (!later && logPath.empty()) text += nl + LoadText(IDS_WAYBACK_LOG_MEMORY);
  // The stored case's headline already says what the handheld holds.
  if (later || !stored) {
    text += paragraph + LoadText(HoldsTextId(HoldsOf(run)));
    if (!stored) text += L" " + LoadText(IDS_WAYBACK_CAN_REFLASH);
  }
  const UINT steps = later ? (stored ? IDS_LASTRUN_STEPS_STORED : IDS_LASTRUN_STEPS)
                           : (stored ? IDS_WAYBACK_STEPS_STORED : IDS_WAYBACK_STEPS);
  text += paragraph + StepsText(steps);
  // Only this window's closing ends the program; the next start finds the log.
  if (!later) text += nl + LoadText(logPath.empty() ? IDS_WAYBACK_CLOSING_NO_LOG : IDS_WAYBACK_CLOSING);

  text += paragraph + LoadText(IDS_WAYBACK_DETAILS);
  text += nl +
          FormatTextString(run.image == ImageKind::Boot ? IDS_WAYBACK_IMAGE_BOOT : IDS_WAYBACK_IMAGE_OS, run.imageName);
  // A killed run's record has the bytes only as the transfer's last progress: at least.
  text += nl + (run.imageSize == 0 ? LoadText(IDS_LASTRUN_SENT_UNKNOWN)
                                   : SentText(run.bytesSent, run.imageSize, !run.bytesExact));
  // A run that simply ended may have missed a report that came after its last record.
  const bool stageUnknown = later && !run.closed && run.stage.kind == DeviceStage::Kind::None;
  text += nl + (stageUnknown ? LoadText(IDS_LASTRUN_STAGE_NONE) : StageText(run.stage));
  if (!later && run.outcome == RunRecord::Outcome::Failed && run.failure == FlashFailure::Kind::DeviceFailed)
    text += nl + FormatTextString(IDS_WAYBACK_DEVICE_TEXT, DeviceTextShown(run.deviceText));
  // The status line just showed the transfer on the whole update's scale.
  if (!later && run.imageSize > 0) text += nl + FormatText(LoadText(IDS_WAYBACK_SENT_SCALE), nullptr, 0, nullptr, 0);
  if (!logPath.empty()) text += nl + FormatTextString(IDS_WAYBACK_LOG, logPath);
  return text;
}

std::wstring InterruptedRunsText(const std::vector<FoundFlashRun>& runs) {
  if (runs.size() == 1) return RunText(runs[0].record, RunMoment::AtNextStart, runs[0].logPath);
  std::wstring text;
  for (const FoundFlashRun& run : runs) {
    if (!text.empty()) text += L"\r\n\r\n";
    text += FormatTextString(IDS_LASTRUN_DEVICE, WidenAscii(run.record.devicePath)) + L"\r\n" +
            RunText(run.record, RunMoment::AtNextStart, run.logPath);
  }
  return text;
}
