/*
 * Folds one decoded report into the device stage: a Format or Write report replaces it, and a
 * report naming neither keeps the previous stage.
 */
#include "flash/device_stage.h"

DeviceStage NextStage(const DeviceStage& last, const DecodedReport& report) {
  DeviceStage next;
  switch (report.stage) {
    case DecodedReport::Stage::Format:
      next.kind = DeviceStage::Kind::Format;
      next.finished = report.formatFinished;
      break;
    case DecodedReport::Stage::Write:
      next.kind = DeviceStage::Kind::Write;
      next.finished = report.stored;
      break;
    case DecodedReport::Stage::None:
      return last;
  }
  // The finished mark wins over the failure code, as on the bar.
  next.failed = report.failed && !next.finished;
  // A failed stage keeps its percent only within the same kind: Write at 40 then a Write failure
  // gives 40, and after a Format stage it gives 0.
  if (next.finished)
    next.percent = 100;
  else if (next.failed)
    next.percent = last.kind == next.kind ? last.percent : 0;
  else
    next.percent = report.progress > 100 ? 100 : report.progress;
  return next;
}
