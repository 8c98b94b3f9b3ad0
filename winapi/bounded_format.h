// Formatting into a fixed buffer: the one way a path or a command is formatted into a buffer of
// fixed size. Whether the text fits is the formatting's answer, so no caller counts a format's
// length by hand, and none has to change its check when its format changes.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "winapi/winapi.h"

namespace winapi {

// Formats into buffer, which holds count units (pass std::size of the buffer), with the Windows
// meaning of the format: %s takes a wide string. True when the whole text and its terminator fit;
// otherwise false, with the buffer holding an empty text, since a cut path names another file.
inline bool FormatBounded(wchar_t* buffer, std::size_t count, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // With _TRUNCATE a text too long gives -1; any other count would end the process instead.
    const int length = _vsnwprintf_s(buffer, count, _TRUNCATE, format, arguments);
    va_end(arguments);
    if (length >= 0) return true;
    buffer[0] = L'\0';
    return false;
}

}  // namespace winapi
