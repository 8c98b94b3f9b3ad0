// Linux model only: code page conversions (UTF-8, 936, 1252 and the ANSI code page) and the
// ordinal comparison of strings.
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "world.h"

using namespace winmodel;

namespace {

UINT ActualCodePage(UINT codePage)
{
    if (codePage == CP_ACP || codePage == CP_OEMCP) return World().ansiCodePage;
    return codePage;
}

const char* IconvName(UINT codePage)
{
    switch (codePage) {
    case 936: return "CP936";
    case 1252: return "CP1252";
    default: return nullptr;
    }
}

// Decodes UTF-8 as Windows does without flags: every invalid sequence becomes U+FFFD.
std::wstring DecodeUtf8(const unsigned char* s, size_t n, bool* invalid)
{
    std::wstring out;
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        std::uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
        else { out += L'\xFFFD'; *invalid = true; ++i; continue; }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) break;
            if (k == 1 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) || (c == 0xF0 && cc < 0x90) ||
                           (c == 0xF4 && cc > 0x8F)))
                break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (k < len) {
            out += L'\xFFFD';
            *invalid = true;
            i += k;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

bool IconvOne(iconv_t cd, const char* in, size_t inLen, std::string* out)
{
    char buffer[16];
    char* inPtr = const_cast<char*>(in);
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    out->append(buffer, sizeof buffer - outLeft);
    return true;
}

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 to UTF-8 as Windows converts it: a surrogate pair is one character of four bytes, a lone
// surrogate becomes U+FFFD, or fails the conversion when invalid characters are to be refused.
bool EncodeUtf8(const std::wstring& text, bool refuseInvalid, std::string* out)
{
    std::wstring checked;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
            const std::uint32_t low = static_cast<std::uint32_t>(text[++i]);
            checked += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            if (refuseInvalid) return false;
            checked += L'\xFFFD';
        } else {
            checked += text[i];
        }
    }
    *out = ToUtf8(checked);
    return true;
}

// Windows' best fit: without WC_NO_BEST_FIT_CHARS a character the code page lacks may still be
// written as a look-alike it has. The model knows the part of Windows' tables listed here (each
// entry checked against Wine); any other missing character becomes the default character.
struct BestFitRange {
    UINT codePage;
    wchar_t first, last;  // the characters the code page lacks
    wchar_t written;      // the look-alike of `first`; the rest of the range follows it
};
const BestFitRange kBestFit[] = {
    {1252, 0xFF01, 0xFF5E, 0x0021},  // full-width forms of ASCII: \uFF02 is written as '"'
    {1252, 0x0100, 0x0100, 0x0041},  // A with macron: A
    {1252, 0x2044, 0x2044, 0x002F},  // fraction slash: '/'
    {936, 0x00A6, 0x00A6, 0x007C},   // broken bar: '|'
    {936, 0x00B2, 0x00B3, 0x0032},   // superscript two and three: '2' '3'
    {936, 0x00C0, 0x00C0, 0x00E0},   // A with grave: a with grave, which code page 936 has
};

bool BestFit(UINT codePage, wchar_t c, wchar_t* written)
{
    for (const BestFitRange& range : kBestFit) {
        if (range.codePage == codePage && c >= range.first && c <= range.last) {
            *written = static_cast<wchar_t>(range.written + (c - range.first));
            return true;
        }
    }
    return false;
}

// Converts wide text to a single- or double-byte code page one UTF-16 unit at a time (a surrogate
// pair gives two default characters, as on Windows); characters the code page lacks become their
// best fit or the default character.
bool EncodeCodePage(UINT codePage, DWORD flags, const std::wstring& text, const char* defaultChar, std::string* out,
                    bool* usedDefault)
{
    if (codePage == CP_UTF8) return EncodeUtf8(text, (flags & WC_ERR_INVALID_CHARS) != 0, out);
    const char* name = IconvName(codePage);
    if (!name) return false;
    iconv_t cd = iconv_open(name, "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    for (wchar_t c : text) {
        if (IconvOne(cd, reinterpret_cast<const char*>(&c), sizeof c, out)) continue;
        wchar_t lookAlike;
        if (!(flags & WC_NO_BEST_FIT_CHARS) && BestFit(codePage, c, &lookAlike) &&
            IconvOne(cd, reinterpret_cast<const char*>(&lookAlike), sizeof lookAlike, out))
            continue;
        *out += defaultChar ? defaultChar : "?";
        *usedDefault = true;
    }
    iconv_close(cd);
    return true;
}

