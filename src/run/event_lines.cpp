/*
 * Wraps a flash's and a pre-flight's event sinks in decorators that write an English line for the
 * events worth logging and then forward every call, with the same arguments, to the wrapped sink.
 * The line is always written before the call is passed on. Calls whose content the window already
 * shows, such as percentages, waiting and attempts, are forwarded with no line. Helpers turn
 * failure kinds, image kinds, monitor reports and version answers into line text.
 */
#include "run/event_lines.h"

#include "device/records.h"
#include "flash/update_rules.h"
#include "text/text.h"
#include "util/system_text.h"

namespace {

// Digests and device paths: ASCII as the system hands them out.
std::wstring Ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// ImageTooLarge and ImageNoMemory share one text; a value the switch does not name falls to the
// generic word after it.
const wchar_t* KindName(FlashFailure::Kind kind) {
  switch (kind) {
    case FlashFailure::Kind::ImageMissing:
      return L"image missing";
    case FlashFailure::Kind::ImageLocked:
      return L"image held by another program";
    case FlashFailure::Kind::ImageUnreadable:
      return L"image unreadable";
    case FlashFailure::Kind::ImageReadGivenUp:
      return L"image read given up: the program is ending";
    case FlashFailure::Kind::ImageDamaged:
      return L"image damaged";
    case FlashFailure::Kind::ImageTooLarge:
    case FlashFailure::Kind::ImageNoMemory:
      return L"image too large";
    case FlashFailure::Kind::WorkerNotStarted:
      return L"worker not started";
    case FlashFailure::Kind::ConnectionBroken:
      return L"connection broken";
    case FlashFailure::Kind::DeviceFailed:
      return L"device reported a failure";
    case FlashFailure::Kind::CommandPacketLost:
      return L"command packet not written";
    case FlashFailure::Kind::ChecksumMismatch:
      return L"checksum mismatch";
    case FlashFailure::Kind::ChecksumUnreadable:
      return L"checksum file unreadable";
    case FlashFailure::Kind::ChecksumNotListed:
      return L"checksum list does not name the image";
  }
  return L"failure";
}

// Unknown breaks out and shares the fallback text with any value the switch does not name.
const wchar_t* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Os:
      return L"OS image";
    case ImageKind::Boot:
      return L"boot image";
    case ImageKind::Damaged:
      return L"damaged header";
    case ImageKind::Unknown:
      break;
  }
  return L"unknown";
}

// One report as the monitor read it: the fields that matter, then what they say.
std::wstring ReportSummary(const StatusReport& report, DWORD bytesRead) {
  // A report shorter than its kind needs is logged with its size and kind byte only, not decoded;
  // a read of zero bytes skips this test and is decoded as it stands.
  if (bytesRead > 0 && !ReportIsWhole(report, bytesRead)) {
    return L"monitor report (" + std::to_wstring(bytesRead) + L" bytes read): kind 0x" +
           Hex(report[report_offset::kKind], 2) + L", too short for its kind: changes nothing";
  }
  DecodedReport d = DecodeReport(report);
  // The raw kind and bytes 1-3 lead, then the decoded reading, so every line carries both.
  std::wstring out = L"monitor report (" + std::to_wstring(bytesRead) + L" bytes read): kind 0x" +
                     Hex(report[report_offset::kKind], 2) + L", bytes 1-3 " + Hex(report[1], 2) + L" " +
                     Hex(report[2], 2) + L" " + Hex(report[3], 2) + L": ";
  // Failure is tested before completion and completion before the percentage, so a report flagged
  // failed and finished is logged as failed; a format at 40 % gives "format 40 %".
  switch (d.stage) {
    case DecodedReport::Stage::Format:
      if (d.failed)
        out += L"format failed";
      else if (d.formatFinished)
        out += L"format finished";
      else
        out += L"format " + std::to_wstring(d.progress) + L" %";
      break;
    case DecodedReport::Stage::Write:
      if (d.failed)
        out += L"write failed";
      else if (d.stored)
        out += L"image stored";
      else
        out += L"write " + std::to_wstring(d.progress) + L" %";
      break;
    case DecodedReport::Stage::None:
      out += L"no stage";
      break;
  }
  return out;
}

// Shares ownership of the wrapped sink; inner_ is never null, since LoggedEvents builds this only
// around a non-null sink.
class LoggingEvents : public FlashEvents {
 public:
  LoggingEvents(LineWriter log, std::shared_ptr<FlashEvents> inner)
      : LogLine(std::move(log)), inner_(std::move(inner)) {}

