// WideCharToMultiByte with the flags and code pages the launcher uses, on the model and on the real
// API under Wine: best fit, WC_NO_BEST_FIT_CHARS with the default-character report, and UTF-8 with
// WC_ERR_INVALID_CHARS. Surrogates are written as UTF-16 units so that both sides see the same text.
#include <gtest/gtest.h>

#include <string>

#include "winapi/winapi.h"

namespace {

struct ConversionCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::wstring text;       // converted with its terminator
    bool askUsedDefault;     // pass lpUsedDefaultChar
    const char* defaultChar;
    int result;              // the byte count, terminator included; 0 for a refusal
    std::string bytes;       // without the terminator
    BOOL usedDefault;
    DWORD error;             // for a refusal
};

const ConversionCase kConversions[] = {
    {"1252: full-width quote, backslash and slash best fit to ASCII", 1252, 0, L"a\xFF02\xFF3C\xFF0F" L"b", true,
     nullptr, 6, "a\"\\/b", FALSE, 0},
    {"1252: without best fit they are the default character", 1252, WC_NO_BEST_FIT_CHARS,
     L"a\xFF02\xFF3C\xFF0F" L"b", true, nullptr, 6, "a???b", TRUE, 0},
    {"1252: A with macron and fraction slash best fit", 1252, 0, L"\x0100\x2044", true, nullptr, 3, "A/", FALSE, 0},
    {"1252: its own characters", 1252, WC_NO_BEST_FIT_CHARS, L"caf\x00E9", true, nullptr, 5, "caf\xE9", FALSE, 0},
    {"1252: a character it lacks", 1252, 0, L"x\x4E2D", true, nullptr, 3, "x?", TRUE, 0},
    {"1252: a caller's default character", 1252, WC_NO_BEST_FIT_CHARS, L"x\x4E2D", true, "*", 3, "x*", TRUE, 0},
    {"1252: a surrogate pair is two characters it lacks", 1252, WC_NO_BEST_FIT_CHARS, L"x\xD83D\xDE00y", true,
     nullptr, 5, "x??y", TRUE, 0},
    {"1252: a lone surrogate", 1252, WC_NO_BEST_FIT_CHARS, L"x\xD800y", true, nullptr, 4, "x?y", TRUE, 0},
    {"936: full-width forms are its own", 936, WC_NO_BEST_FIT_CHARS, L"\x4E2D\xFF02", true, nullptr, 5,
     "\xD6\xD0\xA3\xA2", FALSE, 0},
    {"936: broken bar, superscripts and A with grave best fit", 936, 0, L"\x00A6\x00B2\x00B3\x00C0", true, nullptr,
     6, "|23\xA8\xA4", FALSE, 0},
    {"936: without best fit they are the default character", 936, WC_NO_BEST_FIT_CHARS, L"\x00A6\x00B2\x00B3\x00C0",
     true, nullptr, 5, "????", TRUE, 0},
    {"936: Thai it lacks", 936, WC_NO_BEST_FIT_CHARS, L"\x0E01", true, nullptr, 2, "?", TRUE, 0},
    {"936: a surrogate pair", 936, WC_NO_BEST_FIT_CHARS, L"x\xD83D\xDE00y", true, nullptr, 5, "x??y", TRUE, 0},
    {"UTF-8: a lone surrogate becomes U+FFFD", CP_UTF8, 0, L"\x4E2Dx\xD800y", false, nullptr, 9,
     "\xE4\xB8\xADx\xEF\xBF\xBDy", FALSE, 0},
    {"UTF-8: or is refused", CP_UTF8, WC_ERR_INVALID_CHARS, L"\x4E2Dx\xD800y", false, nullptr, 0, "", FALSE,
     ERROR_NO_UNICODE_TRANSLATION},
    {"UTF-8: a surrogate pair is one character", CP_UTF8, WC_ERR_INVALID_CHARS, L"\x4E2D\xD83D\xDE00", false,
     nullptr, 8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", FALSE, 0},
};

TEST(CodePageConformance, WideCharToMultiByteFlagsAndBestFit)
{
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        BOOL used = 7;
        // The size query and the conversion agree.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.text.c_str(), -1, nullptr, 0, c.defaultChar,
                                      c.askUsedDefault ? &used : nullptr),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }

        char out[32] = {};
        used = 7;
        SetLastError(0);
        const int converted = WideCharToMultiByte(c.codePage, c.flags, c.text.c_str(), -1, out, sizeof out,
                                                  c.defaultChar, c.askUsedDefault ? &used : nullptr);
        EXPECT_EQ(converted, c.result);
        if (c.result == 0) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        EXPECT_EQ(std::string(out, static_cast<size_t>(converted)), c.bytes + '\0');
        if (c.askUsedDefault) {
            EXPECT_EQ(used, c.usedDefault);
        }
    }
}

}  // namespace
