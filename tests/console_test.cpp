// The console tool's decisions that need no device and no console, as tables of
// cases: the command line, the exit code of each cause and of several handhelds, the
// verdict of a handheld's run, and the JSON it writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/arguments.h"
#include "console/console_resource.h"
#include "console/device_run.h"
#include "console/exit_codes.h"
#include "console/json.h"
#include "console/output.h"
#include "console/session.h"
#include "run/run_record.h"
#include "text/shared_texts.h"
#include "text/text.h"

namespace {

using Command = Arguments::Command;
using Outcome = RunRecord::Outcome;
using Kind = FlashFailure::Kind;
using Refusal = PreflightEvents::Refusal;

// The console's texts are this program's own resources, as they are r47flash.com's.
class ConsoleVerdicts : public testing::Test {
 protected:
  void SetUp() override { SetAppInstance(GetModuleHandleW(nullptr)); }
};

std::string Narrow(const std::wstring& text) { return Encode(text, CP_UTF8); }

// --- the command line ---

TEST(ConsoleArguments, AcceptedForms) {
  struct Case {
    std::vector<std::wstring> args;
    Command command;
    bool yes, all, json;
    int deviceNumber;
    std::string devicePath;
    std::wstring reportFile;
  } cases[] = {
      {{L"--help"}, Command::Help, false, false, false, 0, "", L""},
      {{L"-h"}, Command::Help, false, false, false, 0, "", L""},
      {{L"/?"}, Command::Help, false, false, false, 0, "", L""},
      // The same command twice is still one command.
      {{L"--help", L"/?"}, Command::Help, false, false, false, 0, "", L""},
      {{L"--version"}, Command::Version, false, false, false, 0, "", L""},
      {{L"--json", L"--version"}, Command::Version, false, false, true, 0, "", L""},
      {{L"--list"}, Command::List, false, false, false, 0, "", L""},
      {{L"--list", L"--json"}, Command::List, false, false, true, 0, "", L""},
      // Without --yes: the dry run.
      {{L"--flash"}, Command::Flash, false, false, false, 0, "", L""},
      {{L"--yes", L"--flash"}, Command::Flash, true, false, false, 0, "", L""},
      {{L"--flash", L"--all", L"--yes", L"--json"}, Command::Flash, true, true, true, 0, "", L""},
      {{L"--flash", L"--device", L"3", L"--yes"}, Command::Flash, true, false, false, 3, "", L""},
      {{L"--flash", L"--device", L"007"}, Command::Flash, false, false, false, 7, "", L""},
      {{L"--flash", L"--device", L"999999"}, Command::Flash, false, false, false, 999999, "", L""},
      // A device path as --list prints it.
      {{L"--flash", L"--device", L"\\\\?\\usb#vid_0bb4&pid_0a51#1&2#{guid}"},
       Command::Flash,
       false,
       false,
       false,
       0,
       "\\\\?\\usb#vid_0bb4&pid_0a51#1&2#{guid}",
       L""},
      {{L"--flash", L"--device", L"\\x"}, Command::Flash, false, false, false, 0, "\\x", L""},
      // A report file may have any name Windows takes, spaces and umlauts too.
      {{L"--flash", L"--report", L"C:\\Berichte\\r\u00fcckmeldung 1.json", L"--yes"},
       Command::Flash,
       true,
       false,
       false,
       0,
       "",
       L"C:\\Berichte\\r\u00fcckmeldung 1.json"},
      {{L"--flash", L"--report", L"-"}, Command::Flash, false, false, false, 0, "", L"-"},
      {{L"--flash", L"--device", L"2", L"--report", L"r.json", L"--json", L"--yes"},
       Command::Flash,
       true,
       false,
       true,
       2,
       "",
       L"r.json"},
  };
  for (const Case& c : cases) {
    std::wstring line;
    for (const std::wstring& a : c.args) line += a + L" ";
    SCOPED_TRACE(Narrow(line));
    const Arguments a = ParseArguments(c.args);
    if (!a.Valid()) {
      ADD_FAILURE() << "refused with text " << a.errorText << " for " << Narrow(a.errorArgument);
      continue;
    }
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.yes, c.yes);
    EXPECT_EQ(a.all, c.all);
    EXPECT_EQ(a.json, c.json);
    EXPECT_EQ(a.deviceNumber, c.deviceNumber);
    EXPECT_EQ(a.devicePath, c.devicePath);
    EXPECT_EQ(a.reportFile, c.reportFile);
    EXPECT_EQ(a.DeviceChosen(), c.deviceNumber > 0 || !c.devicePath.empty());
  }
}

