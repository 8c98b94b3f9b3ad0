// The installation's journal as a later launch finds it: another launcher's, one still held by a
// launcher at work, one damaged, and the journal's temporary name left by a killed launch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/model_fixture.h"
#include "tests/support/zip_builder.h"
#include "update/install_journal.h"
#include "update/update_install.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

const std::wstring kInstall = L"C:\\Program Files\\kivo";

class InstallJournal : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        winmodel::MakeFile(At(L"Fennowick.exe"), "MZ launcher");
        winmodel::MakeFile(At(L"kivo.exe"), "old kivo");
        winmodel::SetModulePath(At(L"Fennowick.exe"));
        winmodel::MakeCurrentDirectory(kInstall);
        ziptest::Archive archive;
        archive.entries = {ziptest::DeflatedEntry("kivo.exe", "new kivo"), ziptest::DeflatedEntry("data/new.txt", "new")};
        winmodel::MakeFile(At(L"update.zip"), ziptest::Build(archive));
    }

    static std::wstring At(const std::wstring& relative) { return kInstall + L"\\" + relative; }
    static std::string Content(const std::wstring& relative)
    {
        std::string bytes;
        return winmodel::ReadWholeFile(At(relative), &bytes) ? bytes : "<missing>";
    }
    static void Launch()
    {
        update::StageUpdate();
        update::ApplyUpdateArchive();
    }
};

// A journal of the given list lines (version 2 unless said): sealed, and committed when asked.
std::string Journal(const std::vector<std::string>& lines, bool committed, int version = 2)
{
    std::string journal = "FENNOWICK INSTALL JOURNAL " + std::to_string(version) + "\n";
    for (const std::string& line : lines) journal += line + "\n";
    auto crcLine = [&](const std::string& prefix) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x",
                      static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(journal.data()), static_cast<uInt>(journal.size()))));
        journal += prefix + crc + "\n";
    };
    crcLine("E\t" + std::to_string(lines.size()) + "\t");
    if (committed) crcLine("C\t");
    return journal;
}

TEST_F(InstallJournal, AJournalOfAnotherVersionIsLeftToItsLauncherAndTheUpdatesWait)
{
    const std::string journal = "FENNOWICK INSTALL JOURNAL 3\nX\tsomething newer\n";
    winmodel::MakeFile(At(update::kJournalName), journal);
    winmodel::MakeFile(At(L"temp\\update.zip"), "a newer update");
    Launch();
    EXPECT_EQ(Content(update::kJournalName), journal);
    EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
    EXPECT_EQ(Content(L"temp\\update.zip"), "a newer update");  // not staged over the open one
    EXPECT_TRUE(winmodel::Exists(At(L"update.zip")));
}

TEST_F(InstallJournal, AJournalHeldByALauncherAtWorkIsLeftAlone)
{
    winmodel::MakeFile(At(update::kJournalName), "FENNOWICK INSTALL JOURNAL 1\n");
    {
        winapi::ScopedFile held(CreateFileW(At(update::kJournalName).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        Launch();
        EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
        EXPECT_TRUE(winmodel::Exists(At(update::kJournalName)));
    }
    {
        winmodel::MakeFile(At(update::kJournalTempName), "FENNOWICK INSTALL JOURNAL 1\nD\tdata\n");
        winapi::ScopedFile held(CreateFileW(At(update::kJournalTempName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        winmodel::MakeFile(At(update::kJournalName), "not a journal");
        Launch();
        EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
        EXPECT_TRUE(winmodel::Exists(At(update::kJournalTempName)));
    }
    // Released: a damaged journal names nothing to trust and goes; the temporary one held the
    // list of a launch that ended before writing anything.
    Launch();
    EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
    EXPECT_EQ(Content(L"data\\new.txt"), "new");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalTempName)));
    EXPECT_FALSE(winmodel::Exists(At(L"update.zip")));
}

// A journal cut short after its list, as a power loss can leave its commit record: not committed,
// so what it lists is undone, and the update installed again from the start.
TEST_F(InstallJournal, ACommitRecordCutShortUndoesTheInstallation)
{
    winmodel::MakeFolder(At(L"data"));
    winmodel::MakeFile(At(L"data\\~fw00001.tmp"), "new");
    winmodel::MakeFile(At(L"~fw00000.tmp"), "new kivo");
    std::string list = "FENNOWICK INSTALL JOURNAL 1\nD\tdata\nF\t0\t~fw00000.tmp\tkivo.exe\nF\t1\tdata\\~fw00001.tmp\tdata\\new.txt\n";
    char end[64];
    std::snprintf(end, sizeof end, "E\t3\t%08x\n",
                  static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(list.data()), static_cast<uInt>(list.size()))));
    list += end;
    winmodel::MakeFile(At(update::kJournalName), list + "C\t0000");
    winmodel::MakeFile(At(L"update.zip"), "");  // the next installation would find it empty: bad
    update::StageUpdate();
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    EXPECT_FALSE(winmodel::Exists(At(L"~fw00000.tmp")));
    EXPECT_FALSE(winmodel::Exists(At(L"data")));
    EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
    EXPECT_TRUE(winmodel::Exists(At(L"update.zip")));  // still staged
}