  void Progress(int value, bool done) override {
    // The status lines carry the same percentages; only the end is worth a line.
    if (done) LogLine(L"progress bar at its end");
    inner_->Progress(value, done);
  }
  // What the window shows (status lines, boxes) it logs itself as it shows it.
  void StatusPercent(int percent) override { inner_->StatusPercent(percent); }
  void Failure(const FlashFailure& f) override {
    std::wstring checksum;
    // The checksum part appears only when a checksum file was used; an empty expected digest is
    // written as "(none readable)" rather than left blank.
    if (!f.checksumFile.empty()) {
      checksum = L", " + f.imageName + L" against " + f.checksumFile + L": expected " +
                 (f.expectedSha256.empty() ? std::wstring(L"(none readable)") : Ascii(f.expectedSha256)) + L", image " +
                 Ascii(f.actualSha256);
    }
    // The device's text with its control bytes as hex: the box shows them as they came.
    const bool fromDevice = f.kind == FlashFailure::Kind::DeviceFailed;
    // The device text is converted only for DeviceFailed, so other kinds add no device-text part
    // even when deviceText holds something.
    const std::wstring deviceText = fromDevice ? DeviceTextShown(f.deviceText) : std::wstring();
    // Parts follow a fixed order: kind, checksum, device text, then the system error text when
    // systemError is nonzero.
    LogLine(std::wstring(L"failure: ") + KindName(f.kind) + checksum +
            (fromDevice ? L", device text \"" + deviceText + L"\"" : std::wstring()) +
            (f.systemError ? L", system error " + SystemErrorText(f.systemError) : std::wstring()));
    inner_->Failure(f);
  }
  void Success(ImageKind kind) override {
    LogLine(std::wstring(L"update completed: ") + ImageKindName(kind) + L" stored on the device");
    inner_->Success(kind);
  }
  void Done() override {
    LogLine(L"download over");
    inner_->Done();
  }
  void DeviceMissing(DWORD systemError) override {
    LogLine(L"data pipe did not open (device not in flash mode): system error " + SystemErrorText(systemError));
    inner_->DeviceMissing(systemError);
  }
  void ImageLoaded(const std::wstring& name, uint32_t size, ImageKind kind) override {
    LogLine(L"image " + name + L": " + std::to_wstring(size) + L" bytes, " + ImageKindName(kind));
    inner_->ImageLoaded(name, size, kind);
  }
  void ImageChecksum(const std::wstring& name, const std::string& sha256) override {
    LogLine(L"image " + name + L" SHA-256 " + Ascii(sha256));
    inner_->ImageChecksum(name, sha256);
  }
  void ChecksumMatched(const std::wstring& checksumFile) override {
    LogLine(L"checksum file " + checksumFile + L": matches");
    inner_->ChecksumMatched(checksumFile);
  }
  void DeviceUsed(const std::string& devicePath) override {
    LogLine(L"download to device " + Ascii(devicePath));
    inner_->DeviceUsed(devicePath);
  }
  void ImageReadProgress(uint32_t done, uint32_t size) override {
    // The reading is shown on the window; the log notes only the whole image, above.
    inner_->ImageReadProgress(done, size);
  }
  void TransferStarted(uint32_t size) override {
    LogLine(L"transfer started: " + std::to_wstring(size) + L" bytes");
    inner_->TransferStarted(size);
  }
  void TransferEnded(uint32_t chunks, uint64_t bytesSent, DWORD systemError) override {
    // The word rests on systemError alone: any nonzero error marks the transfer broken and appends
    // its text. 12 chunks, 49152 bytes and error 0 give "transfer complete: 12 chunks written,
    // 49152 bytes".
    std::wstring line = L"transfer " + std::wstring(systemError ? L"broken" : L"complete") + L": " +
                        std::to_wstring(chunks) + L" chunks written, " + std::to_wstring(bytesSent) + L" bytes";
    if (systemError) line += L", system error " + SystemErrorText(systemError);
    LogLine(line);
    inner_->TransferEnded(chunks, bytesSent, systemError);
  }
  void MonitorReport(const StatusReport& report, DWORD bytesRead) override {
    // Every monitor report gets a line, including ones too short to judge.
    LogLine(ReportSummary(report, bytesRead));
    inner_->MonitorReport(report, bytesRead);
  }
  void BytesSent(uint64_t bytesSent) override { inner_->BytesSent(bytesSent); }
  void StageReported(const DeviceStage& stage) override { inner_->StageReported(stage); }
  void CommandPacketWritten(const CommandPacket& packet, DWORD systemError) override {
    std::wstring bytes;
    // Two hex digits per byte, a space between and none before the first: bytes 0x01 and 0x20 give
    // "01 20".
    for (uint8_t b : packet) bytes += (bytes.empty() ? L"" : L" ") + Hex(b, 2);
    LogLine(
        L"command packet " + bytes +
        (systemError ? L": not written, system error " + SystemErrorText(systemError) : std::wstring(L": written")));
    inner_->CommandPacketWritten(packet, systemError);
  }

 private:
  LineWriter LogLine;
  std::shared_ptr<FlashEvents> inner_;
};

// Logs only the device list, each answer, the pinned device, abandoned queries, the chosen image
// and a busy refusal; the other calls pass straight through. inner_ is non-null as for
// LoggingEvents.
class LoggingPreflightEvents : public PreflightEvents {
 public:
  LoggingPreflightEvents(LineWriter log, std::shared_ptr<PreflightEvents> inner)
      : LogLine(std::move(log)), inner_(std::move(inner)) {}