bool DecodeCodePage(UINT codePage, const unsigned char* s, size_t n, std::wstring* out, bool* invalid)
{
    if (codePage == CP_UTF8) {
        *out = DecodeUtf8(s, n, invalid);
        return true;
    }
    const char* name = IconvName(codePage);
    if (!name) return false;
    iconv_t cd = iconv_open("WCHAR_T", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    size_t i = 0;
    while (i < n) {
        size_t len = (codePage == 936 && s[i] >= 0x81 && s[i] <= 0xFE && i + 1 < n) ? 2 : 1;
        std::string wide;
        if (!IconvOne(cd, reinterpret_cast<const char*>(s + i), len, &wide) || wide.size() < sizeof(wchar_t)) {
            *out += (codePage == 936 ? L'\x30FB' : L'?');
            *invalid = true;
        } else {
            wchar_t c;
            std::memcpy(&c, wide.data(), sizeof c);
            *out += c;
        }
        i += len;
    }
    iconv_close(cd);
    return true;
}

}  // namespace

namespace winmodel {

std::wstring DecodeText(UINT codePage, const std::string& bytes)
{
    std::wstring wide;
    bool invalid = false;
    DecodeCodePage(ActualCodePage(codePage), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &wide, &invalid);
    return wide;
}

std::string EncodeText(UINT codePage, const std::wstring& text, bool* replaced)
{
    std::string narrow;
    bool usedDefault = false;
    EncodeCodePage(ActualCodePage(codePage), 0, text, nullptr, &narrow, &usedDefault);
    if (replaced) *replaced = usedDefault;
    return narrow;
}

void AppendUtf8(std::string& out, const wchar_t* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    AppendUtf8(out, text.data(), text.size());
    return out;
}

std::wstring FromUtf8(const std::string& text) { return DecodeText(CP_UTF8, text); }

}  // namespace winmodel

UINT GetACP() { return World().ansiCodePage; }

int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase)
{
    MODEL_CALL("CompareStringOrdinal", 0);
    if (!string1 || !string2 || count1 < -1 || count2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring a(string1, count1 == -1 ? std::wcslen(string1) : static_cast<size_t>(count1));
    std::wstring b(string2, count2 == -1 ? std::wcslen(string2) : static_cast<size_t>(count2));
    if (ignoreCase) {
        a = UpperCase(a);
        b = UpperCase(b);
    }
    int order = a.compare(b);
    return order < 0 ? CSTR_LESS_THAN : order == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize)
{
    MODEL_CALL("MultiByteToWideChar", 0);
    if (!text || length == 0 || outSize < 0 || (outSize > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    std::wstring wide;
    bool invalid = false;
    if (!DecodeCodePage(ActualCodePage(codePage), reinterpret_cast<const unsigned char*>(text), n, &wide, &invalid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (outSize == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(outSize)) {
        std::copy(wide.begin(), wide.begin() + outSize, out);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), out);
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, LPBOOL usedDefault)
{
    MODEL_CALL("WideCharToMultiByte", 0);
    if (!text || length == 0 || outSize < 0 || (outSize > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As Windows documents it (Wine lets both through): UTF-8 takes no default character and no
    // flag but WC_ERR_INVALID_CHARS; the other code pages take WC_NO_BEST_FIT_CHARS.
    UINT actual = ActualCodePage(codePage);
    if (actual == CP_UTF8 && (defaultChar || usedDefault)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(actual == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = length < 0 ? std::wcslen(text) + 1 : static_cast<size_t>(length);
    std::string narrow;
    bool replaced = false;
    if (!IconvName(actual) && actual != CP_UTF8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!EncodeCodePage(actual, flags, std::wstring(text, n), defaultChar, &narrow, &replaced)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
    if (outSize == 0) return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(outSize)) {
        std::memcpy(out, narrow.data(), static_cast<size_t>(outSize));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
