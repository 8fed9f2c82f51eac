/*
 * Loads texts from the string table of the module that SetAppInstance set, fills their %d and %s
 * fields, groups digits, and turns byte text into wide text. g_instance is null until
 * SetAppInstance writes it, and each LoadText reads it. FormatTextNumber, FormatTextString and
 * FillText each load a format and hand it to FormatText. DeviceTextShown decodes runs of shown
 * bytes through DecodeBytes and writes each hidden byte as hex.
 */
#include "text/text.h"

namespace {
HINSTANCE g_instance;
}  // namespace

void SetAppInstance(HINSTANCE instance) { g_instance = instance; }
HINSTANCE AppInstance() { return g_instance; }

std::wstring LoadText(UINT id) {
  const wchar_t* resource = nullptr;
  // With a zero buffer size LoadStringW hands out the resource itself, of any length.
  int length = LoadStringW(AppInstance(), id, reinterpret_cast<LPWSTR>(&resource), 0);
  // String-table strings are not null-terminated in place, so the copy takes exactly `length`
  // characters; a failed or empty lookup gives "".
  if (length <= 0 || !resource) return std::wstring();
  return std::wstring(resource, static_cast<size_t>(length));
}

std::wstring FormatText(const std::wstring& format, const std::wstring* texts, size_t textCount, const int* numbers,
                        size_t numberCount) {
  std::wstring out;
  size_t nextText = 0, nextNumber = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    wchar_t c = format[i];
    // A '%' as the last character has no kind after it and is copied as it stands.
    if (c != L'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    // For example, the format "%d von %s%" with numbers {5} and no texts gives "5 von %": %s finds
    // no text and stays empty, and the final '%' is kept.
    wchar_t kind = format[++i];
    if (kind == L'%') {
      out += L'%';
    } else if (kind == L'd') {
      if (nextNumber < numberCount) out += std::to_wstring(numbers[nextNumber++]);
    } else if (kind == L's') {
      if (nextText < textCount) out += texts[nextText++];
    } else {
      out += L'%';
      out += kind;
    }
  }
  return out;
}

// The address of `number` serves as an array of one.
std::wstring FormatTextNumber(UINT id, int number) { return FormatText(LoadText(id), nullptr, 0, &number, 1); }

std::wstring FormatTextString(UINT id, const std::wstring& text) {
  return FormatText(LoadText(id), &text, 1, nullptr, 0);
}

std::wstring FillText(UINT id, std::initializer_list<std::wstring> texts, std::initializer_list<int> numbers) {
  return FormatText(LoadText(id), texts.begin(), texts.size(), numbers.begin(), numbers.size());
}

std::wstring GroupedNumber(uint64_t n) {
  const std::wstring digits = std::to_wstring(n);
  std::wstring out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A point goes before each digit that has a multiple of three digits left from it. 1234567 has
    // seven digits, so points fall before the 2 (six left) and the 5 (three left), giving
    // "1.234.567"; i > 0 keeps a point off the front of 300007.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += L'.';
    out += digits[i];
  }
  return out;
}

std::wstring DottedVersion(int major, int minor) { return std::to_wstring(major) + L"." + std::to_wstring(minor); }

std::wstring WidenAscii(const std::string& ascii) {
  std::wstring wide;
  // The cast goes through unsigned char, so a byte above 0x7F becomes the character of the same
  // value, not a negative one.
  for (char c : ascii) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::wstring DecodeBytes(const char* bytes, size_t length, UINT codePage) {
  // Empty input gives empty text without asking the system.
  if (length == 0) return std::wstring();
  // The first call, with no buffer, only counts the wide characters; the second call fills exactly
  // that many.
  int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (n <= 0) {
    // Code page not available: show the bytes one by one rather than nothing.
    std::wstring fallback;
    for (size_t i = 0; i < length; ++i) fallback += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return fallback;
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), &out[0], n);
  return out;
}

std::wstring DeviceTextShown(const std::string& bytes) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  size_t runStart = 0;
  // The loop runs one step past the end, so the last run of shown bytes is decoded there too; that
  // step writes no hex.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const unsigned char b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : static_cast<unsigned char>(0);
    // Bytes from 0x20 up, except 0x7F, stay in the run and are decoded together, so a character of
    // several bytes is not split. For example, "E\x01" followed by "42" gives "E<01>42".
    if (i < bytes.size() && b >= 0x20 && b != 0x7F) continue;
    if (i > runStart) out += DecodeBytes(bytes.data() + runStart, i - runStart, CP_ACP);
    // The high four bits give the first hex digit and the low four give the second.
    if (i < bytes.size()) out += std::wstring{L'<', kHex[b >> 4], kHex[b & 0xF], L'>'};
    runStart = i + 1;
  }
  return out;
}
