// The three text conversions of the whole launcher, shared by every part of it: log/ converts log
// text with them and shortcut/ the configuration path and texts, so they stay free of anything
// but the platform gateway. Each has its own method and limits; they are not interchangeable.
#pragma once

#include <string>

namespace launcher {

// UTF-16 to narrow text under the C runtime locale "chs" (code page 936), for log text. Each
// character that code page lacks becomes one '?' (a surrogate pair is one character).
std::string WideToChsString(const std::wstring& text);

// UTF-16 to code page 936 in a 260-byte buffer, for the configuration path. True when the buffer
// holds a non-empty text; false for null, empty, or a text needing more than 260 bytes.
bool WideToGbkPath(const wchar_t* text, char (&buffer)[260]);

// UTF-8 to UTF-16 in a 260-unit buffer, for configuration texts. True when the buffer holds a
// non-empty text. A text longer than 259 units is refused (false, buffer emptied) rather than cut.
bool Utf8ToWideText(const char* text, wchar_t (&buffer)[260]);

}  // namespace launcher
