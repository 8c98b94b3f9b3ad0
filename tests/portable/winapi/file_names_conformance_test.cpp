// Names without letter case, and attributes and times kept with their files, over more files and
// folders than an update of one folder touches: on the Linux model and on the real API under Wine.
#include <gtest/gtest.h>

#include <string>

#include "tests/portable/support/recording_folder.h"
#include "tests/support/test_files.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

class FileNames : public testfiles::RecordingFolder {
protected:
    // Succeeds only if the folder is new, so a second call with the same name in any letter case
    // fails.
    bool MakeFolder(const std::wstring& relative) { return CreateDirectoryW(Path(relative).c_str(), nullptr) != FALSE; }

    // The default CREATE_NEW refuses a name that already exists, in any spelling; on that refusal
    // the caller reads ERROR_FILE_EXISTS from GetLastError.
    bool MakeFile(const std::wstring& relative, const FILETIME* written = nullptr, DWORD disposition = CREATE_NEW)
    {
        winapi::ScopedFile file(CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        // A failed open returns at once, so the error CreateFileW set is still the last error.
        if (!file) return false;
        DWORD count = 0;
        if (!WriteFile(file.Get(), "x", 1, &count, nullptr)) return false;
        // The time is set after the one byte is written, so the file is left with the given write
        // time rather than the time of the write; with no time asked for, a written byte is
        // enough.
        return !written || SetFileTime(file.Get(), nullptr, nullptr, written);
    }

    // If the file cannot be opened, the time stays all zeros, and the comparison with the expected
    // time fails instead of crashing.
    static FILETIME WriteTimeOf(const std::wstring& path)
    {
        FILETIME written = {};
        winapi::ScopedFile file = testfiles::OpenForReading(path);
        if (file) GetFileTime(file.Get(), nullptr, nullptr, &written);
        return written;
    }
};

TEST_F(FileNames, AreFoundWithoutLetterCaseThroughCreateMoveAndDelete)
{
    ASSERT_TRUE(MakeFolder(L"Sub"));
    ASSERT_TRUE(MakeFile(L"Sub\\Report.TXT"));
    EXPECT_NE(GetFileAttributesW(Path(L"SUB\\report.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(MakeFile(L"sub\\REPORT.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(Path(L"sUB").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // Source and target are spelled in a different case from the names they were created with, and
    // the move still finds them.
    ASSERT_TRUE(MoveFileExW(Path(L"sub\\report.txt").c_str(), Path(L"SUB\\Other.txt").c_str(), 0));
    EXPECT_EQ(GetFileAttributesW(Path(L"Sub\\Report.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(GetFileAttributesW(Path(L"sub\\OTHER.TXT").c_str()), INVALID_FILE_ATTRIBUTES);

    // A name that is gone can be made again, in another spelling.
    ASSERT_TRUE(DeleteFileW(Path(L"SUB\\other.TXT").c_str()));
    EXPECT_EQ(GetFileAttributesW(Path(L"Sub\\Other.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(MakeFile(L"sub\\OTHER.txt"));
    EXPECT_NE(GetFileAttributesW(Path(L"Sub\\Other.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // Below a name that is a file there is nothing.
    EXPECT_EQ(GetFileAttributesW(Path(L"Sub\\Other.txt\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    // With its parent folder missing, a lookup reports a missing path, not a missing file.
    EXPECT_EQ(GetFileAttributesW(Path(L"Missing\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileNames, ManyFilesInManyFoldersKeepTheirAttributesAndTimes)
{
    // More folders and files than an extraction works in at once.
    constexpr int kFolders = 24;
    // 24 folders of 15 files make 360 files, numbered n from 0 to 359.
    constexpr int kFilesPerFolder = 15;
    const unsigned long long base = 132000000000000000ULL;  // 2019
    auto timeOf = [&](int n) {
        // 10,000,000 ticks of 100 ns are one second, so each file is one second later than the one
        // before; n = 17 gets base + 170,000,000.
        const unsigned long long ticks = base + static_cast<unsigned long long>(n) * 10000000ULL;
        FILETIME time;
        // FILETIME holds the 64-bit tick count as two 32-bit halves, low then high.
        time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        return time;
    };
    auto nameOf = [](int folder, int file) {
        wchar_t name[32];
        // For example, folder 3, file 7 gives "f03\file07.bin", 14 units plus the terminator.
        wsprintfW(name, L"f%02d\\file%02d.bin", folder, file);
        return std::wstring(name);
    };
    for (int folder = 0; folder < kFolders; ++folder) {
        wchar_t name[8];
        wsprintfW(name, L"f%02d", folder);
        ASSERT_TRUE(MakeFolder(name));
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const int n = folder * kFilesPerFolder + file;
            const FILETIME written = timeOf(n);
            ASSERT_TRUE(MakeFile(nameOf(folder, file), &written));
            // Every third file (n = 0, 3, 6, …) is hidden, so that hidden and plain files are
            // mixed in every folder.
            if (n % 3 == 0) {
                ASSERT_TRUE(SetFileAttributesW(Path(nameOf(folder, file)).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
            }
        }
    }
    // A moved folder takes its files' attributes and times along.
    ASSERT_TRUE(MoveFileExW(Path(L"f00").c_str(), Path(L"moved").c_str(), 0));
    for (int file = 0; file < kFilesPerFolder; ++file) Path(L"moved" + nameOf(0, file).substr(3));  // now there

    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const int n = folder * kFilesPerFolder + file;
            const std::wstring relative = nameOf(folder, file);
            // Files of folder 0 now live under "moved": substr(3) drops "f00", so "f00\file04.bin"
            // becomes "moved\file04.bin".
            const std::wstring path = Path(folder == 0 ? L"moved" + relative.substr(3) : relative);
            SCOPED_TRACE(n);
            const DWORD attributes = GetFileAttributesW(path.c_str());
            ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
            // Only the hidden bit is compared, so other bits the system may add do not matter.
            EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, n % 3 == 0 ? static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN) : 0u);
            const FILETIME expected = timeOf(n);
            const FILETIME written = WriteTimeOf(path);
            EXPECT_EQ(written.dwLowDateTime, expected.dwLowDateTime);
            EXPECT_EQ(written.dwHighDateTime, expected.dwHighDateTime);
        }
    }
}

}  // namespace
