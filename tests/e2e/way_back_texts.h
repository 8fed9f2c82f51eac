// What every text of the way back must give, checked the same in the window after a
// failure and in the notice at the next start.
#pragma once
#include <cstdint>
#include <string>

#include "res/resource.h"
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

// "" when the window shows its whole text on its first screen, without scrolling, and
// lies on the screen; otherwise what is cut. Asked from outside, as a user sees it.
inline std::string WholeTextShown(HWND window) {
  HWND text = GetDlgItem(window, IDC_WAYBACK_TEXT);
  auto ask = [text](UINT message, WPARAM w) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(text, message, w, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return result;
  };
  const auto length = ask(WM_GETTEXTLENGTH, 0);
  if (length == 0) return "no text";
  if (ask(EM_GETFIRSTVISIBLELINE, 0) != 0) return "scrolled";
  // EM_POSFROMCHAR: the character's top left, as two signed 16-bit halves.
  auto top = [&](DWORD_PTR index) { return static_cast<int>(static_cast<short>(HIWORD(ask(EM_POSFROMCHAR, index)))); };
  const int lineHeight = top(ask(EM_LINEINDEX, 1)) - top(0);
  const int lastBottom = top(length - 1) + lineHeight;
  RECT client{}, shown{}, work{};
  GetClientRect(text, &client);
  std::string cut;
  if (lineHeight <= 0 || lastBottom > client.bottom)
    cut += "the last line ends at " + std::to_string(lastBottom) + " px, the text shows " +
           std::to_string(client.bottom) + " px (" + std::to_string(ask(EM_GETLINECOUNT, 0)) + " lines of " +
           std::to_string(lineHeight) + " px); ";
  GetWindowRect(window, &shown);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (shown.left < work.left || shown.top < work.top || shown.right > work.right || shown.bottom > work.bottom)
    cut += "the window leaves the screen";
  return cut;
}

}  // namespace e2e
