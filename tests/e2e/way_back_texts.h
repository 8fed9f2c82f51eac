// What every text of the way back must give, checked the same in the window after a
// failure and in the notice at the next start.
#pragma once
#include <cstdint>
#include <string>

#include "scenario.h"

namespace e2e {

// The bytes that "Übertragen: … (65.536 von …" or "(mindestens 65.536 von …" names,
// without the dots; -1 without it.
inline int64_t BytesShown(const std::wstring& text) {
  const size_t line = text.find(L"Vom Image übertragen: ");
  if (line == std::wstring::npos) return -1;
  size_t open = text.find(L'(', line);
  if (open == std::wstring::npos) return -1;
  if (text.compare(open + 1, 11, L"mindestens ") == 0) open += 11;
  int64_t n = 0;
  for (size_t i = open + 1; i < text.size() && text[i] != L' '; ++i) {
    if (text[i] >= L'0' && text[i] <= L'9') n = n * 10 + (text[i] - L'0');
  }
  return n;
}

// What every text of the way back must give, in the window and in the notice: the way
// into ROM flash mode in its order with the tick box, whom to ask, the details, and an
// amount at a glance that is not zero when bytes went out. Returns the bytes it names.
inline int64_t ExpectTheWayBack(const std::wstring& text, const std::string& where) {
  const std::string said = where + ":\n" + Narrow(text);
  EXPECT_EQ(FirstMissingInOrder(text, WayIntoFlashMode()), L"") << said;
  EXPECT_NE(text.find(L"wenden Sie sich an die Stelle, von der Sie die Image-Dateien haben"), std::wstring::npos)
      << said;
  EXPECT_NE(text.find(L"\r\n\r\nEinzelheiten\r\nImage: Betriebssystem (Quon_r47PDA.ubi)\r\n"), std::wstring::npos)
      << said;
  const int64_t bytes = BytesShown(text);
  EXPECT_GE(bytes, 0) << "no amount\n" << said;
  if (bytes > 0) {
    for (const wchar_t* zero : {L"Vom Image übertragen: 0 %", L"Vom Image übertragen: mindestens 0 %", L"0,0"})
      EXPECT_EQ(text.find(zero), std::wstring::npos) << said;
  }
  return bytes;
}

}  // namespace e2e
