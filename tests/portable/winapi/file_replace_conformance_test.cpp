// The platform calls the zip reader and extractor rely on, run on the model and under Wine: a
// refused seek leaves the file where it was, a file written beside its target keeps its times and
// attributes through the move that replaces the target, folders given with a trailing separator,
// and what each kind of hold by another program allows: a file in use is moved aside, not replaced.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/portable/support/image_hold.h"
#include "tests/portable/support/recording_folder.h"
#include "tests/support/test_files.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

using testfiles::WriteWholeFile;

using ReplaceConformance = testfiles::RecordingFolder;

TEST_F(ReplaceConformance, ARefusedSeekLeavesThePosition)
{
    ASSERT_TRUE(WriteWholeFile(Path(L"a.bin"), "0123456789"));
    winapi::ScopedFile file = testfiles::OpenForReading(Path(L"a.bin"));
    ASSERT_TRUE(file);
    char bytes[4] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.Get(), bytes, 3, &read, nullptr));
    // A position of 2 GiB or more is a negative distance without a high part.
    EXPECT_EQ(SetFilePointer(file.Get(), static_cast<LONG>(0x90000000u), nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    ASSERT_TRUE(ReadFile(file.Get(), bytes, 2, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "34");
    EXPECT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_CURRENT), 5u);
}

