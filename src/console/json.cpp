/*
 * Builds JSON text in wide strings: JsonString quotes and escapes one value, and JsonObject
 * appends key-value members after an opening brace that Text closes, each Add writing its key
 * through Key first.
 */
#include "console/json.h"

#include "text/text.h"

std::wstring JsonString(const std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += L"\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + L"\"";
}

std::wstring JsonString(const std::string& ascii) {
  // Device paths and digests: bytes above 0x7F are not expected; each stands for itself.
  return JsonString(WidenAscii(ascii));
}

void JsonObject::Key(const wchar_t* key) {
  // text_ starts as "{", so a size above 1 means a member is already there and needs a comma
  // first.
  if (text_.size() > 1) text_ += L",";
  text_ += JsonString(std::wstring(key)) + L":";
}

JsonObject& JsonObject::Add(const wchar_t* key, const std::wstring& text) {
  Key(key);
  text_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(const wchar_t* key, const std::string& ascii) {
  Key(key);
  text_ += JsonString(ascii);
  return *this;
}

JsonObject& JsonObject::Add(const wchar_t* key, int64_t number) {
  Key(key);
  text_ += std::to_wstring(number);
  return *this;
}

JsonObject& JsonObject::AddBool(const wchar_t* key, bool value) {
  Key(key);
  text_ += value ? L"true" : L"false";
  return *this;
}

JsonObject& JsonObject::AddNull(const wchar_t* key) {
  Key(key);
  text_ += L"null";
  return *this;
}

// Appended as given, neither escaped nor checked.
JsonObject& JsonObject::AddRaw(const wchar_t* key, const std::wstring& json) {
  Key(key);
  text_ += json;
  return *this;
}
