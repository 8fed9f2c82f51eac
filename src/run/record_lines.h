// The run's record, saved in the run's log as tagged lines of its own: a fixed tag
// with the format's version, then key=value fields separated by blanks. Each line
// holds the whole record as it stands at one milestone, so that the last tagged line
// of a log is what a later start needs, however the program ended; a log whose last
// record is not closed is from a run that was killed. Every other line of the log is
// for people and may say anything.
#pragma once
#include <string>

#include "run/run_record.h"

// "@r47run/2": a line's text (after its time stamp) that begins with it is a record.
// Each line ends with the field "whole=1"; a line without it was cut and is no
// record. Lines of "@r47run/1", which had no such field, are still read.
extern const wchar_t kRecordTag[];

// The tagged line for `record` at `milestone` (a word for people reading the log;
// the reader passes it over).
std::wstring RecordLine(const RunRecord& record, const wchar_t* milestone);

// One line of a log (with or without its time stamp): the record it holds. False for
// a line that is no record of this version, or a damaged one.
bool ParseRecordLine(const std::wstring& line, RunRecord* record);

// The last record in `text` (a log's text, or its end): false when it holds none.
bool LastRecordIn(const std::wstring& text, RunRecord* record);
