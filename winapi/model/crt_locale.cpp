// Linux model only: the C runtime's locale as the Microsoft runtime has it (its locale names and
// code pages), and the conversion of wide text under it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "world.h"

using namespace winmodel;

namespace winmodel {

// The Microsoft runtime's locales: "C" converts only characters below 256, "chs" is code page 936.
char* CrtSetLocale(int, const char* locale)
{
    // A null locale only queries. "chs", "Chinese" or any name ending ".936" select code page 936;
    // "" or a name ending ".1252" select 1252. Any other name returns null and leaves the current
    // locale unchanged.
    std::string& current = World().crtLocale;
    if (locale) {
        std::string wanted = locale;
        auto endsWith = [&](const char* tail) {
            size_t n = std::strlen(tail);
            return wanted.size() >= n && wanted.compare(wanted.size() - n, n, tail) == 0;
        };
        if (wanted == "C")
            current = "C";
        else if (wanted == "chs" || wanted == "Chinese" || endsWith(".936"))
            current = "Chinese (Simplified)_China.936";
        else if (wanted.empty() || endsWith(".1252"))
            current = "English_United States.1252";
        else
            return nullptr;
    }
    // The answer lives in the world, so the returned pointer stays valid until the next call or
    // Reset; snprintf cuts a longer name to 127 characters.
    char (&answer)[128] = World().crtLocaleAnswer;
    std::snprintf(answer, sizeof answer, "%s", current.c_str());
    return answer;
}

}  // namespace winmodel

errno_t wcstombs_s(size_t* converted, char* dest, size_t destSize, const wchar_t* source, size_t count)
{
    if (converted) *converted = 0;
    if (!source || (dest && destSize == 0)) return EINVAL;
    const std::string& locale = World().crtLocale;
    // "C" maps to 0, meaning byte-for-byte copying; a name ending ".936" maps to 936, and anything
    // else to 1252.
    UINT codePage = locale == "C" ? 0 : (locale.size() > 4 && locale.compare(locale.size() - 4, 4, ".936") == 0 ? 936 : 1252);
    std::string narrow;
    for (const wchar_t* p = source; *p; ++p) {
        std::string one;
        bool replaced = false;
        if (codePage == 0) {
            // Under "C" a character above 255 fails the whole conversion with EILSEQ; lower ones
            // are written as their single byte.
            if (static_cast<std::uint32_t>(*p) > 255) replaced = true;
            one = std::string(1, static_cast<char>(*p));
        } else {
            one = EncodeText(codePage, std::wstring(1, *p), &replaced);
        }
        if (replaced) {
            if (dest) dest[0] = 0;
            errno = EILSEQ;
            return EILSEQ;
        }
        // count limits bytes and a character is never split: with count 3 and two double-byte
        // characters, the first two bytes fit, the next would make 4, so conversion stops at 2.
        if (narrow.size() + one.size() > count) break;
        narrow += one;
    }
    // With no destination only the needed size, terminator included, is reported.
    if (!dest) {
        if (converted) *converted = narrow.size() + 1;
        return 0;
    }
    // A buffer too small for the text and its terminator is cleared, then the process ends as the
    // Microsoft runtime would.
    if (narrow.size() + 1 > destSize) {
        dest[0] = 0;
        InvalidParameter("wcstombs_s: buffer too small");
    }
    std::memcpy(dest, narrow.data(), narrow.size());
    dest[narrow.size()] = 0;
    if (converted) *converted = narrow.size() + 1;
    return 0;
}