TEST(ConsoleArguments, RefusedForms) {
  struct Case {
    std::vector<std::wstring> args;
    UINT text;
    std::wstring argument;  // what the refusal names
  } cases[] = {
      {{}, IDS_C_NO_COMMAND, L""},
      {{L"--json"}, IDS_C_NO_COMMAND, L""},
      {{L"--yes", L"--all"}, IDS_C_NO_COMMAND, L""},
      {{L"--help", L"--list"}, IDS_C_TWO_COMMANDS, L""},
      {{L"--flash", L"--version"}, IDS_C_TWO_COMMANDS, L""},
      {{L"--list", L"--flash", L"--yes"}, IDS_C_TWO_COMMANDS, L""},
      // Names are taken as written: no other case, no single dash, no "=value".
      {{L"--fast"}, IDS_C_UNKNOWN_ARGUMENT, L"--fast"},
      {{L"--Flash"}, IDS_C_UNKNOWN_ARGUMENT, L"--Flash"},
      {{L"-flash"}, IDS_C_UNKNOWN_ARGUMENT, L"-flash"},
      {{L"--flash", L"--device=1"}, IDS_C_UNKNOWN_ARGUMENT, L"--device=1"},
      {{L"--flash", L""}, IDS_C_UNKNOWN_ARGUMENT, L""},
      {{L"--flash", L"3"}, IDS_C_UNKNOWN_ARGUMENT, L"3"},
      // The first unknown argument is named, before anything else is judged.
      {{L"--list", L"--yes", L"--fast"}, IDS_C_UNKNOWN_ARGUMENT, L"--fast"},
      // A value missing, empty, or another option in its place.
      {{L"--flash", L"--device"}, IDS_C_NEEDS_VALUE, L"--device"},
      {{L"--flash", L"--device", L""}, IDS_C_NEEDS_VALUE, L"--device"},
      {{L"--flash", L"--device", L"--yes"}, IDS_C_NEEDS_VALUE, L"--device"},
      {{L"--flash", L"--report"}, IDS_C_NEEDS_VALUE, L"--report"},
      {{L"--flash", L"--report", L"--json"}, IDS_C_NEEDS_VALUE, L"--report"},
      // Given twice.
      {{L"--flash", L"--device", L"1", L"--device", L"2"}, IDS_C_UNKNOWN_ARGUMENT, L"--device"},
      {{L"--flash", L"--report", L"a", L"--report", L"b"}, IDS_C_UNKNOWN_ARGUMENT, L"--report"},
      // Neither a number from 1 of at most six digits nor a device path.
      {{L"--flash", L"--device", L"0"}, IDS_C_UNKNOWN_ARGUMENT, L"0"},
      {{L"--flash", L"--device", L"000000"}, IDS_C_UNKNOWN_ARGUMENT, L"000000"},
      {{L"--flash", L"--device", L"1234567"}, IDS_C_UNKNOWN_ARGUMENT, L"1234567"},
      {{L"--flash", L"--device", L"3a"}, IDS_C_UNKNOWN_ARGUMENT, L"3a"},
      {{L"--flash", L"--device", L"-1"}, IDS_C_UNKNOWN_ARGUMENT, L"-1"},
      {{L"--flash", L"--device", L"usb#vid_0bb4"}, IDS_C_UNKNOWN_ARGUMENT, L"usb#vid_0bb4"},
      // Device paths are ASCII: anything else names no handheld.
      {{L"--flash", L"--device", L"\\\\?\\usb#\u00e4"}, IDS_C_UNKNOWN_ARGUMENT, L"\\\\?\\usb#\u00e4"},
      {{L"--flash", L"--device", L"\\\\?\\usb#\t1"}, IDS_C_UNKNOWN_ARGUMENT, L"\\\\?\\usb#\t1"},
      // What only --flash takes, with another command.
      {{L"--list", L"--yes"}, IDS_C_ONLY_WITH_FLASH, L"--yes"},
      {{L"--list", L"--all"}, IDS_C_ONLY_WITH_FLASH, L"--all"},
      {{L"--help", L"--device", L"1"}, IDS_C_ONLY_WITH_FLASH, L"--device"},
      {{L"--version", L"--report", L"r.json"}, IDS_C_ONLY_WITH_FLASH, L"--report"},
      {{L"--device", L"1", L"--list"}, IDS_C_ONLY_WITH_FLASH, L"--device"},
      {{L"--flash", L"--all", L"--device", L"1"}, IDS_C_DEVICE_AND_ALL, L""},
      {{L"--flash", L"--device", L"\\\\?\\usb#1", L"--all", L"--yes"}, IDS_C_DEVICE_AND_ALL, L""},
  };
  for (const Case& c : cases) {
    std::wstring line;
    for (const std::wstring& a : c.args) line += L"[" + a + L"] ";
    SCOPED_TRACE(Narrow(line));
    const Arguments a = ParseArguments(c.args);
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(a.errorText, c.text);
    EXPECT_EQ(a.errorArgument, c.argument);
    // A refused line runs nothing and writes nothing.
    EXPECT_EQ(a.command, Command::None);
    EXPECT_FALSE(a.yes);
  }
}

