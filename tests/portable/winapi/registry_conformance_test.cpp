// The registry calls of the launcher, run on the Linux model and on the real API under Wine, in a
// key of its own under HKEY_CURRENT_USER that each test removes again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

// Gives each test a subtree named after the process identifier, emptied both before and after the
// test.
class RegistryConformance : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t name[64];
        wsprintfW(name, L"Software\\fw-conformance-%u", static_cast<unsigned>(GetCurrentProcessId()));
        base_ = name;
        // Removes anything left under the same name by an earlier run with the same identifier, so
        // that the first create in a test reports a new key.
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

    std::wstring Path(const wchar_t* sub) const { return base_ + L"\\" + sub; }

    // Creates or opens sub together with every missing key on the way; on failure the EXPECT
    // reports it and an empty key is returned.
    winapi::ScopedRegKey Create(const wchar_t* sub, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS)
    {
        winapi::ScopedRegKey key;
        // RegCreateKeyExW always gets somewhere to write the disposition; callers that do not want
        // it get this local.
        DWORD ignored = 0;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path(sub).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, key.Receive(), disposition ? disposition : &ignored),
                  ERROR_SUCCESS);
        return key;
    }

    // Stores text as REG_SZ with its size in bytes, terminator included: "en-US" is 6 units, which
    // is 12 bytes.
    static LSTATUS SetWide(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }

    std::wstring base_;
};

TEST_F(RegistryConformance, KeysAreCreatedOnTheWayAndFoundInAnyLetterCase)
{
    winapi::ScopedRegKey missing;
    // A missing key fails with ERROR_FILE_NOT_FOUND and leaves the receiving holder empty.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Path(L"a\\b").c_str(), 0, KEY_QUERY_VALUE, missing.Receive()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing);

    DWORD disposition = 0;
    // Only the base key exists, so a and b are made on the way; the disposition describes the
    // deepest key.
    winapi::ScopedRegKey created = Create(L"a\\b\\c", &disposition);
    ASSERT_TRUE(created);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The same path in upper case finds the key just created, so the disposition says it was
    // opened.
    winapi::ScopedRegKey again = Create(L"A\\B\\C", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    winapi::ScopedRegKey middle;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Path(L"a\\B").c_str(), 0, KEY_QUERY_VALUE, middle.Receive()),
              ERROR_SUCCESS);

    // A new key has no default value.
    char data[16] = {};
    DWORD size = sizeof data;
    // The empty value name is the default value, which a new key does not have.
    EXPECT_EQ(RegQueryValueExA(middle.Get(), "", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_FILE_NOT_FOUND);

    // Deletes a with all its subkeys, so the deeper path is gone as well.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Path(L"a").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Path(L"a\\b").c_str(), 0, KEY_QUERY_VALUE, middle.Receive()),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryConformance, AWholeWideBufferIsStoredWithTheGivenSize)
{
    winapi::ScopedRegKey key = Create(L"command");
    wchar_t command[MAX_PATH] = {};
    wsprintfW(command, L"\"%s\" \"%s\"", L"C:\\a b\\F.exe", L"%1");
    // Stores the whole MAX_PATH buffer, so the zeros after the terminator are kept too: 260 units,
    // 520 bytes.
    ASSERT_EQ(RegSetValueExW(key.Get(), L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                             static_cast<DWORD>(sizeof command)),
              ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // With a null buffer the query reports only the type and the stored size.
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, static_cast<DWORD>(MAX_PATH * sizeof(WCHAR)));

    wchar_t back[MAX_PATH + 8];
    // Filled with 0xFF so that any zero seen after the read must have come from the stored value.
    std::memset(back, 0xFF, sizeof back);
    size = sizeof back;
    // A null value name reads the default value, just as the empty name used to store it.
    ASSERT_EQ(RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, static_cast<DWORD>(MAX_PATH * sizeof(WCHAR)));
    EXPECT_STREQ(back, L"\"C:\\a b\\F.exe\" \"%1\"");
    // The last stored unit is one of the padding zeros, which shows the full 520 bytes came back.
    EXPECT_EQ(back[MAX_PATH - 1], L'\0');
}

TEST_F(RegistryConformance, TheAnsiQueryConvertsWideStrings)
{
    winapi::ScopedRegKey key = Create(L"Language");
    ASSERT_EQ(SetWide(key.Get(), L"", L"en-US"), ERROR_SUCCESS);
    ASSERT_EQ(SetWide(key.Get(), L"Other", L"abcdefgh"), ERROR_SUCCESS);

    char data[260] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    // The ANSI query converts the stored wide text: five characters and a terminator are 6 bytes,
    // half the wide size.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(data, "en-US");

    // Value names ignore letter case; a buffer too small is reported.
    char small[4] = {};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key.Get(), "OTHER", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    // The value needs at least the 9 bytes of abcdefgh and its terminator; GE is used because the
    // reported size may be larger than the converted length.
    EXPECT_GE(size, 9u);

    // Runs only under code page 1252, where the accented letter converts to one byte: four
    // characters and the terminator make 5.
    if (GetACP() == 1252) {
        ASSERT_EQ(SetWide(key.Get(), L"", L"caf\x00E9"), ERROR_SUCCESS);
        size = sizeof data;
        ASSERT_EQ(RegQueryValueExA(key.Get(), "", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, 5u);
        EXPECT_STREQ(data, "caf\xE9");
    }
}

TEST_F(RegistryConformance, TheAnsiSetStoresWideStringsAndOtherTypesAsGiven)
{
    winapi::ScopedRegKey key = Create(L"values");
    // The ANSI set converts REG_SZ to wide, so these six bytes come back as six wide units, which
    // is 12 bytes.
    ASSERT_EQ(RegSetValueExA(key.Get(), "", 0, REG_SZ, reinterpret_cast<const BYTE*>("en-US"), 6), ERROR_SUCCESS);
    wchar_t wide[16] = {};
    DWORD size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, static_cast<DWORD>(6 * sizeof(WCHAR)));
    EXPECT_STREQ(wide, L"en-US");

    // Binary data comes back byte for byte from either query, without a type check by the reader.
    const BYTE bytes[] = {'e', 'n', 0, 0xFF};
    ASSERT_EQ(RegSetValueExW(key.Get(), L"bin", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
    BYTE back[8] = {};
    size = sizeof back;
    DWORD type = 0;
    // REG_BINARY is not converted by the ANSI query: the four bytes, the zero and 0xFF included,
    // come back unchanged.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "bin", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
}

TEST_F(RegistryConformance, AKeyOpenedForQueriesRefusesWrites)
{
    // The returned key is a temporary that closes at the end of the statement, so only the
    // query-only handle below stays open.
    Create(L"ro");
    winapi::ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Path(L"ro").c_str(), 0, KEY_QUERY_VALUE, key.Receive()),
              ERROR_SUCCESS);
    // KEY_QUERY_VALUE does not include the right to set values, so the write is refused.
    EXPECT_EQ(SetWide(key.Get(), L"", L"x"), ERROR_ACCESS_DENIED);
}

}  // namespace
