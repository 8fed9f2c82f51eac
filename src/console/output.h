// What the console tool writes: German lines for people, or with --json one JSON
// object per line and nothing else on standard output. Any thread may write; lines
// never interleave, and none waits for the reader: a thread of the output's own
// writes them, so that a reader that stops reading (a paused "more") never holds up a
// flash. A console gets the text as it is (WriteConsoleW); a pipe or a file gets JSON
// as UTF-8 and lines for people in the console's code page, which is what a batch
// file reads.
#pragma once
#include <windows.h>

#include <string>

#include "util/handle.h"

class ConsoleOutput {
 public:
  explicit ConsoleOutput(bool json);
  // Writes out what is queued, waiting a bounded time for the reader.
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  bool Json() const { return json_; }
  // A line for people on standard output; left out with --json.
  void Line(const std::wstring& text);
  // A line for people on standard error (a refusal, a failure); left out with --json,
  // where the same text goes into the JSON.
  void ErrorLine(const std::wstring& text);
  // One JSON object on a line of its own; only with --json.
  void Object(const std::wstring& json);

  struct State;  // the writer thread's too

 private:
  void Queue(DWORD stream, const std::wstring& text, bool utf8);
  bool json_;
  State* state_;  // freed by whichever of the two ends last
  UniqueHandle thread_{nullptr};
};

// `text` in `codePage`, for a file or a pipe.
std::string Encode(const std::wstring& text, UINT codePage);
