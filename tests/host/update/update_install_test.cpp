// Staging and installing the update on the model: the leftovers, the pending and the staged
// archive, and an install folder that a failed or corrupt update never damages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "../support/model_fixture.h"
#include "tests/support/zip_builder.h"
#include "update/sharing_retry.h"
#include "update/update_install.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

using ziptest::Archive;
using ziptest::DeflatedEntry;
using ziptest::Entry;
using ziptest::FileEntry;
using ziptest::FolderEntry;

namespace {

const std::wstring kInstall = L"C:\\Program Files\\kivo";

std::string UpdateArchive()
{
    Archive archive;
    archive.entries = {FolderEntry("bin/"), DeflatedEntry("bin/a.dll", std::string(70000, 'A') + "new dll"),
                       DeflatedEntry("readme.txt", "new readme"), DeflatedEntry("kivo.exe", "new kivo")};
    archive.entries[1].externalAttributes = 0x21;  // read-only archive
    archive.entries[2].localExtra = ziptest::ExtendedTimestamp(1, {1700000000});
    return ziptest::Build(archive);
}

class UpdateInstall : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        UseInstallFolder(kInstall);
    }

    void UseInstallFolder(const std::wstring& folder)
    {
        install_ = folder;
        winmodel::MakeFile(install_ + L"\\Fennowick.exe", "MZ launcher");
        winmodel::SetModulePath(install_ + L"\\Fennowick.exe");
        winmodel::MakeCurrentDirectory(install_);
    }

    // A case of a table begins as a test does: a fresh model, the old version installed.
    void StartOver()
    {
        SetUp();
        InstallOldFiles();
    }

    void InstallOldFiles()
    {
        winmodel::MakeFile(At(L"bin\\a.dll"), "old dll");
        winmodel::MakeFile(At(L"readme.txt"), "old readme");
        winmodel::MakeFile(At(L"kivo.exe"), "old kivo");
        winmodel::MakeFile(At(L"other.dat"), "not in the update");
    }

    std::wstring At(const std::wstring& relative) const { return install_ + L"\\" + relative; }

    std::string Content(const std::wstring& relative) const
    {
        std::string bytes;
        return winmodel::ReadWholeFile(At(relative), &bytes) ? bytes : "<missing>";
    }

    bool Exists(const std::wstring& relative) const { return winmodel::Exists(At(relative)); }

    // Files of ours anywhere in the sandbox: journals and temporary files.
    static std::vector<std::string> Ours()
    {
        std::vector<std::string> ours;
        for (const auto& [path, bytes] : Snapshot()) {
            const std::string leaf = path.substr(path.find_last_of('/') + 1);
            if (leaf.compare(0, 3, "~fw") == 0 || leaf.compare(0, 3, "~FW") == 0) ours.push_back(path);
        }
        return ours;
    }

    // A path that Ours() or Snapshot() gives, as a name in the install folder.
    static std::wstring InstallName(const std::string& snapshotPath)
    {
        const std::string prefix = "C/Program Files/kivo/";
        std::wstring name;
        for (char c : snapshotPath.substr(snapshotPath.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0))
            name += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        return name;
    }

    // Every file below the sandbox with its bytes.
    static std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> files;
        const std::filesystem::path root = winmodel::SandboxRoot();
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            std::string bytes;
            std::ifstream in(item.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            files[std::filesystem::relative(item.path(), root).generic_string()] = bytes;
        }
        return files;
    }

    void RunUpdate()
    {
        update::StageUpdate();
        update::ApplyUpdateArchive();
    }

    void ExpectNewFilesInstalled()
    {
        EXPECT_TRUE(Content(L"bin\\a.dll") == std::string(70000, 'A') + "new dll");
        EXPECT_EQ(Content(L"readme.txt"), "new readme");
        EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
        EXPECT_EQ(Content(L"other.dat"), "not in the update");
    }

    void ExpectOldFilesIntact()
    {
        EXPECT_EQ(Content(L"bin\\a.dll"), "old dll");
        EXPECT_EQ(Content(L"readme.txt"), "old readme");
        EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
        EXPECT_EQ(Content(L"other.dat"), "not in the update");
    }

    std::wstring install_;
};

