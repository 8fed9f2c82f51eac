// The human lines that frame a run's log: its first line (which tells a log of this
// program's from any other file), its closing line, and the time stamp of each line.
// Nothing reads a run's course back from these: that is the records' job
// (record_lines.h).
#pragma once
#include <windows.h>

#include <string>

#include "run/run_record.h"

// A run's first line: "r47flash <version> started, process <id>".
std::wstring StartLine(const std::wstring& version, DWORD processId);
// Whether `text` (a log's text from its start) begins with a start line; its time
// stamp in *started.
bool BeginsWithStartLine(const std::wstring& text, SYSTEMTIME* started);

// The closing line for people: how the run's last update ended.
std::wstring ClosingLine(const RunRecord& record);

// One line of a log: its time stamp and what follows it. False for a line without the
// stamp (the continuation of a multi-line text, or a line of some other file).
bool SplitLogLine(const std::wstring& line, SYSTEMTIME* time, std::wstring* text);
// The stamp that LogLine puts before a line's text: "YYYY-MM-DD hh:mm:ss.mmm  ".
std::wstring LogStamp(const SYSTEMTIME& time);