// --- exit codes ---

RunRecord Ended(Outcome outcome) {
  RunRecord r;
  r.outcome = outcome;
  r.imageName = L"r47os.img";
  r.imageSize = 4096;
  r.devicePath = "\\\\?\\usb#vid_0bb4&pid_0a51#1";
  return r;
}

// The boot loader written: step 1 of 2.
RunRecord BootLoaderWritten() {
  RunRecord r = Ended(Outcome::Completed);
  r.imageName = L"Quon_r47Boot.ubi";
  r.image = ImageKind::Boot;
  r.transferStarted = true;
  r.bytesSent = 4096;
  r.bytesExact = true;
  r.stage = {DeviceStage::Kind::Write, 100, true, false};
  return r;
}

RunRecord RefusedFor(Refusal refusal) {
  RunRecord r = Ended(Outcome::Refused);
  r.refusal = refusal;
  return r;
}

RunRecord FailedWith(Kind kind, bool afterFirstByte = false) {
  RunRecord r = Ended(Outcome::Failed);
  r.failure = kind;
  r.transferStarted = afterFirstByte;
  return r;
}

// Sent `bytes` of the image's 4096 (exactly as counted, unless the transfer was cut
// off before it could say); the device reported `stage`.
RunRecord AfterFirstByte(Outcome outcome, uint64_t bytes, DeviceStage::Kind stage = DeviceStage::Kind::None,
                         bool stageFinished = false, bool exact = true) {
  RunRecord r = Ended(outcome);
  r.transferStarted = true;
  r.bytesSent = bytes;
  r.bytesExact = exact;
  r.stage.kind = stage;
  r.stage.finished = stageFinished;
  r.stage.percent = stageFinished ? 100 : 40;
  return r;
}

