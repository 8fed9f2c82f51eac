// One run's log: what the run showed and exchanged with the device, line by line with
// the time, in a file of its own that the user can send to whoever helps them. Any
// thread may add a line; none waits for the disk: a thread of the log's own writes the
// lines out, a few times a second, and a record of the run (record_lines.h) at once,
// flushed to the disk, so that a run killed a moment later leaves it behind. A log
// that cannot be written costs the flash nothing: the lines are still kept in memory.
#pragma once
#include <windows.h>

#include <string>

// <local application data>\r47flash\Protokolle, or "" when the system names no such
// folder. Both programs log there.
std::wstring DefaultLogFolder();

class RunLog {
 public:
  RunLog();
  // Writes out what is queued, bounded (see Close).
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Starts the log file `fileName` in `folder` (created when missing) and removes the
  // oldest log files there beyond the newest `keep`. False when no file could be
  // made: the log then lives in memory only. Lines added before go in first.
  bool Open(const std::wstring& folder, const std::wstring& fileName, size_t keep);
  // Writes out what is queued (waiting a bounded time for the disk) and closes the
  // file. Lines added later are kept in memory only.
  void Close();

  // Adds one line, stamped with the local time. Never waits for the disk.
  void Line(const std::wstring& text);
  // Adds a line that must reach the disk soon: the writer wakes at once and flushes it.
  void UrgentLine(const std::wstring& text);

  std::wstring Path() const;    // the file, "" when there is none
  std::wstring Text() const;    // every line so far, CRLF-separated
  std::wstring Folder() const;  // the folder Open was given (also when no file could be made)
  SYSTEMTIME Started() const;   // when the log began (local time)

  struct State;  // the writer thread's too

 private:
  State* state_;  // freed only once its writer has ended
};
