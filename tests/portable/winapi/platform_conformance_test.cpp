// The platform layer's own cases: each runs on the Linux model and on the real API under Wine,
// so the model cannot drift from what Windows does with the calls the launcher makes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <iterator>
#include <string>

#include "tests/portable/support/recording_folder.h"
#include "tests/support/test_files.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

using testfiles::WriteWholeFile;

using PlatformConformance = testfiles::RecordingFolder;

// The file was written as a.txt and is opened under an upper-case name, so the handle is valid
// only if the name lookup ignores letter case.
TEST_F(PlatformConformance, FilesAreCreatedReadAndSeeked)
{
    ASSERT_TRUE(WriteWholeFile(Path(L"a.txt"), "0123456789"));
    winapi::ScopedFile file = testfiles::OpenForReading(Path(L"A.TXT"));  // another letter case
    ASSERT_TRUE(file);
    // Seeking zero bytes from the end returns the new offset, which equals the size: ten bytes for
    // "0123456789".
    EXPECT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_END), 10u);
    EXPECT_EQ(SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN), 4u);
    char bytes[16] = {};
    DWORD read = 0;
    // From offset 4 the 16-byte buffer asks for more than is left, so only the six bytes at
    // offsets 4 through 9 come back and read is 6.
    ASSERT_TRUE(ReadFile(file.Get(), bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "456789");
    ASSERT_TRUE(ReadFile(file.Get(), bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(read, 0u);  // end of file is not an error
    // The pointer stands at 10 after the two reads; moving back 20 would reach -10, so the call
    // fails and sets the error code checked next.
    EXPECT_EQ(SetFilePointer(file.Get(), -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
}

// Many small writes, as an extraction makes them: each one is seen at once through the same
// handle, through another handle and in the size, in the order written, before the file is closed.
TEST_F(PlatformConformance, WrittenBytesAreSeenBeforeTheFileIsClosed)
{
    winapi::ScopedFile writer(CreateFileW(Path(L"a.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    std::string expected;
    DWORD written = 0;
    // Nine blocks of 10000 bytes, 'a' through 'i', make 90000 bytes in all; expected mirrors them
    // for the comparisons below.
    for (int i = 0; i < 9; ++i) {
        const std::string block(10000, static_cast<char>('a' + i));
        ASSERT_TRUE(WriteFile(writer.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
        expected += block;
    }
    EXPECT_EQ(GetFileSize(writer.Get(), nullptr), expected.size());

    // The writer holds write access, so this second open must allow write sharing as well as read
    // sharing, or it would be refused.
    winapi::ScopedFile reader(CreateFileW(Path(L"a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    // One byte more than was written, so a read that returned extra data would show up as a length
    // mismatch instead of being cut off.
    std::string seen(expected.size() + 1, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reader.Get(), seen.data(), static_cast<DWORD>(seen.size()), &read, nullptr));
    // Shrinks the buffer to the count actually read, so seen equals expected only if all 90000
    // bytes arrived in this one call.
    seen.resize(read);
    EXPECT_TRUE(seen == expected);

    // Rewritten in the middle through the first handle, then read back through it.
    ASSERT_EQ(SetFilePointer(writer.Get(), 5, nullptr, FILE_BEGIN), 5u);
    // Overwrites offsets 5 to 7 of the 'a' block without changing the size, so the first ten bytes
    // read back below are aaaaaXYZaa.
    ASSERT_TRUE(WriteFile(writer.Get(), "XYZ", 3, &written, nullptr));
    ASSERT_EQ(SetFilePointer(writer.Get(), 0, nullptr, FILE_BEGIN), 0u);
    char head[10] = {};
    ASSERT_TRUE(ReadFile(writer.Get(), head, sizeof head, &read, nullptr));
    EXPECT_EQ(std::string(head, read), "aaaaaXYZaa");
}

TEST_F(PlatformConformance, CreateDispositionsAndSharing)
{
    EXPECT_EQ(CreateFileW(Path(L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The folder nowhere does not exist, and CREATE_ALWAYS does not create parent folders, so the
    // path is reported missing rather than the file.
    EXPECT_EQ(CreateFileW(Path(L"nowhere\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    ASSERT_TRUE(WriteWholeFile(Path(L"a.txt"), "x", CREATE_NEW));
    EXPECT_FALSE(WriteWholeFile(Path(L"a.txt"), "x", CREATE_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    // Share mode 0 grants no sharing, so while this handle is open every other open is refused,
    // even one that only reads.
    winapi::ScopedFile exclusive(
        CreateFileW(Path(L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(CreateFileW(Path(L"a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Deletion is refused while the exclusive handle is open; Reset closes it, and after that the
    // same delete succeeds.
    EXPECT_FALSE(DeleteFileW(Path(L"a.txt").c_str()));
    exclusive.Reset();
    EXPECT_TRUE(DeleteFileW(Path(L"a.txt").c_str()));
}

TEST_F(PlatformConformance, ReadOnlyAndHiddenTargets)
{
    ASSERT_TRUE(WriteWholeFile(Path(L"ro.txt"), "old"));
    ASSERT_TRUE(SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // Wine maps read-only onto the Unix write permission, which root ignores, and keeps hidden only
    // where the file system has extended attributes: there is nothing to compare the model with then.
    winapi::ScopedFile probe(CreateFileW(Path(L"ro.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    // If the probe succeeds, writes to read-only files are not enforced here, so the expectations
    // below could not hold and the test is skipped.
    if (probe) GTEST_SKIP() << "this platform lets read-only files be written (Wine as root)";
    EXPECT_FALSE(WriteWholeFile(Path(L"ro.txt"), "new"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(Path(L"ro.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Overwriting a hidden file must name the attribute again; a move may replace it.
    ASSERT_TRUE(WriteWholeFile(Path(L"hidden.txt"), "old"));
    ASSERT_TRUE(SetFileAttributesW(Path(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Overwriting with CREATE_ALWAYS fails when the call leaves out the hidden attribute that the
    // file carries; the next line passes it and succeeds.
    EXPECT_FALSE(WriteWholeFile(Path(L"hidden.txt"), "new"));
    EXPECT_TRUE(WriteWholeFile(Path(L"hidden.txt"), "new", CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteWholeFile(Path(L"b.txt"), "moved"));
    EXPECT_TRUE(MoveFileExW(Path(L"b.txt").c_str(), Path(L"hidden.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(Path(L"b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // Moving onto a read-only file is refused.
    ASSERT_TRUE(WriteWholeFile(Path(L"b.txt"), "again"));
    EXPECT_FALSE(MoveFileExW(Path(L"b.txt").c_str(), Path(L"ro.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused; b.txt is still there
    // because the move onto ro.txt failed.
    EXPECT_FALSE(MoveFileExW(Path(L"b.txt").c_str(), Path(L"hidden.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(PlatformConformance, FoldersAndTheCurrentDirectory)
{
    EXPECT_TRUE(CreateDirectoryW(Path(L"sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(Path(L"sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // CreateDirectoryW makes one level only, so x\y cannot be made while x is missing.
    EXPECT_FALSE(CreateDirectoryW(Path(L"x\\y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The value is masked because a folder may carry other attribute bits besides the directory
    // flag.
    EXPECT_EQ(GetFileAttributesW(Path(L"sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    // The current directory is shared by the whole process, so it is saved here and put back at
    // the end; every later relative path depends on it.
    wchar_t saved[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Path(L"sub").c_str()));
    wchar_t now[MAX_PATH] = {};
    DWORD length = GetCurrentDirectoryW(MAX_PATH, now);
    // The reported directory is the full path as Path builds it, with no trailing separator, and
    // the return value is its length without the terminator.
    EXPECT_EQ(std::wstring(now, length), Path(L"sub"));
    // A two-unit buffer cannot hold the path, so the call returns the length plus one for the
    // terminator instead of the length.
    EXPECT_EQ(GetCurrentDirectoryW(2, now), length + 1);  // too small: the size it needs
    // The relative path is resolved against the current directory sub, so ..\a.txt lands in the
    // test folder, where the next line finds it.
    EXPECT_TRUE(WriteWholeFile(L"..\\a.txt", "relative"));
    EXPECT_NE(GetFileAttributesW(Path(L"a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SetCurrentDirectoryW(Path(L"missing").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryW(saved));
}

TEST_F(PlatformConformance, NewFilesCarryTheArchiveBit)
{
    ASSERT_TRUE(WriteWholeFile(Path(L"a.txt"), "x"));
    EXPECT_EQ(GetFileAttributesW(Path(L"a.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(WriteWholeFile(Path(L"b.txt"), "x", CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(Path(L"b.txt").c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // Clears read-only again, because a read-only file refuses deletion, as the read-only test
    // shows.
    SetFileAttributesW(Path(L"b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The runtime opens a wide name as it stands, whatever the ANSI code page could carry.
TEST_F(PlatformConformance, TheRuntimeOpensFilesByWideName)
{
    // A file name with characters outside ASCII; it is written here and then opened through the C
    // runtime.
    const std::wstring name = Path(L"\x9177\x6C83 \x0E01.txt");
    ASSERT_TRUE(WriteWholeFile(name, "<c/>"));
    FILE* file = nullptr;
    // _wfopen_s returns zero on success and stores the stream through its first argument.
    ASSERT_EQ(_wfopen_s(&file, name.c_str(), L"rb"), 0);
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    // The file holds four bytes, so fread stops there although eight were asked for; the zeroed
    // buffer then reads as a terminated string.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 4u);
    std::fclose(file);
    EXPECT_STREQ(bytes, "<c/>");
    // On failure the error code is nonzero and the stream pointer is set to null.
    EXPECT_NE(_wfopen_s(&file, Path(L"missing.txt").c_str(), L"rb"), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(DeleteFileW(name.c_str()));
}

// When the source length is -1 the returned counts include the terminator; when an explicit length
// is given they leave it out.
TEST(CodePageConformance, Utf8AndCodePage936)
{
    wchar_t wide[16] = {};
    // Three UTF-8 bytes make one wide unit, and with the terminator the result is 2.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE4\xB8\xAD", -1, wide, 16), 2);
    EXPECT_EQ(wide[0], L'\x4E2D');
    // A null output with zero size only asks for the needed length, which matches the converted
    // count above.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE4\xB8\xAD", -1, nullptr, 0), 2);
    // The invalid last byte becomes the replacement character instead of failing the call; with an
    // explicit length of 3 no terminator is counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xFF", 3, wide, 16), 3);
    EXPECT_EQ(wide[2], L'\xFFFD');
    // "abc" with its terminator needs four units but the buffer has two, so the call returns 0 and
    // sets the error.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[16] = {};
    // Two bytes for the first character, one for 'a' and one for the terminator make 4.
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"\x4E2D" L"a", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"\x4E2D" L"a", -1, narrow, 16, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "\xD6\xD0" "a");
    // Three bytes do not fit in two, and with an explicit length no partial result is reported:
    // the call returns 0 and sets an error.
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"abc", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// _vsnwprintf_s as the bounded formatting calls it: with _TRUNCATE.
int FormatTruncating(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // With _TRUNCATE the output is cut to fit the buffer and terminated, and the call returns -1
    // instead of the length.
    const int length = _vsnwprintf_s(buffer, size, _TRUNCATE, format, arguments);
    va_end(arguments);
    return length;
}

TEST(FormatConformance, WideFormatsTakeWideStrings)
{
    wchar_t buffer[MAX_PATH] = {};
    // The return value is the length without the terminator: 7 for the folder, 2 separators, 4 for
    // the name and 4 for .ico make 17.
    EXPECT_EQ(wsprintfW(buffer, L"%s//%s.ico", L"C:\\Apps", L"kivo"), 17);
    EXPECT_STREQ(buffer, L"C:\\Apps//kivo.ico");
    // 4 units for C:\A, 2 separators and 17 for ProductConfig.xml make 23.
    EXPECT_EQ(FormatTruncating(buffer, MAX_PATH, L"%s//ProductConfig.xml", L"C:\\A"), 23);
    EXPECT_STREQ(buffer, L"C:\\A//ProductConfig.xml");
    // 3 units for the drive, 2 folder characters, a separator, 2 name characters and 4 for .lnk
    // make 12.
    EXPECT_EQ(FormatTruncating(buffer, MAX_PATH, L"%s\\%s.lnk", L"C:\\\x684C\x9762", L"\x9177\x6C83"), 12);
    EXPECT_STREQ(buffer, L"C:\\\x684C\x9762\\\x9177\x6C83.lnk");
    // The %1 is passed as an argument, so it reaches the output as plain text and is not read as a
    // format directive.
    wsprintfW(buffer, L"\"%s\" \"%s\"", L"C:\\a b\\F.exe", L"%1");
    EXPECT_STREQ(buffer, L"\"C:\\a b\\F.exe\" \"%1\"");
    wsprintfW(buffer, L"0x%08lx", static_cast<unsigned long>(0xABCu));
    EXPECT_STREQ(buffer, L"0x00000abc");
}

TEST(FormatConformance, TruncatingFormatTellsATextThatDoesNotFit)
{
    wchar_t buffer[8] = {};
    // Seven units and the terminator fill the buffer exactly.
    EXPECT_EQ(FormatTruncating(buffer, std::size(buffer), L"%s.%s", L"abc", L"xyz"), 7);
    EXPECT_STREQ(buffer, L"abc.xyz");
    // One unit more: as much as fits, terminated, and -1 instead of the length.
    EXPECT_EQ(FormatTruncating(buffer, std::size(buffer), L"%s.%s", L"abcd", L"xyz"), -1);
    EXPECT_STREQ(buffer, L"abcd.xy");
    // The first argument alone is 300 units; only the opening quote and six of them fit before the
    // terminator in the eight-unit buffer.
    EXPECT_EQ(FormatTruncating(buffer, std::size(buffer), L"\"%s\" \"%s\"", std::wstring(300, L'p').c_str(), L"%1"), -1);
    EXPECT_STREQ(buffer, L"\"pppppp");
}

}  // namespace