TEST(ConsoleExitCodes, EachCause) {
  struct Case {
    const char* what;
    RunRecord run;
    ExitCode code;
    ExitCode atClose;  // the console's closing cut the run off
  } cases[] = {
      {"written", Ended(Outcome::Completed), kExitWritten, kExitWritten},
      {"written, the first byte long gone", AfterFirstByte(Outcome::Completed, 4096, DeviceStage::Kind::Write, true),
       kExitWritten, kExitWritten},
      // Step 1 of 2 is no end: the operating system is still to be written.
      {"boot loader written", BootLoaderWritten(), kExitStepTwoLeft, kExitStepTwoLeft},
      {"stopped before the first byte", Ended(Outcome::Stopped), kExitStopped, kExitStopped},
      {"refused: files missing", RefusedFor(Refusal::FilesMissing), kExitFiles, kExitFiles},
      {"refused: several handhelds", RefusedFor(Refusal::SeveralDevices), kExitNoDevice, kExitNoDevice},
      {"refused: busy", RefusedFor(Refusal::DeviceBusy), kExitNoDevice, kExitNoDevice},
      {"refused: not found", RefusedFor(Refusal::DeviceNotFound), kExitNoDevice, kExitNoDevice},
      {"refused: USB held by the sync service", RefusedFor(Refusal::SyncClaimsUsb), kExitNoDevice, kExitNoDevice},
      {"refused: another run talks to it", RefusedFor(Refusal::DeviceClaimed), kExitNoDevice, kExitNoDevice},
      {"image missing", FailedWith(Kind::ImageMissing), kExitFiles, kExitFiles},
      {"image locked", FailedWith(Kind::ImageLocked), kExitFiles, kExitFiles},
      {"image unreadable", FailedWith(Kind::ImageUnreadable), kExitFiles, kExitFiles},
      {"image damaged", FailedWith(Kind::ImageDamaged), kExitFiles, kExitFiles},
      {"image too large", FailedWith(Kind::ImageTooLarge), kExitFiles, kExitFiles},
      {"no memory for the image", FailedWith(Kind::ImageNoMemory), kExitFiles, kExitFiles},
      {"checksum mismatch", FailedWith(Kind::ChecksumMismatch), kExitFiles, kExitFiles},
      {"checksum file unreadable", FailedWith(Kind::ChecksumUnreadable), kExitFiles, kExitFiles},
      {"image not in the checksum list", FailedWith(Kind::ChecksumNotListed), kExitFiles, kExitFiles},
      {"image read given up (Ctrl+C)", FailedWith(Kind::ImageReadGivenUp), kExitStopped, kExitStopped},
      {"no worker thread", FailedWith(Kind::WorkerNotStarted), kExitInternal, kExitInternal},
      // These come only after the first byte; the code says so even if the record does not.
      {"connection broken", FailedWith(Kind::ConnectionBroken), kExitFailedMidFlash, kExitFailedMidFlash},
      {"device failed", FailedWith(Kind::DeviceFailed), kExitFailedMidFlash, kExitFailedMidFlash},
      {"closing packet lost", FailedWith(Kind::CommandPacketLost), kExitFailedMidFlash, kExitFailedMidFlash},
      // After the first byte nothing else counts: the handheld may hold part of the image.
      {"connection broken mid-flash", FailedWith(Kind::ConnectionBroken, true), kExitFailedMidFlash,
       kExitFailedMidFlash},
      {"image unreadable mid-flash", FailedWith(Kind::ImageUnreadable, true), kExitFailedMidFlash, kExitFailedMidFlash},
      {"no worker mid-flash", FailedWith(Kind::WorkerNotStarted, true), kExitFailedMidFlash, kExitFailedMidFlash},
      {"stopped mid-flash", AfterFirstByte(Outcome::Stopped, 512), kExitFailedMidFlash, kExitFailedMidFlash},
      {"refused mid-flash", AfterFirstByte(Outcome::Refused, 512), kExitFailedMidFlash, kExitFailedMidFlash},
      // A run without an end of its own: lost by the front end, unless the console's
      // closing cut it off.
      {"still at work, nothing sent", Ended(Outcome::Running), kExitInternal, kExitStopped},
      {"still at work mid-flash", AfterFirstByte(Outcome::Running, 1024), kExitFailedMidFlash, kExitFailedMidFlash},
      {"still at work, all sent, device writing", AfterFirstByte(Outcome::Running, 4096, DeviceStage::Kind::Write),
       kExitFailedMidFlash, kExitFailedMidFlash},
      {"no update started", Ended(Outcome::NoUpdate), kExitInternal, kExitInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExitCodeOf(c.run), c.code);
    EXPECT_EQ(ExitCodeAtClose(c.run), c.atClose);
  }
}