TEST_F(UpdateInstall, FindsTheModuleFolderInTheAnsiCodePage)
{
    char folder[1024];
    ASSERT_TRUE(update::GetModuleFolderAnsi(folder));
    EXPECT_STREQ(folder, "C:\\Program Files\\kivo\\");

    winmodel::SetModulePath(L"C:\\Caf\x00E9\\Fennowick.exe");
    ASSERT_TRUE(update::GetModuleFolderAnsi(folder));
    EXPECT_STREQ(folder, "C:\\Caf\xE9\\");

    struct Case {
        const char* name;
        std::wstring modulePath;
        bool fails;
    } cases[] = {
        {"no backslash", L"Fennowick.exe", true},
        {"a path cut by the buffer", L"C:\\" + std::wstring(1100, L'x') + L"\\Fennowick.exe", true},
        {"just fits", L"C:\\" + std::wstring(1004, L'x') + L"\\Fennowick.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::SetModulePath(c.modulePath);
        EXPECT_EQ(update::GetModuleFolderAnsi(folder), !c.fails);
    }
    winmodel::SetModulePath(At(L"Fennowick.exe"));
    winmodel::FailCall("GetModuleFileNameA", winmodel::CallsNamed("GetModuleFileNameA") + 1);
    EXPECT_FALSE(update::GetModuleFolderAnsi(folder));
}

TEST_F(UpdateInstall, LeftoversAloneAreDeletedAndNothingElseChanges)
{
    InstallOldFiles();
    for (const wchar_t* leftover : {L"Updater.exe", L"update.td", L"update.td0", L"update.td1", L"update.td2", L"update.td3"})
        winmodel::MakeFile(At(L"temp\\") + leftover, "leftover");
    winmodel::MakeFile(At(L"temp\\keep.me"), "kept");
    winmodel::MakeFile(At(L"temp\\update.td4"), "kept");
    auto before = Snapshot();
    RunUpdate();
    auto after = Snapshot();
    for (const char* leftover : {"Updater.exe", "update.td", "update.td0", "update.td1", "update.td2", "update.td3"})
        EXPECT_EQ(before.erase(std::string("C/Program Files/kivo/temp/") + leftover), 1u) << leftover;
    EXPECT_EQ(after, before);
    // Six deletions, in their order, and nothing copied or written.
    EXPECT_EQ(winmodel::CallsNamed("_unlink"), 6);
    EXPECT_EQ(winmodel::CallsNamed("CopyFileA"), 0);
    EXPECT_EQ(winmodel::CallsNamed("WriteFile"), 0);
}

TEST_F(UpdateInstall, APendingUpdateOverAStagedOneIsInstalledAndBothArchivesGo)
{
    InstallOldFiles();
    Archive older;
    older.entries = {DeflatedEntry("readme.txt", "older readme"), DeflatedEntry("only-old.txt", "from the older update")};
    winmodel::MakeFile(At(L"update.zip"), ziptest::Build(older));
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    RunUpdate();
    ExpectNewFilesInstalled();
    EXPECT_FALSE(Exists(L"only-old.txt"));
    EXPECT_FALSE(Exists(L"update.zip"));
    EXPECT_FALSE(Exists(L"temp\\update.zip"));
}

TEST_F(UpdateInstall, FoldersFilesAttributesAndTimesAreInstalled)
{
    winmodel::SetTimeZoneBiasMinutes(-60);
    winmodel::MakeFile(At(L"readme.txt"), "old readme");
    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    update::ApplyUpdateArchive();
    EXPECT_EQ(winmodel::Attributes(At(L"bin")), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(winmodel::Attributes(At(L"bin\\a.dll")), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(Content(L"readme.txt"), "new readme");
    EXPECT_EQ(winmodel::Attributes(At(L"readme.txt")), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));

    auto writeTime = [&](const std::wstring& relative) {
        winapi::ScopedFile file(CreateFileW(At(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME creation, access, write;
        GetFileTime(file.Get(), &creation, &access, &write);
        return (static_cast<long long>(write.dwHighDateTime) << 32) | write.dwLowDateTime;
    };
    EXPECT_EQ(writeTime(L"readme.txt"), (1700000000LL + 11644473600LL) * 10000000LL);
    // 2021-03-04 10:20:30 local, one hour ahead of UTC.
    SYSTEMTIME st = {2021, 3, 0, 4, 9, 20, 30, 0};
    FILETIME utc;
    SystemTimeToFileTime(&st, &utc);
    EXPECT_EQ(writeTime(L"kivo.exe"), (static_cast<long long>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
    EXPECT_FALSE(Exists(L"update.zip"));
}

// A target held by a program that does not share its deletion cannot even be moved aside: the old
// version stays whole and the update waits staged. The plan waits for it only briefly, a short
// part of the launch's budget, and writes nothing, so that trying it at every launch costs little.
TEST_F(UpdateInstall, ATargetHeldWithoutSharingItsDeletionKeepsTheOldVersionAndTheUpdateStaged)
{
    InstallOldFiles();
    winmodel::HoldFileOpen(At(L"kivo.exe"));
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    const long long clock = winmodel::ModelClock();
    RunUpdate();
    ExpectOldFilesIntact();
    EXPECT_TRUE(Exists(L"update.zip"));
    EXPECT_EQ(winmodel::CallsNamed("WriteFile"), 0);
    EXPECT_EQ(Ours(), std::vector<std::string>{});
    EXPECT_EQ(winmodel::ModelClock() - clock, static_cast<long long>(update::kLookRetryBudgetMs));

    winmodel::HoldFileOpen(At(L"kivo.exe"), false);
    RunUpdate();  // the next launch, without a new pending update
    ExpectNewFilesInstalled();
    EXPECT_FALSE(Exists(L"update.zip"));
    EXPECT_EQ(Ours(), std::vector<std::string>{});
}

// Files in use and read-only files are replaced: the old file is moved aside, the new one takes
// its place with the entry's own attributes, and the old one goes as soon as it is free: at once,
// or, while a program still runs from it, at the next launch (and at Windows' next start).
TEST_F(UpdateInstall, FilesInUseAndReadOnlyFilesAreReplaced)
{
    struct Case {
        const char* name;
        const wchar_t* target;
        bool image;        // a running program or a loaded library
        bool shareDelete;  // held open, sharing reading and deletion
        bool readOnly;
    } cases[] = {
        {"a running helper program", L"kivo.exe", /*image=*/true, /*shareDelete=*/false, /*readOnly=*/false},
        {"a loaded library", L"bin\\a.dll", /*image=*/true, /*shareDelete=*/false, /*readOnly=*/false},
        {"held open, sharing deletion", L"readme.txt", /*image=*/false, /*shareDelete=*/true, /*readOnly=*/false},
        {"read-only", L"readme.txt", /*image=*/false, /*shareDelete=*/false, /*readOnly=*/true},
        {"read-only, and read-only again in the update", L"bin\\a.dll", /*image=*/false, /*shareDelete=*/false, /*readOnly=*/true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        const std::wstring target = At(c.target);
        if (c.image) winmodel::LockImage(target);
        if (c.readOnly) winmodel::SetAttributes(target, FILE_ATTRIBUTE_READONLY);
        winapi::ScopedFile holder;
        if (c.shareDelete) {
            holder.Reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder);
        }
        winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
        RunUpdate();
        ExpectNewFilesInstalled();
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_FALSE(winmodel::ImageLocked(target));
        // The entry's attributes: bin\a.dll read-only, the others not.
        const bool entryReadOnly = std::wstring(c.target) == L"bin\\a.dll";
        EXPECT_EQ(winmodel::Attributes(target) & FILE_ATTRIBUTE_READONLY, entryReadOnly ? FILE_ATTRIBUTE_READONLY : 0u);
        holder.Reset();

        const std::vector<std::string> ours = Ours();
        if (!c.image) {
            EXPECT_EQ(ours, std::vector<std::string>{});
            EXPECT_TRUE(winmodel::RebootDeletions().empty());
            continue;
        }
        // Still running: its old file stays set aside, listed, and named for deletion at restart.
        ASSERT_EQ(ours.size(), 2u);
        EXPECT_EQ(ours[1], "C/Program Files/kivo/~fwaside.lst");
        const std::wstring aside = InstallName(ours[0]);
        EXPECT_EQ(aside.substr(aside.size() - 4), L".old");
        EXPECT_EQ(Content(aside), c.target == std::wstring(L"kivo.exe") ? "old kivo" : "old dll");
        EXPECT_TRUE(winmodel::ImageLocked(At(aside)));
        EXPECT_EQ(winmodel::RebootDeletions(), std::vector<std::wstring>{At(aside)});

        RunUpdate();  // still running: it stays
        EXPECT_EQ(Ours(), ours);
        winmodel::LockImage(At(aside), false);
        RunUpdate();  // ended: the next launch deletes it
        EXPECT_EQ(Ours(), std::vector<std::string>{});
        ExpectNewFilesInstalled();
    }
}

// The launcher replaces its own file: the running launcher's image is moved aside, the new one is
// the launcher of the next launch, which deletes the old one.
TEST_F(UpdateInstall, TheLauncherReplacesItsOwnFile)
{
    InstallOldFiles();
    winmodel::LockImage(At(L"Fennowick.exe"));
    Archive archive;
    archive.entries = {DeflatedEntry("Fennowick.exe", "MZ new launcher"), DeflatedEntry("kivo.exe", "new kivo")};
    winmodel::MakeFile(At(L"temp\\update.zip"), ziptest::Build(archive));
    RunUpdate();
    EXPECT_EQ(Content(L"Fennowick.exe"), "MZ new launcher");
    EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
    EXPECT_EQ(Ours().size(), 2u);  // the old launcher, still running, and the list naming it

    // The old launcher ends; the new one runs.
    const std::wstring aside = InstallName(Ours()[0]);
    EXPECT_TRUE(winmodel::ImageLocked(At(aside)));
    EXPECT_EQ(Content(aside), "MZ launcher");
    winmodel::LockImage(At(aside), false);
    winmodel::LockImage(At(L"Fennowick.exe"));
    RunUpdate();
    EXPECT_EQ(Ours(), std::vector<std::string>{});
    EXPECT_EQ(Content(L"Fennowick.exe"), "MZ new launcher");
}

// A move that fails after the commit record, when every file is written, is taken back: the moved
// files return beside their targets, the set-aside ones to their places, and the installation is
// undone. The launch ends with the whole old version and the update staged.
TEST_F(UpdateInstall, AMoveThatFailsAfterTheCommitIsTakenBack)
{
    InstallOldFiles();
    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    // The moves: the journal's rename, then for each file one into its place, or three where the
    // target is there (the try, the set-aside, the move). The fourth file's fails.
    winmodel::FailCall("MoveFileExW", 1 + 3 + 1 + 3 + 1, ERROR_ACCESS_DENIED);
    update::ApplyUpdateArchive();
    ExpectOldFilesIntact();
    EXPECT_TRUE(Exists(L"update.zip"));
    EXPECT_FALSE(Exists(L"bin\\c.dll"));
    EXPECT_EQ(Ours(), std::vector<std::string>{});

    winmodel::ClearFaults();
    update::ApplyUpdateArchive();
    ExpectNewFilesInstalled();
    EXPECT_EQ(Ours(), std::vector<std::string>{});
}

// A sharing violation that passes, as a virus scanner's look at a file, costs a short pause.
TEST_F(UpdateInstall, ABriefHoldIsWaitedFor)
{
    for (const char* call : {"a target held for 40 ms", "MoveFileExW", "DeleteFileW"}) {
        SCOPED_TRACE(call);
        StartOver();
        winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
        if (call[0] == 'a') {
            winmodel::HoldFileOpenBriefly(At(L"readme.txt"), 40);
        } else {
            // Every other call of that name meets a file held for a moment.
            for (long n = 1; n < 60; n += 2) winmodel::FailCall(call, n, ERROR_SHARING_VIOLATION);
        }
        const long long clock = winmodel::ModelClock();
        update::ApplyUpdateArchive();
        ExpectNewFilesInstalled();
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_EQ(Ours(), std::vector<std::string>{});
        EXPECT_GT(winmodel::ModelClock() - clock, 0);
        EXPECT_LE(winmodel::ModelClock() - clock, 500);
    }
}

// A full disk is no fault of the archive: nothing of it is installed, and it waits.
TEST_F(UpdateInstall, AFullDiskKeepsTheOldVersionAndTheUpdateStaged)
{
    InstallOldFiles();
    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    winmodel::SetWriteLimit(40000);
    update::ApplyUpdateArchive();
    ExpectOldFilesIntact();
    EXPECT_TRUE(Exists(L"update.zip"));
    EXPECT_EQ(Ours(), std::vector<std::string>{});

    winmodel::SetWriteLimit(-1);
    update::ApplyUpdateArchive();
    ExpectNewFilesInstalled();
    EXPECT_FALSE(Exists(L"update.zip"));
}

TEST_F(UpdateInstall, BrokenUpdatesLeaveTheInstalledFilesIntact)
{
    const std::string good = UpdateArchive();
    Archive badCrc;
    badCrc.entries = {DeflatedEntry("readme.txt", "new readme"), DeflatedEntry("kivo.exe", "new kivo"),
                      DeflatedEntry("bin/a.dll", "new dll")};
    for (Entry& e : badCrc.entries) e.crc = 0xBADC0DE;
    Archive stored;
    stored.entries = {FileEntry("kivo.exe", std::string(5000, 'k'))};
    std::string storedBytes = ziptest::Build(stored);
    storedBytes[storedBytes.find("kivo.exe") + 8 + 100] ^= 0x55;  // one data byte changed
    Archive middleCrc;
    middleCrc.entries = {DeflatedEntry("readme.txt", "new readme"), DeflatedEntry("kivo.exe", "new kivo"),
                         DeflatedEntry("bin/a.dll", "new dll")};
    middleCrc.entries[1].crc = 0xBADC0DE;
    Archive encrypted;
    encrypted.entries = {DeflatedEntry("readme.txt", "new readme"), FileEntry("kivo.exe", "new kivo")};
    encrypted.entries[1].password = "secret";
    Archive fileAndFolder;
    fileAndFolder.entries = {DeflatedEntry("readme.txt", "new readme"), DeflatedEntry("tools", "a file"),
                             DeflatedEntry("tools/x.exe", "a file in a folder of that name")};
    // The second entry's local header lies 2 GiB on: past the end of any archive, and no seek
    // for the platform to refuse.
    Archive farHeader;
    farHeader.entries = {DeflatedEntry("readme.txt", "new readme"), FileEntry("kivo.exe", "new kivo")};
    std::string farHeaderBytes = ziptest::Build(farHeader);
    const size_t secondRecord = farHeaderBytes.find("PK\x01\x02", farHeaderBytes.find("PK\x01\x02") + 4);
    farHeaderBytes[secondRecord + 42 + 3] = static_cast<char>(0x80);
    Archive overAFile;
    overAFile.entries = {DeflatedEntry("readme.txt", "new readme"), DeflatedEntry("other.dat/x.txt", "needs a folder")};
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not an archive", "MZ\x90\x00 this is a program"},
        {"empty file", ""},
        {"only an end record", ziptest::Build(Archive{})},
        {"truncated in its data", good.substr(0, good.size() / 2)},
        {"truncated in its central directory", good.substr(0, good.size() - 40)},
        {"every entry with a bad CRC-32", ziptest::Build(badCrc)},
        {"a changed data byte", storedBytes},
        {"a middle entry with a bad CRC-32", ziptest::Build(middleCrc)},
        {"an encrypted entry", ziptest::Build(encrypted)},
        {"a file and a folder of one name", ziptest::Build(fileAndFolder)},
        {"a folder where an installed file is", ziptest::Build(overAFile)},
        {"a local header beyond 2 GiB", farHeaderBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        winmodel::MakeFile(At(L"temp\\update.zip"), c.bytes);
        RunUpdate();
        ExpectOldFilesIntact();
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_FALSE(Exists(L"temp\\update.zip"));
        EXPECT_FALSE(Exists(L"tools"));
        EXPECT_EQ(winmodel::OpenFileHandles(), 0);
        EXPECT_EQ(Ours(), std::vector<std::string>{});
    }
}

// The same result code comes from a bad archive and from a failed read: a read of update.zip
// that fails keeps the update for the next launch.
TEST_F(UpdateInstall, AFailedReadOfTheArchiveKeepsItStaged)
{
    for (const char* call : {"ReadFile", "SetFilePointer"}) {
        for (long nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(testing::Message() << call << " #" << nth);
            StartOver();
            winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
            winmodel::FailCall(call, nth, ERROR_READ_FAULT);
            update::ApplyUpdateArchive();
            const bool installed = Content(L"kivo.exe") == "new kivo";
            if (installed) {
                ExpectNewFilesInstalled();
            } else {
                ExpectOldFilesIntact();
            }
            EXPECT_EQ(Exists(L"update.zip"), !installed);
            EXPECT_EQ(Ours(), std::vector<std::string>{});
        }
    }
}

// A copy that fails keeps the pending update for the next launch instead of losing it.
TEST_F(UpdateInstall, AFailedCopyKeepsThePendingUpdate)
{
    InstallOldFiles();
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    winmodel::FailCall("CopyFileA", 1, ERROR_DISK_FULL);
    RunUpdate();
    ExpectOldFilesIntact();
    EXPECT_TRUE(Exists(L"temp\\update.zip"));
    EXPECT_FALSE(Exists(L"update.zip"));

    RunUpdate();  // the next launch
    ExpectNewFilesInstalled();
    EXPECT_FALSE(Exists(L"temp\\update.zip"));
}

// An install folder the ANSI code page cannot spell: nothing is staged, but a staged update.zip
// is still applied through the current directory.
TEST_F(UpdateInstall, AnInstallFolderOutsideTheAnsiCodePage)
{
    UseInstallFolder(L"C:\\Program Files\\\x30AD\x30DC");
    InstallOldFiles();
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    winmodel::MakeFile(At(L"temp\\update.td"), "leftover");
    RunUpdate();
    EXPECT_TRUE(Exists(L"temp\\update.zip"));
    EXPECT_TRUE(Exists(L"temp\\update.td"));
    ExpectOldFilesIntact();

    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    RunUpdate();
    ExpectNewFilesInstalled();
    EXPECT_FALSE(Exists(L"update.zip"));
}

// What the new version is: the installed files overlaid by every accepted entry. Names the guard
// refuses, the update's own archives and the names of ours are passed over; of two entries for
// one file the later wins; a name the narrow code page would have turned into another file's
// name replaces nothing else.
TEST_F(UpdateInstall, TheNewVersionIsTheOldOverlaidByTheAcceptedEntries)
{
    InstallOldFiles();
    Archive archive;
    archive.entries = {DeflatedEntry("\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x81\xEF\xBD\x84\xEF\xBD\x8D\xEF\xBD\x85.txt", "full-width"),
                       DeflatedEntry("kivo.exe", "first kivo"),
                       DeflatedEntry("Update.ZIP", "not the staged archive"),
                       DeflatedEntry("./temp//update.zip", "not the pending archive"),
                       DeflatedEntry("~fw00001.tmp", "not a temporary file"),
                       DeflatedEntry("sub/~FWinstall.jnl", "not a journal"),
                       DeflatedEntry("sub/x.old", "a name like others"),
                       DeflatedEntry("a/../../climbs.txt", "refused"),
                       DeflatedEntry("KIVO.exe", "new kivo"),
                       FolderEntry("empty/"),
                       DeflatedEntry("also empty/", "")};  // a file entry whose name names a folder
    winmodel::MakeFile(At(L"update.zip"), ziptest::Build(archive));
    update::ApplyUpdateArchive();
    EXPECT_EQ(Content(L"\xFF52\xFF45\xFF41\xFF44\xFF4D\xFF45.txt"), "full-width");
    EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
    EXPECT_EQ(Content(L"sub\\x.old"), "a name like others");
    EXPECT_EQ(winmodel::Attributes(At(L"empty")), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(winmodel::Attributes(At(L"also empty")), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    for (const wchar_t* skipped : {L"update.zip", L"temp\\update.zip", L"~fw00001.tmp", L"sub\\~FWinstall.jnl", L"climbs.txt"})
        EXPECT_FALSE(Exists(skipped)) << skipped;
    EXPECT_EQ(Content(L"readme.txt"), "old readme");
    EXPECT_EQ(Ours(), std::vector<std::string>{});
}

// Launchers before the journal left their temporary files beside the targets when they were
// ended; the next installation over those folders removes them, read-only ones too.
TEST_F(UpdateInstall, TemporaryFilesOfEarlierLaunchersGoWithTheInstallation)
{
    InstallOldFiles();
    winmodel::MakeFile(At(L"~fw1a2b3.tmp"), "cut short");
    winmodel::MakeFile(At(L"bin\\~FW00007.TMP"), "cut short");
    winmodel::SetAttributes(At(L"bin\\~FW00007.TMP"), FILE_ATTRIBUTE_READONLY);
    winmodel::MakeFile(At(L"bin\\~fw-notes.txt"), "not ours");
    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    update::ApplyUpdateArchive();
    ExpectNewFilesInstalled();
    EXPECT_EQ(Ours(), std::vector<std::string>{"C/Program Files/kivo/bin/~fw-notes.txt"});
    EXPECT_EQ(winmodel::OpenHandles(), 0);
}

// No component of an entry's name may be a name of ours or lead under the update's own archives:
// a folder of the journal's name would make the journal impossible to remove, one named like a
// temporary file would stand where an entry's file is written, and temp\update.zip as a folder
// or temp as a file would leave kivo.exe no place for its next update. Such an entry is passed
// over like a name the guard refuses; the rest is installed and later updates come through.
TEST_F(UpdateInstall, NoComponentOfAnEntryMayBeANameOfOursOrLeadUnderTheArchives)
{
    struct Case {
        const char* entry;
        const wchar_t* mustNotExist;
    } cases[] = {
        {"~fwinstall.jnl/x.txt", L"~fwinstall.jnl"},
        {"~FWINS~1.JNL", L"~FWINS~1.JNL"},  // the journal's short name
        {"~fw00001.tmp/x.txt", L"~fw00001.tmp"},  // kivo.exe, entry 1, is written there
        {"sub/~fwaside.lst/x.txt", L"sub\\~fwaside.lst"},
        {"~fwnotes/readme.txt", L"~fwnotes"},
        {"temp/update.zip/x.txt", L"temp\\update.zip"},
        {"Temp/UPDATE.ZIP/x.txt", L"temp\\update.zip"},
        {"update.zip/x.txt", L"update.zip\\x.txt"},
        {"temp", nullptr},  // the temp folder is there; the next update shows it stayed one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        StartOver();
        Archive archive;
        archive.entries = {DeflatedEntry(c.entry, "in the way"), DeflatedEntry("kivo.exe", "new kivo")};
        winmodel::MakeFile(At(L"temp\\update.zip"), ziptest::Build(archive));
        RunUpdate();
        EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
        if (c.mustNotExist) {
            EXPECT_FALSE(Exists(c.mustNotExist));
        }
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_EQ(Ours(), std::vector<std::string>{});

        Archive next;
        next.entries = {DeflatedEntry("kivo.exe", "kivo 3")};
        winmodel::MakeFile(At(L"temp\\update.zip"), ziptest::Build(next));
        RunUpdate();
        EXPECT_EQ(Content(L"kivo.exe"), "kivo 3");
        EXPECT_EQ(Ours(), std::vector<std::string>{});
    }
    // A folder entry of the temp folder's name is the temp folder.
    Archive folder;
    folder.entries = {FolderEntry("temp/"), DeflatedEntry("kivo.exe", "kivo 4")};
    winmodel::MakeFile(At(L"update.zip"), ziptest::Build(folder));
    update::ApplyUpdateArchive();
    EXPECT_EQ(Content(L"kivo.exe"), "kivo 4");
    EXPECT_EQ(winmodel::Attributes(At(L"temp")), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// Of entries that name one file only the last is written and moved in; the earlier ones are
// never read, so that one written read-only cannot stand in the later one's way and a broken one
// that nothing would install does not refuse the update.
TEST_F(UpdateInstall, OfEntriesForOneFileOnlyTheLastIsWritten)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const wchar_t* target;
        bool earlierBroken;
    };
    auto readOnly = [](Entry e) {
        e.externalAttributes = 0x21;
        return e;
    };
    auto broken = [](Entry e) {
        e.crc = 0xBADC0DE;
        return e;
    };
    const Case cases[] = {
        {"a read-only one first",
         {readOnly(DeflatedEntry("readme.txt", "first readme")), DeflatedEntry("kivo.exe", "new kivo"),
          DeflatedEntry("readme.txt", "new readme")},
         L"readme.txt", false},
        {"a read-only one first, broken",
         {readOnly(broken(DeflatedEntry("readme.txt", "first readme"))), DeflatedEntry("kivo.exe", "new kivo"),
          DeflatedEntry("README.TXT", "new readme")},
         L"readme.txt", true},
        {"three, in a folder the update makes",
         {readOnly(DeflatedEntry("new/a.txt", "first")), broken(DeflatedEntry("new\\A.txt", "second")),
          DeflatedEntry("kivo.exe", "new kivo"), DeflatedEntry("./new//a.txt", "new readme")},
         L"new\\a.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        Archive archive;
        archive.entries = c.entries;
        winmodel::MakeFile(At(L"temp\\update.zip"), ziptest::Build(archive));
        RunUpdate();
        EXPECT_EQ(Content(c.target), "new readme");
        EXPECT_EQ(winmodel::Attributes(At(c.target)), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
        EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_EQ(Ours(), std::vector<std::string>{});
        EXPECT_EQ(winmodel::OpenHandles(), 0);
    }
}

// Whenever an entry's file fits in the install folder, the update installs it: a temporary or
// set-aside name that would not fit beside it goes to the install folder itself. Only a file that
// does not fit is passed over, as a name the guard refuses. An install folder so deep that not
// even the names of ours fit in it cannot take the update whole: the old version stays and the
// update goes, since no later launch could install it there either.
TEST_F(UpdateInstall, AFileThatFitsIsInstalledHoweverLongTheNamesBesideIt)
{
    const std::string deep(225, 'd');  // under kInstall: 248 units, which leave 11 for a file
    const std::wstring wideDeep(deep.begin(), deep.end());
    struct Case {
        const char* name;
        bool existingFolder;
        bool existingFile;
    } cases[] = {
        {"in a folder that is there", /*existingFolder=*/true, /*existingFile=*/false},
        {"replacing a file there", /*existingFolder=*/true, /*existingFile=*/true},
        {"in a folder the update makes", /*existingFolder=*/false, /*existingFile=*/false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        if (c.existingFolder) winmodel::MakeFolder(At(wideDeep));
        if (c.existingFile) winmodel::MakeFile(At(wideDeep + L"\\f.txt"), "old f");
        Archive archive;
        archive.entries = {DeflatedEntry(deep + "/f.txt", "new f"), DeflatedEntry(deep + "/far-too-long.txt", "passed over"),
                           DeflatedEntry("kivo.exe", "new kivo")};
        winmodel::MakeFile(At(L"temp\\update.zip"), ziptest::Build(archive));
        RunUpdate();
        EXPECT_EQ(Content(wideDeep + L"\\f.txt"), "new f");
        EXPECT_FALSE(Exists(wideDeep + L"\\far-too-long.txt"));
        EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_EQ(Ours(), std::vector<std::string>{});
    }

    // 240 units with its separator: a file of 19 fits, a set-aside name of 21 does not.
    winmodel::Reset();
    UseInstallFolder(L"C:\\" + std::wstring(236, L'i'));
    InstallOldFiles();
    winmodel::MakeFile(At(L"update.zip"), UpdateArchive());
    update::ApplyUpdateArchive();
    ExpectOldFilesIntact();
    EXPECT_FALSE(Exists(L"update.zip"));
    EXPECT_EQ(Ours(), std::vector<std::string>{});
}

TEST_F(UpdateInstall, AnArchiveWithNothingToInstallIsAppliedAndDeleted)
{
    Archive folders;
    folders.entries = {FolderEntry("a/"), FolderEntry("a/b/")};
    Archive refused;
    refused.entries = {DeflatedEntry("../x.txt", "outside"), DeflatedEntry("update.zip", "ours")};
    for (const Archive& archive : {Archive{}, folders, refused}) {
        winmodel::MakeFile(At(L"update.zip"), ziptest::Build(archive));
        update::ApplyUpdateArchive();
        EXPECT_FALSE(Exists(L"update.zip"));
        EXPECT_EQ(Ours(), std::vector<std::string>{});
    }
    EXPECT_TRUE(Exists(L"a\\b"));
}

TEST_F(UpdateInstall, WithoutUpdateZipNothingChanges)
{
    InstallOldFiles();
    const auto before = Snapshot();
    update::ApplyUpdateArchive();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(winmodel::CallsNamed("_unlink"), 0);
    EXPECT_EQ(winmodel::OpenFileHandles(), 0);
}

// ---- in the launch flow -------------------------------------------------------------------------

class UpdateInLaunch : public UpdateInstall {
protected:
    int Launch()
    {
        std::wstring commandLine;
        return wWinMain(winmodel::ModuleInstance(), nullptr, commandLine.data(), SW_SHOWNORMAL);
    }
};

TEST_F(UpdateInLaunch, TheLaunchInstallsThePendingUpdateBeforeStartingKivo)
{
    InstallOldFiles();
    winmodel::MakeCurrentDirectory(L"C:\\Users\\someone");
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    EXPECT_EQ(Launch(), 0);
    ExpectNewFilesInstalled();
    ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
    EXPECT_EQ(winmodel::ShellExecutes()[0].currentDirectory, kInstall);
}

// A journal a newer launcher left (an older one was installed again over it) is not ours to finish
// or undo: the update waits for that launcher, and the launch goes on to start kivo.exe.
TEST_F(UpdateInLaunch, AJournalOfANewerLauncherStillStartsKivo)
{
    InstallOldFiles();
    const std::string journal = "FENNOWICK INSTALL JOURNAL 3\nsomething newer\n";
    winmodel::MakeFile(At(L"~fwinstall.jnl"), journal);
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    EXPECT_EQ(Launch(), 0);
    ExpectOldFilesIntact();
    EXPECT_EQ(Content(L"~fwinstall.jnl"), journal);
    EXPECT_TRUE(Exists(L"temp\\update.zip"));
    ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
    EXPECT_EQ(winmodel::ShellExecutes()[0].currentDirectory, kInstall);
}

// With administrator rights, a launcher that could not move to its own folder must not extract
// an update.zip from wherever it was started.
TEST_F(UpdateInLaunch, NoUpdateWhenTheLauncherFolderCannotBeEntered)
{
    InstallOldFiles();
    winmodel::MakeCurrentDirectory(L"C:\\Users\\someone");
    Archive foreign;
    foreign.entries = {DeflatedEntry("planted.txt", "from the start folder")};
    winmodel::MakeFile(L"C:\\Users\\someone\\update.zip", ziptest::Build(foreign));
    winmodel::MakeFile(At(L"temp\\update.zip"), UpdateArchive());
    winmodel::MakeFile(At(L"temp\\update.td"), "leftover");
    winmodel::FailCall("SetCurrentDirectoryW", 1);
    EXPECT_EQ(Launch(), 0);
    EXPECT_FALSE(winmodel::Exists(L"C:\\Users\\someone\\planted.txt"));
    EXPECT_TRUE(winmodel::Exists(L"C:\\Users\\someone\\update.zip"));
    EXPECT_TRUE(Exists(L"temp\\update.zip"));
    EXPECT_TRUE(Exists(L"temp\\update.td"));
    ExpectOldFilesIntact();
    EXPECT_EQ(winmodel::ShellExecutes().size(), 1u);  // the launch goes on
}

}  // namespace
