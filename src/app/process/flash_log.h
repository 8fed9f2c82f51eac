// The window program's run of updates (run/update_run.h), one for the whole process,
// and the lines of its log about what the window showed. Any thread may add a line; none waits for
// the disk.
#pragma once
#include <windows.h>

#include <string>

#include "images/discovery.h"
#include "run/update_run.h"

// The process's run: its log, its record, its updates.
UpdateRun& TheUpdateRun();

// Starts this run's log file in `folder` (created when missing) and removes the
// oldest log files there beyond the newest `keep`. False when no file could be
// made: the log then lives in memory only.
bool OpenFlashLog(const std::wstring& folder, size_t keep = kKeptLogs);
// The file of this run, "" when there is none.
std::wstring FlashLogPath();
// Everything logged since the start of the run, one line each, CRLF-separated.
std::wstring FlashLogText();
// The folder this run logs to (the one OpenFlashLog was given, also when no file could
// be made there), or DefaultLogFolder() before that.
std::wstring FlashLogFolder();
// The local time this run began (its log's name carries it).
SYSTEMTIME FlashLogStart();

// Adds one line, stamped with the local time. Any thread; never waits for the disk.
void LogLine(const std::wstring& text);

// What the window showed: a status line, a message box (also a dialog standing for one).
void LogStatus(const std::wstring& text);
void LogBox(const std::wstring& caption, const std::wstring& text);
// The window's caption as it changes for a flash (not each tick of its running time).
void LogCaption(const std::wstring& text);
// An image file that the discovery at start refused, with the reason and the system's cause.
void LogImageRefused(const RefusedImage& refused);