  void SeveralDevicesFound(const std::vector<std::string>& devicePaths) override {
    // The count, then every path: two devices give "refused: 2 devices in flash mode: <path1>
    // <path2>".
    std::wstring line = L"refused: " + std::to_wstring(devicePaths.size()) + L" devices in flash mode:";
    for (const std::string& path : devicePaths) line += L" " + Widen(path);
    LogLine(line);
    inner_->SeveralDevicesFound(devicePaths);
  }
  void Waiting() override { inner_->Waiting(); }
  void VersionQuery(int query, int queries) override { inner_->VersionQuery(query, queries); }
  void VersionAnswered(int query, int queries, const VersionAnswer& answer, DWORD systemError) override {
    // Every answer is logged, lost and partial ones too, through VersionAnswerLine.
    LogLine(VersionAnswerLine(query, queries, answer, systemError));
    inner_->VersionAnswered(query, queries, answer, systemError);
  }
  void DevicePinned(const std::string& devicePath) override {
    LogLine(L"device of this run: " + Widen(devicePath));
    inner_->DevicePinned(devicePath);
  }
  void VersionQueryAbandoned(int query, int queries) override {
    LogLine(L"version query " + std::to_wstring(query) + L"/" + std::to_wstring(queries) + L": abandoned");
    inner_->VersionQueryAbandoned(query, queries);
  }
  void ImageChosen(int index, uint16_t deviceVersion) override {
    // ImageNameAt gives the boot image's name for any index other than the OS index.
    LogLine(L"device version taken: " + VersionText(deviceVersion) + L"; image chosen: " + ImageNameAt(index));
    inner_->ImageChosen(index, deviceVersion);
  }
  void ImageVerified() override { inner_->ImageVerified(); }
  void StartAttempt(int attempt, int attempts) override { inner_->StartAttempt(attempt, attempts); }
  void AttemptFailed() override { inner_->AttemptFailed(); }
  void Refused(Refusal refusal) override {
    // Other refusals get no line here and are only passed on.
    if (refusal == Refusal::DeviceBusy) LogLine(L"refused: the device is busy with an earlier flash");
    inner_->Refused(refusal);
  }
  void PreflightEnded(bool started) override { inner_->PreflightEnded(started); }

 private:
  // Device paths come from the system's ANSI calls.
  static std::wstring Widen(const std::string& s) { return DecodeBytes(s.data(), s.size(), CP_ACP); }
  LineWriter LogLine;
  std::shared_ptr<PreflightEvents> inner_;
};

}  // namespace

// A null inner sink is returned as it is, so no wrapper is ever built without a sink to forward
// to.
std::shared_ptr<PreflightEvents> LoggedPreflightEvents(LineWriter log, std::shared_ptr<PreflightEvents> inner) {
  if (!inner) return inner;
  return std::make_shared<LoggingPreflightEvents>(std::move(log), std::move(inner));
}

// An unread file gives only "not read" and ignores the numbers; 2, 4 and true give "version file:
// EbootHigh=2 EbootLow=4 MustUpdateEboot=yes".
std::wstring VersionFileLine(bool read, int bootHigh, int bootLow, bool mustUpdateBoot) {
  if (!read) return L"version file: not read";
  return L"version file: EbootHigh=" + std::to_wstring(bootHigh) + L" EbootLow=" + std::to_wstring(bootLow) +
         L" MustUpdateEboot=" + (mustUpdateBoot ? L"yes" : L"no");
}

std::wstring VersionAnswerLine(int query, int queries, const VersionAnswer& answer, DWORD systemError) {
  // The query's place in the series, e.g. "version query 2/5: ", then a text per answer kind;
  // systemError is used only for a lost answer.
  std::wstring line = L"version query " + std::to_wstring(query) + L"/" + std::to_wstring(queries) + L": ";
  switch (answer.kind) {
    case VersionAnswer::Kind::Lost:
      line += L"no answer, system error " + SystemErrorText(systemError);
      break;
    case VersionAnswer::Kind::Partial:
      line += L"no answer: a report of " + std::to_wstring(answer.bytes) + L" bytes, too short to judge";
      break;
    case VersionAnswer::Kind::Busy:
      line += L"a format or write report: the device is busy with an earlier flash";
      break;
    case VersionAnswer::Kind::Version:
      // A whole answer carrying version 0 is logged as having none rather than as boot loader
      // version 0.
      line += answer.version == 0 ? std::wstring(L"report without a version")
                                  : L"boot loader " + VersionText(answer.version);
      break;
  }
  return line;
}

// As for the pre-flight: a null inner sink comes back unchanged.
std::shared_ptr<FlashEvents> LoggedEvents(LineWriter log, std::shared_ptr<FlashEvents> inner) {
  if (!inner) return inner;
  return std::make_shared<LoggingEvents>(std::move(log), std::move(inner));
}