// Of several handhelds: a code that says nothing was sent never stands for a run in
// which a handheld got a byte.
TEST(ConsoleExitCodes, SeveralHandheldsFollowOneRule) {
  struct Case {
    std::vector<ExitCode> codes;
    ExitCode overall;
  } cases[] = {
      {{}, kExitWritten},
      {{kExitWritten}, kExitWritten},
      {{kExitWritten, kExitWritten, kExitWritten}, kExitWritten},
      {{kExitInternal}, kExitInternal},
      // Some written, others got nothing: neither "all written" nor "nothing sent".
      {{kExitWritten, kExitNoDevice}, kExitSomeNotWritten},
      {{kExitNoDevice, kExitWritten}, kExitSomeNotWritten},
      {{kExitWritten, kExitInternal, kExitWritten}, kExitSomeNotWritten},
      {{kExitStepTwoLeft, kExitStopped}, kExitSomeNotWritten},
      {{kExitNotConfirmed, kExitWritten}, kExitSomeNotWritten},
      // One that failed after its first byte counts above all.
      {{kExitFailedMidFlash, kExitStopped, kExitInternal}, kExitFailedMidFlash},
      {{kExitWritten, kExitFailedMidFlash, kExitWritten, kExitNoDevice}, kExitFailedMidFlash},
      {{kExitStepTwoLeft, kExitFailedMidFlash}, kExitFailedMidFlash},
      // All got their image, one still needs step 2.
      {{kExitStepTwoLeft}, kExitStepTwoLeft},
      {{kExitWritten, kExitStepTwoLeft, kExitWritten}, kExitStepTwoLeft},
      // Nothing sent to any: the highest of their codes.
      {{kExitFiles, kExitNoDevice, kExitStopped}, kExitStopped},
      {{kExitNoDevice, kExitFiles}, kExitNoDevice},
  };
  for (const Case& c : cases) {
    std::string codes;
    for (ExitCode code : c.codes) codes += std::to_string(static_cast<int>(code)) + " ";
    SCOPED_TRACE(codes);
    const ExitCode overall = OverallExitCode(c.codes);
    EXPECT_EQ(overall, c.overall);
    bool anySent = false;
    for (ExitCode code : c.codes) anySent = anySent || !NothingSent(code);
    if (anySent) EXPECT_FALSE(NothingSent(overall));
  }
}

// --- the verdict of a handheld's run ---

bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

FlashFailure Failure(Kind kind) {
  FlashFailure f;
  f.kind = kind;
  f.imageName = L"r47os.img";
  return f;
}

