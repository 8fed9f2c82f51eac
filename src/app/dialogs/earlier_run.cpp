/*
 * Reads what earlier runs of the program left in the flash log folder, logs it, and tells the user
 * once about each run that ended mid-flash. ReadEarlierRun fills the EarlierRun that the other
 * functions only read. OfferEarlierRunNotice posts a message to the window while some interrupted
 * run's notice is unmarked, and ShowEarlierRunNotice marks each such run shown and lists them all
 * in one window. StepTwoIsNext and BootLoaderConfirmed answer from the newest run whether it wrote
 * the boot loader.
 */
#include "app/dialogs/earlier_run.h"

#include "app/dialogs/way_back.h"
#include "app/process/flash_log.h"
#include "app/texts/run_texts.h"
#include "app/window/controls.h"
#include "app/window/window_messages.h"
#include "res/resource.h"
#include "run/kept_logs.h"
#include "text/text.h"
#include "util/system_text.h"

namespace {

// Interrupted runs whose notice has no mark yet, as pointers into earlier.interrupted, valid only
// while that EarlierRun stays unchanged.
std::vector<const FoundFlashRun*> Untold(const EarlierRun& earlier) {
  std::vector<const FoundFlashRun*> untold;
  for (const FoundFlashRun& run : earlier.interrupted)
    if (!MidFlashNoticeShown(run.logPath)) untold.push_back(&run);
  return untold;
}

}  // namespace

void ReadEarlierRun(EarlierRun* earlier) {
  *earlier = EarlierRun{};
  const std::wstring folder = FlashLogFolder(), own = FlashLogPath();
  earlier->found = ReadNewestFlashRun(folder, own, &earlier->logPath, &earlier->run);
  earlier->interrupted = ReadInterruptedRuns(folder, own);
}

void LogEarlierRun(const EarlierRun& earlier) {
  // In English like every line of the program's own: what support reads first.
  for (const FoundFlashRun& run : earlier.interrupted)
    LogLine(L"earlier run ended mid-flash: " + run.logPath + (run.told ? L" (its notice was shown before)" : L""));
  if (earlier.found && WroteBootLoader(earlier.run))
    LogLine(L"earlier run wrote the boot loader" +
            (earlier.run.bootVersionKnown ? L" " + VersionText(earlier.run.bootVersion) : std::wstring()) + L": " +
            earlier.logPath);
}

void OfferEarlierRunNotice(const MainWindowState& state) {
  if (!Untold(state.earlier).empty()) PostMessageW(state.window, kEarlierRunNoticeMessage, 0, 0);
}

void ShowEarlierRunNotice(const MainWindowState& state) {
  std::vector<FoundFlashRun> runs;
  for (const FoundFlashRun* run : Untold(state.earlier)) {
    // Marked before the box: a program ended while the box is up has shown it.
    if (!MarkMidFlashNoticeShown(run->logPath))
      LogLine(L"the notice's mark could not be written; it comes again: " + run->logPath);
    runs.push_back(*run);
  }
  // Every notice may have been marked since the offer was posted; then no window opens.
  if (runs.empty()) return;
  // The window after a failure's own, with its button that opens the newest run's log.
  ShowWayBackWindow(state.window, LoadText(IDS_LASTRUN_CAPTION), InterruptedRunsText(runs), runs[0].logPath);
}

bool StepTwoIsNext(const MainWindowState& state) { return state.earlier.found && WroteBootLoader(state.earlier.run); }

bool BootLoaderConfirmed(const MainWindowState& state, uint16_t deviceVersion) {
  return StepTwoIsNext(state) && ConfirmsBootLoader(state.earlier.run, deviceVersion);
}
