// The window after a failed flash, for each kind of failure once the image began to
// go out, and the next start's notice about that run: after the failure's own box
// each says what happened and the way back into ROM flash mode, switch by switch, with
// the tick box and the button, then the details with the amount sent and the log. An
// Enter repeated from the box before leaves the window open; the program then ends as
// before.
#include "device_scenario.h"
#include "res/resource.h"
#include "way_back_texts.h"

namespace e2e {
namespace {

constexpr size_t kImageSize = 300007;  // large enough for the device to format and write
const wchar_t kCaption[] = L"Aktualisierung nicht abgeschlossen";
const wchar_t kNoticeCaption[] = L"Letzte Aktualisierung nicht abgeschlossen";
const wchar_t kNoStage[] = L"Das Gerät hat keinen Fortschritt beim Löschen oder Schreiben gemeldet.";

struct WayBackCase {
  std::vector<std::string> fault;  // the simulated handheld's fault
  const wchar_t* boxCaption;       // the failure's own box, as before
  const wchar_t* headline;         // what happened: the window's first words
  const wchar_t* stage;            // the stage line
  const wchar_t* deviceText;       // the device's text made readable; null: none shown
  const wchar_t* screenshot;
};

// Presses Enter three times in the window, as a key held down from the box before
// would, in whatever control has the focus; true when the window is still open after
// the program took them.
bool StaysOpenAfterEnter(HWND window) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (!GetGUIThreadInfo(thread, &gui) || !gui.hwndFocus) return false;
  for (int i = 0; i < 3; ++i) {
    PostMessageW(gui.hwndFocus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(gui.hwndFocus, WM_CHAR, L'\r', 0x001C0001);
    PostMessageW(gui.hwndFocus, WM_KEYUP, VK_RETURN, 0xC01C0001);
  }
  // A marker behind the keys, twice: once it is taken, so are the keys and whatever
  // they posted in turn.
  HWND text = GetDlgItem(window, IDC_WAYBACK_TEXT);
  for (WPARAM mark : {1, 2}) {
    PostMessageW(text, EM_SETSEL, mark, mark + 1);
    const bool taken = ProgramRun::WaitUntil(
        [&] {
          DWORD start = 0;
          DWORD_PTR ignored = 0;
          if (!IsWindow(text)) return true;
          SendMessageTimeoutW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0, SMTO_ABORTIFHUNG, 1000, &ignored);
          return start == mark;
        },
        kShortWait);
    if (!taken) return false;
  }
  return IsWindow(window) && IsWindowVisible(window);
}

class WayBack : public DeviceScenario {
 protected:
  void Run(const WayBackCase& c) {
    folder_.Write(kOsName, OsImage(kImageSize));
    folder_.Write(kBootName, BootImage(100000));
    work_.Write(L"version.ver", VersionFileText(1, 3));
    // One stage step per report the program takes, 20 % each: the stage last
    // reported is the same on every run.
    std::vector<std::string> options = {"--version", "0x0103", "--pace-ms", "0", "--step", "20"};
    options.insert(options.end(), c.fault.begin(), c.fault.end());
    StartDevice(options);
    StartProgram();
    if (HasFatalFailure()) return;
    bool stayedOpen = false;
    std::string cut = "not shown";
    BoxLog boxes(
        program_->ProcessId(),
        [&](const BoxRecord&, HWND window) {
          SaveScreenshot(std::wstring(c.screenshot) + L"-box", program_->Window(), {window});
        },
        [&](const BoxRecord&, HWND window) {
          SaveScreenshot(c.screenshot, window);
          cut = WholeTextShown(window);
          stayedOpen = StaysOpenAfterEnter(window);
        });
    TickAndUpdate();
    if (HasFatalFailure()) return;

    // The program still ends by itself, with 0, once the window is closed.
    ExpectEndsWithZero(kUpdateWait);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << Describe(shown);
    EXPECT_EQ(shown[0].caption, c.boxCaption);
    const auto wayBacks = boxes.WayBacks();
    ASSERT_EQ(wayBacks.size(), 1u) << Describe(wayBacks);
    EXPECT_EQ(wayBacks[0].caption, kCaption);
    EXPECT_TRUE(stayedOpen) << "Enter closed the window unread";
    EXPECT_EQ(cut, "") << "the first screen does not hold the whole text";
    const std::wstring& text = wayBacks[0].text;
    const std::string said = Narrow(text) + "\ndevice:\n" + device_->Events();

    // Meaning first, then the way back, then the details: the bytes sent are the
    // complete write requests the device took.
    EXPECT_EQ(text.find(c.headline), 0u) << said;
    uint64_t sent = 0;
    for (unsigned w : device_->WriteSizes()) sent += w;
    EXPECT_EQ(ExpectTheWayBack(text, "the window after the failure"), static_cast<int64_t>(sent)) << said;
    EXPECT_NE(text.find(std::wstring(L"Byte)\r\n") + c.stage + L"\r\n"), std::wstring::npos) << said;
    // Which share the amount is, beside the status line's other scale.
    EXPECT_NE(text.find(L" % der Datei ("), std::wstring::npos) << said;
    EXPECT_NE(text.find(L"\r\nDie Statuszeile „Lädt ROM-Daten herunter“ zählt die ganze Aktualisierung"),
              std::wstring::npos)
        << said;
    if (c.deviceText)
      EXPECT_NE(text.find(std::wstring(L"\r\nFehlermeldung des Geräts: ") + c.deviceText + L"\r\n"), std::wstring::npos)
          << said;
    else
      EXPECT_EQ(text.find(L"Fehlermeldung des Geräts"), std::wstring::npos) << said;

    // This run's log, by its full path; the log holds the window as it holds a box.
    const std::wstring logPath = ToolLogOfRun(program_->ProcessId());
    ASSERT_FALSE(logPath.empty());
    const std::wstring logLine = L"\r\nProtokoll dieser Aktualisierung: " + logPath;
    ASSERT_GT(text.size(), logLine.size()) << said;
    EXPECT_EQ(text.substr(text.size() - logLine.size()), logLine) << said;
    bool logged = false;
    for (const auto& line : LogOfRun(program_->ProcessId()))
      logged = logged || line.rfind(L"message box [Aktualisierung nicht abgeschlossen]: \"", 0) == 0;
    EXPECT_TRUE(logged) << Joined(LogOfRun(program_->ProcessId()));

    // The next start names that run in the same kind of window: what the handheld may
    // hold again, the way back again, and the amount from its log.
    StartProgram();
    if (HasFatalFailure()) return;
    std::string noticeCut = "not shown";
    BoxLog notice(program_->ProcessId(), nullptr, [&](const BoxRecord&, HWND window) {
      SaveScreenshot(std::wstring(c.screenshot) + L"-notice", window);
      noticeCut = WholeTextShown(window);
    });
    ASSERT_TRUE(ProgramRun::WaitUntil([&] { return !notice.WayBacks().empty(); }, kShortWait))
        << "no notice about the failed run";
    const BoxRecord next = notice.WayBacks()[0];
    EXPECT_EQ(next.caption, kNoticeCaption);
    EXPECT_EQ(ExpectTheWayBack(next.text, "the notice at the next start"), static_cast<int64_t>(sent))
        << Narrow(next.text);
    // Its first sentence, as the window said it; a stored image's headline said it there.
    if (text.rfind(L"Das neue Image ist gespeichert.", 0) != 0) {
      const size_t holds = text.find(L"\r\n\r\nDas ");
      ASSERT_NE(holds, std::wstring::npos) << said;
      EXPECT_NE(next.text.find(text.substr(holds, text.find(L'.', holds) - holds)), std::wstring::npos)
          << Narrow(next.text);
    }
    EXPECT_EQ(noticeCut, "") << "the notice's first screen does not hold the whole text";
    const std::wstring noticeLog = L"\r\nProtokoll dieser Aktualisierung: " + logPath;
    EXPECT_EQ(next.text.substr(next.text.size() - std::min(next.text.size(), noticeLog.size())), noticeLog)
        << Narrow(next.text);
    EXPECT_TRUE(EndWithExit(*program_).ended);
  }
};

const wchar_t kError[] = L"Error";
const wchar_t kFormatFailed[] = L"FORMAT\u5931\u6557";
const wchar_t kWriteFailed[] = L"\u4E0B\u8F09\u5931\u6557";

TEST_F(WayBack, UnplugDuringTheTransfer) {
  Run({{"--unplug-at", "transfer:100000"},
       kError,
       L"Die USB-Verbindung brach ab, während das Image zum Gerät ging.",
       kNoStage,
       nullptr,
       L"e2e-way-back-transfer"});
}
TEST_F(WayBack, FormatFailure) {
  Run({{"--format-fail-at", "40", "--fail-text", "Block 12 defekt"},
       kFormatFailed,
       L"Das Gerät meldet einen Fehler beim Löschen seines Speichers.",
       L"Letzte Meldung des Geräts: Löschen 20 %",
       L" E<7F> Block 12 defekt",
       L"e2e-way-back-format"});
}
TEST_F(WayBack, WriteFailure) {
  Run({{"--write-fail-at", "40", "--fail-text", "Sektor 7 defekt"},
       kWriteFailed,
       L"Das Gerät meldet einen Fehler beim Schreiben des neuen Images.",
       L"Letzte Meldung des Geräts: Schreiben 20 %",
       L"@E <7F>Sektor 7 defekt",
       L"e2e-way-back-write"});
}
TEST_F(WayBack, StatusChannelLostDuringTheMonitor) {
  Run({{"--unplug-at", "write:40"},
       kError,
       L"Die USB-Verbindung brach ab, nachdem das Image beim Gerät war",
       L"Letzte Meldung des Geräts: Schreiben 40 %",
       nullptr,
       L"e2e-way-back-monitor"});
}
// The device reported the image stored: the window leads with that.
TEST_F(WayBack, CommandPacketLost) {
  Run({{"--unplug-at", "command"},
       L"start",
       L"Das neue Image ist gespeichert.",
       L"Letzte Meldung des Geräts: Image gespeichert",
       nullptr,
       L"e2e-way-back-command"});
}

}  // namespace
}  // namespace e2e
