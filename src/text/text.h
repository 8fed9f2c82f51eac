// The program's texts: the German string table, filling its formats, and byte text
// decoded from a known code page. Used by the window and by the flash code alike;
// nothing here touches a window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// The module whose string table and dialogs the program uses, written once at start.
void SetAppInstance(HINSTANCE instance);
HINSTANCE AppInstance();

// The string with this id from the program's string table ("" when absent).
std::wstring LoadText(UINT id);

// Fills a string-table format: each %d takes the next number, each %s the next text,
// %% gives one percent sign. Unlike wsprintf it has no length limit and cannot read
// past its arguments: a missing argument leaves its place empty.
std::wstring FormatText(const std::wstring& format, const std::wstring* texts, size_t textCount, const int* numbers,
                        size_t numberCount);
std::wstring FormatTextNumber(UINT id, int number);
std::wstring FormatTextString(UINT id, const std::wstring& text);
// The format with this id, filled as FormatText fills it.
std::wstring FillText(UINT id, std::initializer_list<std::wstring> texts, std::initializer_list<int> numbers = {});

// A count with its thousands marked by a point, as German texts write them ("300.007").
std::wstring GroupedNumber(uint64_t n);
// A version as major.minor ("1.3"); a boot loader's is its version's high and low byte.
std::wstring DottedVersion(int major, int minor);
// ASCII text (a device path, hex digits) as a wide string.
std::wstring WidenAscii(const std::string& ascii);

// Byte text in a known code page, decoded for display (e.g. 950 for the device's captions).
std::wstring DecodeBytes(const char* bytes, size_t length, UINT codePage);
// A device's own failure text as both programs show it, in every window, line and
// log: decoded in the system's code page, each byte below 0x20 and 0x7F (which the
// text would not show) as its hex code in angle brackets, e.g. "E<7F>".
std::wstring DeviceTextShown(const std::string& bytes);
