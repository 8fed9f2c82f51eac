// What the next start knows of the run before it, from that run's log: a flash that
// was killed is named once, with how far it got; after the boot loader the idle line
// names the second step, and the next run confirms the version the device reports.
#include <cwchar>
#include <fstream>
#include <iterator>

#include "device_scenario.h"
#include "way_back_texts.h"

namespace e2e {
namespace {

constexpr size_t kOsSize = 300007;
const wchar_t kNoticeCaption[] = L"Letzte Aktualisierung nicht abgeschlossen";
const wchar_t kDownloading[] = L"Lädt ROM-Daten herunter: ";

class EarlierRun : public DeviceScenario {
 protected:
  void WriteFiles(int bootHigh, int bootLow) {
    folder_.Write(kOsName, OsImage(kOsSize));
    folder_.Write(kBootName, BootImage(100000));
    work_.Write(L"version.ver", VersionFileText(bootHigh, bootLow));
  }
};

// "r47flash-20260102-080500-12.log" as the notice names the run: "02.01.2026 um 08:05".
std::wstring WhenOfLog(const std::wstring& path) {
  const size_t at = path.rfind(L"r47flash-") + 9;
  const std::wstring d = path.substr(at, 8), t = path.substr(at + 9, 4);
  return d.substr(6, 2) + L"." + d.substr(4, 2) + L"." + d.substr(0, 4) + L" um " + t.substr(0, 2) + L":" +
         t.substr(2, 2);
}

// Killed as the Task Manager ends it, while the image goes out. The next start names
// that run before anything else; the start after it does not again.
TEST_F(EarlierRun, AFlashKilledMidTransferIsNamedOnceAtTheNextStart) {
  WriteFiles(1, 3);
  // The device stops taking data a third of the way: the transfer stands still there.
  StartDevice({"--version", "0x0103", "--hang", "writes:100000"});
  StartProgram();
  if (HasFatalFailure()) return;
  TickAndUpdate();
  if (HasFatalFailure()) return;
  const DWORD killedRun = program_->ProcessId();
  // Killed once its log on disk has a percentage of the transfer, as a log has it
  // after the program's writer caught up.
  ASSERT_TRUE(ProgramRun::WaitUntil(
      [&] {
        for (const auto& line : LinesStartingWith(LogOfRun(killedRun), std::wstring(L"status: \"") + kDownloading))
          if (line != LoggedStatus(std::wstring(kDownloading) + L"0 %")) return true;
        return false;
      },
      kUpdateWait))
      << Joined(LogOfRun(killedRun));
  const std::wstring killedLog = ToolLogOfRun(killedRun);
  program_.reset();  // TerminateProcess
  device_->Stop();
  const uint64_t took = device_->ReceivedStream().size();

  // The next start: the notice, then an idle window that Exit ends.
  StartProgram();
  if (HasFatalFailure()) return;
  {
    BoxLog boxes(program_->ProcessId(), nullptr,
                 [&](const BoxRecord&, HWND window) { SaveScreenshot(L"e2e-start-notice-killed", window); });
    ASSERT_TRUE(ProgramRun::WaitUntil([&] { return !boxes.WayBacks().empty(); }, kShortWait))
        << "no notice about the killed run";
    EXPECT_TRUE(boxes.Boxes().empty()) << Describe(boxes.Boxes());
    const BoxRecord notice = boxes.WayBacks()[0];
    EXPECT_EQ(notice.caption, kNoticeCaption);
    const std::wstring& text = notice.text;
    const std::string said = Narrow(text);
    EXPECT_EQ(text.find(L"Die Aktualisierung vom " + WhenOfLog(killedLog) +
                        L" Uhr wurde nicht abgeschlossen: Das Programm wurde währenddessen beendet"),
              0u)
        << said;
    // As the log recorded it: some of the image, never more than the device took.
    const int64_t atLeast = ExpectTheWayBack(text, "the notice about a killed run");
    EXPECT_GT(atLeast, 0) << said;
    EXPECT_LE(static_cast<uint64_t>(atLeast), took) << said;
    EXPECT_NE(text.find(L"\r\nVom Image übertragen: mindestens "), std::wstring::npos) << said;
    // Only what the program knows: a log that simply ends may lack the device's reports.
    EXPECT_NE(text.find(L"von 300.007 Byte)\r\nEine Meldung des Geräts zum Löschen oder Schreiben steht nicht im "
                        L"Protokoll.\r\n"),
              std::wstring::npos)
        << said;
    EXPECT_EQ(text.find(L"keinen Fortschritt"), std::wstring::npos) << said;
    const std::wstring logLine = L"\r\nProtokoll dieser Aktualisierung: " + killedLog;
    ASSERT_GT(text.size(), logLine.size()) << said;
    EXPECT_EQ(text.substr(text.size() - logLine.size()), logLine) << said;
  }
  const EndedByExit second = EndWithExit(*program_);
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(second.BoxesLogged(), 1u) << Joined(second.log);

  // The start after it: the same run is the last that sent an image, its notice shown.
  StartProgram();
  if (HasFatalFailure()) return;
  const EndedByExit third = EndWithExit(*program_);
  EXPECT_TRUE(third.ended);
  // The notice is posted as the window starts, so it would have come before Exit.
  EXPECT_EQ(third.BoxesLogged(), 0u) << Joined(third.log);
  EXPECT_EQ(
      LinesStartingWith(third.log, L"earlier run ended mid-flash: " + killedLog + L" (its notice was shown before)")
          .size(),
      1u)
      << Joined(third.log);
}

// What a later start says of a run comes from the run's records alone: a real failed
// run's log with every other line put into other words gives the same notice.
TEST_F(EarlierRun, TheNoticeIsTheSameWhateverTheLogsOtherLinesSay) {
  WriteFiles(1, 3);
  StartDevice({"--version", "0x0103", "--unplug-at", "transfer:100000"});
  StartProgram();
  if (HasFatalFailure()) return;
  {
    BoxLog boxes(program_->ProcessId());
    TickAndUpdate();
    if (HasFatalFailure()) return;
    ExpectEndsWithZero(kUpdateWait);
  }
  const std::wstring failedLog = ToolLogOfRun(program_->ProcessId());
  ASSERT_FALSE(failedLog.empty());
  device_->Stop();

  auto notice = [&]() -> std::wstring {
    StartProgram();
    if (HasFatalFailure()) return L"";
    BoxLog boxes(program_->ProcessId());
    EXPECT_TRUE(ProgramRun::WaitUntil([&] { return !boxes.WayBacks().empty(); }, kShortWait))
        << "no notice about the failed run";
    const auto shown = boxes.WayBacks();
    const EndedByExit ended = EndWithExit(*program_);
    EXPECT_TRUE(ended.ended);
    return shown.empty() ? L"" : shown[0].caption + L"\n" + shown[0].text;
  };
  const std::wstring before = notice();
  ASSERT_NE(before.find(L"Letzte Aktualisierung nicht abgeschlossen\n"), std::wstring::npos) << Narrow(before);

  // Every line that is not a record, the first one too, in other words; the mark that
  // the notice was shown taken away.
  std::ifstream in(Narrow(failedLog), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::string rewritten = bytes.substr(0, 3);  // the byte order mark
  int records = 0, others = 0;
  for (size_t at = 3; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    end = end == std::string::npos ? bytes.size() : end + 2;
    const std::string line = bytes.substr(at, end - at);
    if (line.find("@r47run/") != std::string::npos) {
      rewritten += line;
      ++records;
    } else {
      std::string words(line.rbegin(), line.rend());
      rewritten += "anders gesagt, Zeile " + std::to_string(++others) + ": " +
                   std::string(words.begin() + (words.compare(0, 2, "\n\r") == 0 ? 2 : 0), words.end()) + "\r\n";
    }
    at = end;
  }
  ASSERT_GT(records, 3);
  ASSERT_GT(others, 10);
  std::ofstream(Narrow(failedLog), std::ios::binary | std::ios::trunc) << rewritten;
  ASSERT_TRUE(DeleteFileW((failedLog + L".seen").c_str()));

  const std::wstring after = notice();
  EXPECT_EQ(after, before) << Narrow(before) << "\n---\n" << Narrow(after);
}

// The boot loader written: the next start's idle line names the second step, and its
// update confirms the version that the device now reports, on the line and in the log.
TEST_F(EarlierRun, AfterTheBootLoaderTheSecondStepIsNamedAndTheVersionConfirmed) {
  WriteFiles(1, 3);
  StartDevice({"--version", "0x0102"});
  StartProgram();
  if (HasFatalFailure()) return;
  {
    BoxLog boxes(program_->ProcessId());
    TickAndUpdate();
    if (HasFatalFailure()) return;
    ExpectEndsWithZero(kUpdateWait);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << Describe(boxes.Boxes());
    EXPECT_EQ(boxes.Boxes()[0].caption, L"USB Update Success!");
  }
  // The handheld starts again with the boot loader that was written.
  device_->Stop();
  StartDevice({"--version", "0x0103"});

  StartProgram();
  if (HasFatalFailure()) return;
  BoxLog boxes(program_->ProcessId());
  EXPECT_TRUE(program_->WaitForText(
      kStatus, L"Boot-Loader geschrieben. Schritt 2: Häkchen setzen, „Aktualisieren“ klicken.", kShortWait))
      << Narrow(program_->Text(kStatus));
  program_->Settle();
  SaveScreenshot(L"e2e-step-two-line", program_->Window());
  TickAndUpdate();
  if (HasFatalFailure()) return;
  ExpectEndsWithZero(kUpdateWait);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u) << Describe(shown);
  EXPECT_EQ(shown[0].text, L"Image erfolgreich aktualisiert. r47 wird automatisch neu gestartet.");
  const auto log = LogOfRun(program_->ProcessId());
  EXPECT_EQ(LinesStartingWith(
                log, LoggedStatus(L"Gerät: Boot-Loader 1.3 bestätigt – benötigt: 1.3 – gewählt: Quon_r47PDA.ubi"))
                .size(),
            1u)
      << Joined(log);
}

}  // namespace
}  // namespace e2e