TEST_F(ConsoleVerdicts, EachRun) {
  FlashFailure checksum = Failure(Kind::ChecksumMismatch);
  checksum.checksumFile = L"SHA256SUMS";
  // The device's own bytes, control bytes among them.
  FlashFailure device = Failure(Kind::DeviceFailed);
  device.deviceStage = DeviceStage::Kind::Write;
  device.deviceText = std::string("E\x01") + "42\x7f\xff";
  RunRecord deviceRun = AfterFirstByte(Outcome::Failed, 4096, DeviceStage::Kind::Write);
  deviceRun.failure = Kind::ConnectionBroken;  // the failure reported says more
  RunRecord storedRun = AfterFirstByte(Outcome::Failed, 4096, DeviceStage::Kind::Write, true);
  storedRun.failure = Kind::CommandPacketLost;
  const std::wstring missing = FillText(IDS_C_FILES_MISSING, {L"version.ver", L"C:\\Bench"});
  const std::wstring sent1024 = FillText(IDS_C_SENT, {L"1.024", L"4.096"});
  const std::wstring sentAll = FillText(IDS_C_SENT, {L"4.096", L"4.096"});
  struct Case {
    const char* what;
    RunRecord run;
    std::optional<FlashFailure> failure;
    std::wstring filesMissing;
    ExitCode code;
    const wchar_t* result;
    UINT verdict;                     // the format the text fills
    std::vector<std::wstring> says;   // parts of the text
    std::vector<std::wstring> never;  // what it must not say
    const wchar_t* holds;             // the JSON's "holds"; nullptr for null
  } cases[] = {
      {"written",
       AfterFirstByte(Outcome::Completed, 4096, DeviceStage::Kind::Write, true),
       std::nullopt,
       L"",
       kExitWritten,
       L"written",
       IDS_C_VERDICT_WRITTEN,
       {L"r47os.img"},
       {LoadText(IDS_HOLDS_STORED), LoadText(IDS_C_REFLASH)},
       nullptr},
      // Step 1 of 2: its own code, result and text, with the next step.
      {"boot loader written",
       BootLoaderWritten(),
       std::nullopt,
       L"",
       kExitStepTwoLeft,
       L"step-2-left",
       IDS_C_VERDICT_STEP_TWO,
       {L"Quon_r47Boot.ubi", L"r47flash --flash --yes"},
       {LoadText(IDS_HOLDS_STORED)},
       nullptr},
      {"refused: busy",
       RefusedFor(Refusal::DeviceBusy),
       std::nullopt,
       L"",
       kExitNoDevice,
       L"refused",
       IDS_C_VERDICT_REFUSED,
       {LoadText(IDS_C_REF_BUSY)},
       {LoadText(IDS_C_REFLASH)},
       nullptr},
      {"refused: another run talks to it",
       RefusedFor(Refusal::DeviceClaimed),
       std::nullopt,
       L"",
       kExitNoDevice,
       L"refused",
       IDS_C_VERDICT_REFUSED,
       {LoadText(IDS_C_REF_CLAIMED)},
       {},
       nullptr},
      {"refused: files missing, as the run said it",
       RefusedFor(Refusal::FilesMissing),
       std::nullopt,
       missing,
       kExitFiles,
       L"refused",
       IDS_C_VERDICT_REFUSED,
       {missing},
       {},
       nullptr},
      // Before the first byte: what failed, and that nothing was sent.
      {"checksum mismatch",
       FailedWith(Kind::ChecksumMismatch),
       checksum,
       L"",
       kExitFiles,
       L"failed",
       IDS_C_VERDICT_REFUSED,
       {FillText(IDS_C_FAIL_CHECKSUM, {L"r47os.img", L"SHA256SUMS"}), LoadText(IDS_C_NOTHING_SENT)},
       {LoadText(IDS_C_REFLASH)},
       nullptr},
      {"image missing, told by the record alone",
       FailedWith(Kind::ImageMissing),
       std::nullopt,
       L"",
       kExitFiles,
       L"failed",
       IDS_C_VERDICT_REFUSED,
       {FillText(IDS_C_FAIL_MISSING, {L"r47os.img"}), LoadText(IDS_C_NOTHING_SENT)},
       {},
       nullptr},
      {"stopped with Ctrl+C",
       Ended(Outcome::Stopped),
       std::nullopt,
       L"",
       kExitStopped,
       L"stopped",
       IDS_C_VERDICT_STOPPED,
       {LoadText(IDS_C_STOPPED)},
       {},
       nullptr},
      {"no update started",
       Ended(Outcome::NoUpdate),
       std::nullopt,
       L"",
       kExitInternal,
       L"unfinished",
       IDS_C_VERDICT_UNFINISHED,
       {LoadText(IDS_C_NOTHING_SENT)},
       {},
       nullptr},
      // After the first byte: what failed, how far it got, what the handheld may hold,
      // and the next step.
      {"connection broken, part sent",
       AfterFirstByte(Outcome::Failed, 1024),
       Failure(Kind::ConnectionBroken),
       L"",
       kExitFailedMidFlash,
       L"failed",
       IDS_C_VERDICT_FAILED,
       {LoadText(IDS_C_FAIL_CONNECTION), sent1024, LoadText(IDS_HOLDS_PART), LoadText(IDS_C_REFLASH)},
       {LoadText(IDS_C_NOTHING_SENT)},
       L"unchanged"},
      {"connection broken, all sent",
       AfterFirstByte(Outcome::Failed, 4096),
       Failure(Kind::ConnectionBroken),
       L"",
       kExitFailedMidFlash,
       L"failed",
       IDS_C_VERDICT_FAILED,
       {sentAll, LoadText(IDS_HOLDS_SENT), LoadText(IDS_C_REFLASH)},
       {},
       L"all-sent"},
      {"connection broken while erasing",
       AfterFirstByte(Outcome::Failed, 4096, DeviceStage::Kind::Format),
       Failure(Kind::ConnectionBroken),
       L"",
       kExitFailedMidFlash,
       L"failed",
       IDS_C_VERDICT_FAILED,
       {LoadText(IDS_HOLDS_FORMAT), LoadText(IDS_C_REFLASH)},
       {},
       L"erasing"},
      {"device failed writing",
       deviceRun,
       device,
       L"",
       kExitFailedMidFlash,
       L"failed",
       IDS_C_VERDICT_FAILED,
       {FillText(IDS_C_FAIL_DEVICE, {LoadText(IDS_C_STAGE_WRITE), L"E<01>42<7F>" + DecodeBytes("\xFF", 1, CP_ACP)}),
        LoadText(IDS_HOLDS_WRITE), LoadText(IDS_C_REFLASH)},
       {LoadText(IDS_C_FAIL_CONNECTION)},
       L"writing"},
      // Stored, only the restart command lost: a restart, not a second flash.
      {"stored, closing packet lost",
       storedRun,
       std::nullopt,
       L"",
       kExitFailedMidFlash,
       L"failed",
       IDS_C_VERDICT_FAILED,
       {LoadText(IDS_C_FAIL_PACKET), LoadText(IDS_HOLDS_STORED), LoadText(IDS_C_RESTART)},
       {LoadText(IDS_C_REFLASH)},
       L"stored"},
      // Without an end of its own, cut off mid-transfer: no exact count, so no claim.
      {"unfinished mid-transfer",
       AfterFirstByte(Outcome::Running, 1024, DeviceStage::Kind::None, false, false),
       std::nullopt,
       L"",
       kExitFailedMidFlash,
       L"unfinished",
       IDS_C_VERDICT_UNFINISHED,
       {LoadText(IDS_C_FAIL_CONNECTION), sent1024, LoadText(IDS_HOLDS_UNKNOWN), LoadText(IDS_C_REFLASH)},
       {},
       L"unknown"},
      {"stopped after the first byte",
       AfterFirstByte(Outcome::Stopped, 1024),
       std::nullopt,
       L"",
       kExitFailedMidFlash,
       L"stopped",
       IDS_C_VERDICT_UNFINISHED,
       {LoadText(IDS_C_FAIL_CONNECTION), sent1024, LoadText(IDS_HOLDS_PART)},
       {LoadText(IDS_C_STOPPED)},
       L"unchanged"},
  };
  const DeviceTarget target{1, "\\\\?\\usb#vid_0bb4&pid_0a51#1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceVerdict v =
        VerdictOf(target, c.run, c.failure ? &*c.failure : nullptr, c.filesMissing, L"C:\\Logs\\r47flash.log");
    EXPECT_EQ(v.code, c.code);
    // The verdict's own words up to the first field.
    const std::wstring format = LoadText(c.verdict);
    const std::wstring lead = format.substr(0, format.find(L"%s"));
    ASSERT_FALSE(lead.empty()) << "text " << c.verdict << " not in the program's string table";
    EXPECT_EQ(v.text.compare(0, lead.size(), lead), 0) << Narrow(v.text);
    for (const std::wstring& part : c.says) {
      ASSERT_FALSE(part.empty());
      EXPECT_TRUE(Has(v.text, part)) << Narrow(v.text) << "\nwithout\n" << Narrow(part);
    }
    for (const std::wstring& part : c.never) {
      ASSERT_FALSE(part.empty());
      EXPECT_FALSE(Has(v.text, part)) << Narrow(v.text) << "\nwith\n" << Narrow(part);
    }
    const std::wstring json = v.Json();
    EXPECT_TRUE(Has(json, L"\"result\":\"" + std::wstring(c.result) + L"\"")) << Narrow(json);
    EXPECT_TRUE(Has(json, L"\"exit\":" + std::to_wstring(static_cast<int>(c.code)) + L",")) << Narrow(json);
    const std::wstring holds = c.holds ? L"\"holds\":\"" + std::wstring(c.holds) + L"\"" : L"\"holds\":null";
    EXPECT_TRUE(Has(json, holds)) << Narrow(json);
  }
}

