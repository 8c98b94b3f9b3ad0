// Formatting into a fixed buffer: a text that fits is formatted whole, one that does not leaves
// an empty buffer and says so; the units after the text stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

#include "winapi/bounded_format.h"

namespace {

struct FitCase {
    const char* name;
    std::wstring folder;
    std::wstring leaf;
    bool fits;
};

TEST(FormatBounded, FormatsWhatFitsAndRefusesWhatDoesNot)
{
    // "<folder>\<leaf>.lnk" in 260 units: 5 units besides the two texts, and the terminator.
    const FitCase cases[] = {
        {"a short path", L"C:\\Users\\Public\\Desktop", L"kivo", true},
        {"Chinese names, one unit each", L"C:\\\x684C\x9762", L"\x9177\x6C83", true},
        {"259 units fill the buffer", L"C:\\" + std::wstring(247, L'd'), L"kivo", true},
        {"260 units are one too many", L"C:\\" + std::wstring(248, L'd'), L"kivo", false},
        {"far too long", L"C:\\" + std::wstring(2000, L'd'), L"kivo", false},
        {"the leaf alone too long", L"C:", std::wstring(300, L'n'), false},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[MAX_PATH] = {};
        EXPECT_EQ(winapi::FormatBounded(buffer, std::size(buffer), L"%s\\%s.lnk", c.folder.c_str(), c.leaf.c_str()),
                  c.fits);
        EXPECT_EQ(std::wstring(buffer), c.fits ? c.folder + L"\\" + c.leaf + L".lnk" : L"");
    }
}

TEST(FormatBounded, LeavesTheUnitsAfterTheTextAsTheyWere)
{
    // The registered command is stored with its whole buffer: the zeros after the text must stay.
    wchar_t buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    ASSERT_TRUE(winapi::FormatBounded(buffer, std::size(buffer), L"\"%s\" \"%s\"", L"C:\\a b\\F.exe", L"%1"));
    EXPECT_STREQ(buffer, L"\"C:\\a b\\F.exe\" \"%1\"");
    const size_t end = std::wcslen(buffer) + 1;
    EXPECT_TRUE(std::all_of(buffer + end, std::end(buffer), [](wchar_t unit) { return unit == L'#'; }));
}

}  // namespace
