// The log files that runs of either program leave in the log folder: their names,
// which of them to remove, reading them back (the whole of a short one, the end of a
// long one), and the last record each holds.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "run/run_record.h"

// The name of a run's log file: r47flash-YYYYMMDD-HHMMSS-<process id>.log, so that
// names sort by time; with `runIndex` (one of several runs of one process, from 1)
// r47flash-YYYYMMDD-HHMMSS-<process id>-<index>.log.
std::wstring LogFileName(const SYSTEMTIME& time, DWORD processId, unsigned runIndex = 0);
// The start time, process id and run index (0 for none) a log file name carries;
// false for other names.
bool ParseLogFileName(const std::wstring& name, SYSTEMTIME* started, DWORD* processId, unsigned* runIndex = nullptr);
// Of the log file names given (other names are left alone), the ones to remove so
// that the newest `keep` stay: newest by the time, then the process and the run's
// index as numbers.
std::vector<std::wstring> LogFilesToPrune(std::vector<std::wstring> names, size_t keep);
// Removes the log files in `folder` beyond the newest `keep`, each with its mark, but
// none of a run cut off mid-flash whose notice was not shown yet.
void PruneLogFiles(const std::wstring& folder, size_t keep);
// A file beside a log that belongs to it is named like it with this ending (".seen",
// see MidFlashNoticeShown); it goes with the log.
extern const wchar_t kLogMarkSuffix[];

// The paths of the logs in `folder` other than the file `except`, newest first (by
// the time their names carry). Nothing is read.
std::vector<std::wstring> KeptLogPaths(const std::wstring& folder, const std::wstring& except);

// A log an earlier run left behind.
struct KeptLog {
  std::wstring path;
  SYSTEMTIME started{};     // as its name says
  bool programLog = false;  // it holds a record, or begins with this program's start line
  bool hasRecord = false;   // it holds a record of its run (a log of an earlier version holds none)
  RunRecord record;         // the last one
};
// The logs in `folder` other than the file `except`, newest first, each with its last
// record (only the first line and the end of each file are read).
std::vector<KeptLog> KeptLogs(const std::wstring& folder, const std::wstring& except);
// A log file's text. Of a file longer than `limitBytes` only the end is read (from a
// line start), and *cut says so. False with the system error when it cannot be read.
bool ReadLogFile(const std::wstring& path, size_t limitBytes, std::wstring* text, bool* cut, DWORD* error);
// The start and the end of a log file, each from whole lines, however long the file:
// `head` holds at most its first `headBytes`, `tail` at most its last `tailBytes`. A
// file that fits in both is read whole into `head`, and `tail` stays empty.
struct LogExcerpt {
  std::wstring head;
  std::wstring tail;
  bool cut = false;  // the file's middle was left out
};
bool ReadLogExcerpt(const std::wstring& path, size_t headBytes, size_t tailBytes, LogExcerpt* excerpt, DWORD* error);

// The last record of the log at `path`, read bounded (its end): false when the file
// cannot be read (*error) or holds no record.
bool ReadRunRecordFile(const std::wstring& path, RunRecord* record, DWORD* error);
// The newest log in `folder` of a run that began to send an image, other than `except`
// (this run's own): its path and its last record. False when there is none. That run
// decides what the handheld may hold; runs that sent nothing say nothing about it and
// are passed over, as are files without a record.
bool ReadNewestFlashRun(const std::wstring& folder, const std::wstring& except, std::wstring* path, RunRecord* record);

// A run that sent an image, as a later start weighs it.
struct FoundFlashRun {
  std::wstring logPath;
  RunRecord record;   // its last
  bool live = false;  // its process still runs it (RunProcessLives)
  bool told = false;  // its notice was shown (MidFlashNoticeShown)
};
// Of runs that sent an image, newest first: those to tell as cut off, by index. For
// each handheld only its newest run counts; it is told when it ended mid-flash and
// its process is gone. Told ones are given too (with `told`).
std::vector<size_t> InterruptedRunsOf(const std::vector<FoundFlashRun>& newestFirst);
// The process of `run` still runs it: its record is not closed, and a process with
// its id lives that began no later than the run (an id given again later does not
// count).
bool RunProcessLives(const RunRecord& run);
// The runs of the logs in `folder` other than `except` that InterruptedRunsOf names,
// newest first; every log is read (bounded: its head and end).
std::vector<FoundFlashRun> ReadInterruptedRuns(const std::wstring& folder, const std::wstring& except);

// The mark that the notice about the run of the log at `logPath` was shown: a file
// beside the log (its name with ".seen"), removed with it when the log is pruned.
bool MidFlashNoticeShown(const std::wstring& logPath);
// Records it; false when the mark could not be written (the notice then comes again).
bool MarkMidFlashNoticeShown(const std::wstring& logPath);