// --- JSON ---

TEST(ConsoleJson, StringsAreEscaped) {
  struct Case {
    std::wstring text;
    std::wstring json;
  } cases[] = {
      {L"", L"\"\""},
      {L"plain", L"\"plain\""},
      {L"say \"yes\"", L"\"say \\\"yes\\\"\""},
      {L"C:\\Logs\\r47flash.log", L"\"C:\\\\Logs\\\\r47flash.log\""},
      {L"\\\"", L"\"\\\\\\\"\""},
      {L"a\nb\r\nc\td", L"\"a\\nb\\r\\nc\\td\""},
      // Other control characters as \u00XX, lower-case hex; DEL too.
      {std::wstring(1, L'\0'), L"\"\\u0000\""},
      {L"\x01", L"\"\\u0001\""},
      {L"\b\f", L"\"\\u0008\\u000c\""},
      {L"\x1b[0m", L"\"\\u001b[0m\""},
      {L"\x1f", L"\"\\u001f\""},
      {L"\x7f", L"\"\\u007f\""},
      // Everything else as it is: the line is UTF-8.
      {L" ~/'", L"\" ~/'\""},
      {L"Ger\u00e4t \u2013 \u00df\u20ac", L"\"Ger\u00e4t \u2013 \u00df\u20ac\""},
      {L"\x80\xa0", L"\"\x80\xa0\""},
      {L"\xd83d\xde00", L"\"\xd83d\xde00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.json));
    EXPECT_EQ(JsonString(c.text), c.json);
  }
  // Device paths and digests come as bytes; a byte above 0x7F stands for itself.
  EXPECT_EQ(JsonString(std::string("\\\\?\\usb#vid_0bb4")), L"\"\\\\\\\\?\\\\usb#vid_0bb4\"");
  EXPECT_EQ(JsonString(std::string("\xe4\"\n")), L"\"\u00e4\\\"\\n\"");
}

TEST(ConsoleJson, MembersInTheirOrderAndNumbersWhole) {
  JsonObject o;
  o.Add(L"event", L"step").Add(L"device", std::string("\\\\?\\usb#1")).AddNull(L"percent");
  o.Add(L"bytes", uint64_t{5000000000}).Add(L"size", uint32_t{4294967295U}).Add(L"number", -1);
  o.AddBool(L"busy", false).AddBool(L"firstByteSent", true).Add(L"none", static_cast<const wchar_t*>(nullptr));
  o.AddRaw(L"present", L"[]").Add(L"text", L"\"x\"\n");
  EXPECT_EQ(o.Text(),
            L"{\"event\":\"step\",\"device\":\"\\\\\\\\?\\\\usb#1\",\"percent\":null,\"bytes\":5000000000,"
            L"\"size\":4294967295,\"number\":-1,\"busy\":false,\"firstByteSent\":true,\"none\":\"\","
            L"\"present\":[],\"text\":\"\\\"x\\\"\\n\"}");
  EXPECT_EQ(JsonObject().Text(), L"{}");
}

TEST(ConsoleJson, WholeLines) {
  // A handheld cut off mid-flash, not pinned yet when its run began: the line names
  // the device path chosen at the start.
  DeviceVerdict v;
  v.target = {2, "\\\\?\\usb#vid_0bb4&pid_0a51#2"};
  v.record = AfterFirstByte(Outcome::Failed, 1024);
  v.record.devicePath.clear();
  v.code = kExitFailedMidFlash;
  v.text = L"1 \"2\" \u00e4";
  v.logPath = L"C:\\Logs\\r47flash 2.log";
  EXPECT_EQ(v.Json(),
            L"{\"event\":\"verdict\",\"device\":\"\\\\\\\\?\\\\usb#vid_0bb4&pid_0a51#2\",\"number\":2,"
            L"\"result\":\"failed\",\"exit\":6,\"image\":\"r47os.img\",\"imageSize\":4096,\"bytes\":1024,"
            L"\"firstByteSent\":true,\"holds\":\"unchanged\",\"text\":\"1 \\\"2\\\" \u00e4\","
            L"\"log\":\"C:\\\\Logs\\\\r47flash 2.log\"}");

  // The overall line counts the handhelds written, those with step 2 left, and the rest.
  DeviceVerdict written, stepTwo;
  written.code = kExitWritten;
  stepTwo.code = kExitStepTwoLeft;
  const std::vector<DeviceVerdict> four = {written, v, stepTwo, written};
  EXPECT_EQ(OverallJson(kExitFailedMidFlash, four, L"t", {"\\\\?\\usb#1", "\\\\?\\usb#2"}),
            L"{\"event\":\"overall\",\"exit\":6,\"devices\":4,\"written\":2,\"stepTwoLeft\":1,\"notWritten\":1,"
            L"\"present\":[\"\\\\\\\\?\\\\usb#1\",\"\\\\\\\\?\\\\usb#2\"],\"text\":\"t\"}");
  // Refused before any run: no verdicts, none present.
  EXPECT_EQ(OverallJson(kExitNoDevice, {}, L"", {}),
            L"{\"event\":\"overall\",\"exit\":4,\"devices\":0,\"written\":0,\"stepTwoLeft\":0,\"notWritten\":0,"
            L"\"present\":[],\"text\":\"\"}");

  // As a pipe or a file gets it: UTF-8, whatever the console's code page.
  JsonObject o;
  o.Add(L"text", L"\u00e4\u2013\xd83d\xde00");
  EXPECT_EQ(Encode(o.Text(), CP_UTF8), "{\"text\":\"\xc3\xa4\xe2\x80\x93\xf0\x9f\x98\x80\"}");
}

}  // namespace
