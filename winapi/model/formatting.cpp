// Linux model only: the Windows flavour of wide formatting (%s takes a wide string in the wide
// functions) and the secure string copy, with the runtime's end for an invalid parameter.
#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <vector>

#include "world.h"

using namespace winmodel;

namespace {

// Rewrites a Windows wide format for the C library: %s and %c take wide arguments there, %S and
// %hs narrow ones, and an l on an integer conversion means 32 bits.
std::wstring PortableFormat(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') {
            out += *p;
            continue;
        }
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
        bool narrow = false;
        if (*p == L'h') {
            narrow = true;
            ++p;
        } else if (*p == L'l') {
            ++p;
            if (*p == L'l') {
                out += L"ll";
                ++p;
            } else if (*p == L's' || *p == L'c') {
                out += L'l';
            }
        } else if (*p == L'w') {
            ++p;
        }
        if (!*p) break;
        switch (*p) {
        case L's': out += narrow ? L"s" : L"ls"; break;
        case L'c': out += narrow ? L"c" : L"lc"; break;
        case L'S': out += L"s"; break;
        case L'C': out += L"c"; break;
        default: out += *p;
        }
    }
    return out;
}

int FormatInto(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    std::wstring portable = PortableFormat(format);
    return std::vswprintf(buffer, count, portable.c_str(), args);
}

}  // namespace

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...)
{
    MODEL_CALL("wsprintfW", 0);
    // wsprintf writes at most 1024 characters with the terminator.
    wchar_t scratch[1025];
    va_list args;
    va_start(args, format);
    int n = FormatInto(scratch, 1024, format, args);
    va_end(args);
    if (n < 0) n = 1023;
    scratch[n] = 0;
    std::wmemcpy(buffer, scratch, static_cast<size_t>(n) + 1);
    return n;
}

int _vsnwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, va_list arguments)
{
    MODEL_CALL("_vsnwprintf_s", -1);
    if (!buffer || size == 0 || !format) InvalidParameter("_vsnwprintf_s");
    if (count != _TRUNCATE) InvalidParameter("_vsnwprintf_s: only _TRUNCATE is modelled");
    // The whole text first, in a scratch buffer that grows until it holds it.
    std::vector<wchar_t> scratch(256);
    int length = -1;
    while (length < 0) {
        va_list attempt;
        va_copy(attempt, arguments);
        length = FormatInto(scratch.data(), scratch.size(), format, attempt);
        va_end(attempt);
        if (length < 0 && scratch.size() >= (1u << 20)) InvalidParameter("_vsnwprintf_s: no text");
        if (length < 0) scratch.resize(scratch.size() * 2);
    }
    const size_t kept = std::min(static_cast<size_t>(length), size - 1);
    std::wmemcpy(buffer, scratch.data(), kept);
    buffer[kept] = 0;
    return kept == static_cast<size_t>(length) ? length : -1;
}

errno_t wcscpy_s(wchar_t* dest, size_t count, const wchar_t* source)
{
    if (!dest || count == 0 || !source) InvalidParameter("wcscpy_s");
    size_t n = std::wcslen(source);
    if (n >= count) InvalidParameter("wcscpy_s: buffer too small");
    std::wmemcpy(dest, source, n + 1);
    return 0;
}