// A launcher before set-aside names wrote version 1: its committed journal is still finished, the
// temporary files replacing their targets, and nothing is named for deletion at Windows' next start.
TEST_F(InstallJournal, ACommittedJournalOfAnEarlierLauncherIsFinished)
{
    winmodel::MakeFolder(At(L"data"));
    winmodel::MakeFile(At(L"data\\~fw00001.tmp"), "new");
    winmodel::MakeFile(At(L"~fw00000.tmp"), "new kivo");
    winmodel::MakeFile(At(update::kJournalName),
                       Journal({"D\tdata", "F\t0\t~fw00000.tmp\tkivo.exe", "F\t1\tdata\\~fw00001.tmp\tdata\\new.txt"}, true, 1));
    update::StageUpdate();
    EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
    EXPECT_EQ(Content(L"data\\new.txt"), "new");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    EXPECT_FALSE(winmodel::Exists(At(L"~fw00000.tmp")));
    EXPECT_FALSE(winmodel::Exists(At(L"update.zip")));  // the update it installed
    EXPECT_FALSE(winmodel::Exists(At(update::kSetAsideListName)));
    EXPECT_EQ(winmodel::RebootDeletions(), std::vector<std::wstring>{});
}

// An earlier launcher committed an update that carried Fennowick.exe and could not replace itself.
// The launcher that runs now is that very image at every launch: its file is moved aside as a
// version 2 installation would, so the journal is finished and later updates install again.
TEST_F(InstallJournal, AnEarlierLaunchersJournalThatReplacesTheRunningLauncherIsFinished)
{
    winmodel::LockImage(At(L"Fennowick.exe"));
    winmodel::MakeFile(At(L"~fw00000.tmp"), "MZ launcher of that update");
    winmodel::MakeFile(At(L"~fw00001.tmp"), "kivo of that update");
    winmodel::MakeFile(At(update::kJournalName),
                       Journal({"F\t0\t~fw00000.tmp\tFennowick.exe", "F\t1\t~fw00001.tmp\tkivo.exe"}, true, 1));
    winmodel::MakeFile(At(L"temp\\update.zip"), [] {
        ziptest::Archive archive;
        archive.entries = {ziptest::DeflatedEntry("kivo.exe", "newest kivo")};
        return ziptest::Build(archive);
    }());
    Launch();
    EXPECT_EQ(Content(L"Fennowick.exe"), "MZ launcher of that update");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    Launch();  // later updates install again
    EXPECT_EQ(Content(L"kivo.exe"), "newest kivo");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
}

// A journal names only what lies in the install folder. One whose lines name anything else is
// damaged: it goes, and neither what it names outside nor the files it names inside are touched.
TEST_F(InstallJournal, AJournalThatNamesAPathOutsideTheInstallFolderIsDamaged)
{
    const std::wstring outside = L"C:\\Program Files\\outside.txt";
    struct Case {
        const char* name;
        std::string line;
        bool committed;
    } cases[] = {
        {"a target that climbs", "F\t0\t~fw00000.tmp\t..\\outside.txt\t~fw00000-00000001.old", true},
        {"a target with a drive", "F\t0\t~fw00000.tmp\tC:\\Program Files\\outside.txt\t~fw00000-00000001.old", true},
        {"a rooted target", "F\t0\t~fw00000.tmp\t\\Program Files\\outside.txt\t~fw00000-00000001.old", true},
        {"a temporary file that climbs", "F\t0\tdata/../../outside.txt\tkivo.exe\t~fw00000-00000001.old", true},
        {"a set-aside name that climbs", "F\t0\t~fw00000.tmp\tkivo.exe\t..\\outside.txt", true},
        {"a stream", "F\t0\t~fw00000.tmp\tkivo.exe:stream\t~fw00000-00000001.old", true},
        {"a folder that climbs", "D\t..\\made", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        SetUp();
        winmodel::MakeFile(outside, "outside");
        winmodel::MakeFolder(L"C:\\Program Files\\made");
        winmodel::MakeFile(At(L"~fw00000.tmp"), "new kivo");
        winmodel::MakeFile(At(update::kJournalName), Journal({c.line}, c.committed));
        update::StageUpdate();
        EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
        std::string bytes;
        EXPECT_TRUE(winmodel::ReadWholeFile(outside, &bytes) && bytes == "outside");
        EXPECT_TRUE(winmodel::Exists(L"C:\\Program Files\\made"));
        EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
        EXPECT_EQ(Content(L"~fw00000.tmp"), "new kivo");  // named by no journal of ours now
    }
}

// A folder the installation made can have become a file (made by someone else once the folder
// was removed): it is no folder of ours, and its undo does not wait for it for ever.
TEST_F(InstallJournal, AFileWhereTheJournalsFolderWasEndsTheUndo)
{
    winmodel::MakeFile(At(L"data"), "a file of someone else");
    winmodel::MakeFile(At(update::kJournalName), Journal({"D\tdata", "F\t1\tdata\\new.txt\tdata\\new.txt\tdata\\~fw00001-00000001.old"}, false));
    update::StageUpdate();
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    EXPECT_EQ(Content(L"data"), "a file of someone else");
    update::ApplyUpdateArchive();  // the update is not the journal's: it has a file where its folder goes
    EXPECT_EQ(Content(L"kivo.exe"), "old kivo");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
}

}  // namespace
