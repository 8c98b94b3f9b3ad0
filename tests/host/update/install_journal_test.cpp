// The installation's journal as a later launch finds it: another launcher's, one still held by a
// launcher at work, one damaged, and the journal's temporary name left by a killed launch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
// temporary files replacing their targets.
TEST_F(InstallJournal, ACommittedJournalOfAnEarlierLauncherIsFinished)
{
    winmodel::MakeFolder(At(L"data"));
    winmodel::MakeFile(At(L"data\\~fw00001.tmp"), "new");
    winmodel::MakeFile(At(L"~fw00000.tmp"), "new kivo");
    std::string journal = "FENNOWICK INSTALL JOURNAL 1\nD\tdata\nF\t0\t~fw00000.tmp\tkivo.exe\nF\t1\tdata\\~fw00001.tmp\tdata\\new.txt\n";
    auto crcLine = [&](const char* format) {
        char line[64];
        std::snprintf(line, sizeof line, format,
                      static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(journal.data()), static_cast<uInt>(journal.size()))));
        journal += line;
    };
    crcLine("E\t3\t%08x\n");
    crcLine("C\t%08x\n");
    winmodel::MakeFile(At(update::kJournalName), journal);
    update::StageUpdate();
    EXPECT_EQ(Content(L"kivo.exe"), "new kivo");
    EXPECT_EQ(Content(L"data\\new.txt"), "new");
    EXPECT_FALSE(winmodel::Exists(At(update::kJournalName)));
    EXPECT_FALSE(winmodel::Exists(At(L"~fw00000.tmp")));
    EXPECT_FALSE(winmodel::Exists(At(L"update.zip")));  // the update it installed
}

}  // namespace