// An empty name is no file anywhere: deleting it or clearing its attributes finds no path.
TEST_F(ReplaceConformance, AnEmptyNameFindsNoPath)
{
    EXPECT_FALSE(DeleteFileW(L""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(SetFileAttributesW(L"", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ReplaceConformance, TimesAndAttributesTravelWithTheMove)
{
    ASSERT_TRUE(WriteWholeFile(Path(L"target.bin"), "old"));
    winapi::ScopedFile file(CreateFileW(Path(L"a.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "new", 3, &written, nullptr));
    FILETIME when;
    when.dwLowDateTime = 0x12345600u;
    when.dwHighDateTime = 0x01D70000u;  // in 2021
    ASSERT_TRUE(SetFileTime(file.Get(), &when, &when, &when));
    file.Reset();

    // A read-only file can still be moved; the read-only target cannot be replaced.
    ASSERT_TRUE(SetFileAttributesW(Path(L"a.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(DeleteFileW(Path(L"a.bin").c_str()));
    ASSERT_TRUE(MoveFileExW(Path(L"a.bin").c_str(), Path(L"target.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(Path(L"a.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(Path(L"target.bin").c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);

    winapi::ScopedFile moved = testfiles::OpenForReading(Path(L"target.bin"));
    ASSERT_TRUE(moved);
    FILETIME creation, access, write;
    ASSERT_TRUE(GetFileTime(moved.Get(), &creation, &access, &write));
    EXPECT_EQ(write.dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, when.dwHighDateTime);
    char bytes[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(moved.Get(), bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "new");
    moved.Reset();

    // Cleared again, it can be deleted.
    ASSERT_TRUE(SetFileAttributesW(Path(L"target.bin").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(Path(L"target.bin").c_str()));
}

TEST_F(ReplaceConformance, FoldersWithATrailingSeparatorAndMovesOntoThem)
{
    const std::wstring dir = Path(L"dir") + L"\\";
    EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(WriteWholeFile(Path(L"b.bin"), "file"));
    // A file cannot replace a folder, nor be opened as one.
    EXPECT_FALSE(MoveFileExW(Path(L"b.bin").c_str(), Path(L"dir").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(Path(L"b.bin").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(CreateFileW(dir.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

// The installation's journal: written and flushed through a handle shared only for deletion, renamed
// by name while open, and then still its holder's alone under the new name.
TEST_F(ReplaceConformance, AnOpenFileIsFlushedAndRenamedAndStaysItsHoldersAlone)
{
    winapi::ScopedFile journal(CreateFileW(Path(L"journal.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(journal);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(journal.Get(), "list\n", 5, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(journal.Get()));
    // Made anew only once: a second writer finds it there.
    EXPECT_EQ(CreateFileW(Path(L"journal.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    ASSERT_TRUE(MoveFileExW(Path(L"journal.tmp").c_str(), Path(L"journal.jnl").c_str(), 0));
    EXPECT_EQ(GetFileAttributesW(Path(L"journal.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    // Nobody else opens it, for reading or to delete it, while it is held.
    for (DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(DELETE)}) {
        EXPECT_EQ(CreateFileW(Path(L"journal.jnl").c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    ASSERT_TRUE(WriteFile(journal.Get(), "commit\n", 7, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(journal.Get()));
    journal.Reset();
    std::string bytes;
    EXPECT_TRUE(testfiles::ReadWholeFile(Path(L"journal.jnl"), &bytes));
    EXPECT_EQ(bytes, "list\ncommit\n");

    // Flushing asks for write access.
    winapi::ScopedFile reader = testfiles::OpenForReading(Path(L"journal.jnl"));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(FlushFileBuffers(reader.Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A search of one folder for a pattern, as the installation looks for temporary files that
// earlier launchers left: letter case does not count, a folder that is not there is a path not
// found, a folder without a match a file not found.
TEST_F(ReplaceConformance, AFolderIsSearchedForAPattern)
{
    ASSERT_TRUE(CreateDirectoryW(Path(L"dir").c_str(), nullptr));
    for (const wchar_t* leaf : {L"~fw00001.tmp", L"~FW2.TMP", L"other.txt", L"~fw3.tmpx"})
        ASSERT_TRUE(WriteWholeFile(Path(L"dir\\" + std::wstring(leaf)), "x"));
    WIN32_FIND_DATAW found;
    std::set<std::wstring> names;
    {
        winapi::ScopedFind search(FindFirstFileW((Path(L"dir") + L"\\~fw*.tmp").c_str(), &found));
        ASSERT_TRUE(search);
        do names.insert(found.cFileName);
        while (FindNextFileW(search.Get(), &found));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"~fw00001.tmp", L"~FW2.TMP"}));
    EXPECT_EQ(FindFirstFileW((Path(L"dir") + L"\\*.none").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW((Path(L"missing") + L"\\*.tmp").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// What another program's hold on a target allows, the ground of replacing files in use. A move
// onto a file in use fails, whatever the hold; a running program, a loaded library, a holder that
// shares deletion and the read-only attribute all let the file be renamed, and the file keeps its
// hold under the new name, so that the new one can take its place; only share mode 0 stops that.
// A read-only file cannot be deleted; nor can an image while it is mapped.
TEST_F(ReplaceConformance, WhatEachKindOfHoldAllows)
{
    enum Hold { ShareNone, ShareReadDelete, RunningProgram, LoadedLibrary, ReadOnly };
    struct Case {
        const char* name;
        Hold hold;
        DWORD openRead, openWrite, openDelete;  // ERROR_SUCCESS or the error
        bool renamed;                           // moved aside
        DWORD deleteAside;                      // deleting it where it went, still held
    } cases[] = {
        {"share mode 0", ShareNone,
         /*openRead=*/ERROR_SHARING_VIOLATION, /*openWrite=*/ERROR_SHARING_VIOLATION, /*openDelete=*/ERROR_SHARING_VIOLATION,
         /*renamed=*/false, /*deleteAside=*/0},
        {"share read and delete", ShareReadDelete,
         /*openRead=*/ERROR_SUCCESS, /*openWrite=*/ERROR_SHARING_VIOLATION, /*openDelete=*/ERROR_SUCCESS,
         /*renamed=*/true, /*deleteAside=*/ERROR_SUCCESS},
        {"a running program", RunningProgram,
         /*openRead=*/ERROR_SUCCESS, /*openWrite=*/ERROR_SHARING_VIOLATION, /*openDelete=*/ERROR_SUCCESS,
         /*renamed=*/true, /*deleteAside=*/ERROR_ACCESS_DENIED},
        {"a loaded library", LoadedLibrary,
         /*openRead=*/ERROR_SUCCESS, /*openWrite=*/ERROR_SHARING_VIOLATION, /*openDelete=*/ERROR_SUCCESS,
         /*renamed=*/true, /*deleteAside=*/ERROR_ACCESS_DENIED},
        // Opening a read-only file for writing is refused by Windows, but not by Wine run as root.
        {"read-only", ReadOnly,
         /*openRead=*/ERROR_SUCCESS, /*openWrite=*/ERROR_SUCCESS, /*openDelete=*/ERROR_SUCCESS,
         /*renamed=*/true, /*deleteAside=*/ERROR_ACCESS_DENIED},
    };
    const std::wstring target = Path(L"target.bin");
    const std::wstring aside = Path(L"aside.old");
    const std::wstring fresh = Path(L"a.bin");
    auto openError = [&](DWORD access) {
        winapi::ScopedFile file(CreateFileW(target.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kind = c.hold == RunningProgram ? testfiles::HoldKind::RunningProgram
                          : c.hold == LoadedLibrary ? testfiles::HoldKind::LoadedLibrary
                                                    : testfiles::HoldKind::ShareNone;
        ASSERT_TRUE(testfiles::MakeHoldable(kind, target));
        testfiles::FileHold hold(kind, target);
        winapi::ScopedFile sharing;
        if (c.hold == ShareReadDelete) {
            sharing.Reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(sharing);
        } else if (c.hold == ReadOnly) {
            ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            ASSERT_TRUE(hold.Hold());
        }

        EXPECT_EQ(openError(GENERIC_READ), c.openRead);
        if (c.hold != ReadOnly) {
            EXPECT_EQ(openError(GENERIC_WRITE), c.openWrite);
        }
        EXPECT_EQ(openError(DELETE), c.openDelete);
        // Never replaced where it is (Wine as root replaces a read-only file; Windows does not).
        ASSERT_TRUE(WriteWholeFile(fresh, "new"));
        if (c.hold != ReadOnly) {
            EXPECT_FALSE(MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }

        const BOOL renamed = MoveFileExW(target.c_str(), aside.c_str(), 0);
        EXPECT_EQ(renamed != FALSE, c.renamed);
        if (!renamed) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_FALSE(DeleteFileW(target.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            hold.MovedTo(aside);
            // The new file takes the name, free of the hold.
            EXPECT_TRUE(MoveFileExW(fresh.c_str(), target.c_str(), 0));
            EXPECT_EQ(openError(GENERIC_WRITE), static_cast<DWORD>(ERROR_SUCCESS));
            const BOOL deleted = DeleteFileW(aside.c_str());
            EXPECT_EQ(deleted ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(), c.deleteAside);
        }

        sharing.Reset();
        hold.Release();
        // Free again, the file that was set aside goes.
        SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES) {
            EXPECT_TRUE(DeleteFileW(aside.c_str()));
        }
        EXPECT_EQ(GetFileAttributesW(aside.c_str()), INVALID_FILE_ATTRIBUTES);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(target.c_str());
        DeleteFileW(fresh.c_str());
    }
}

}  // namespace
