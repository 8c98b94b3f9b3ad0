// The launch path's shortcut steps: ProductConfig.xml beside the launcher, the pair of names for
// the interface language, and the values the refresh is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/installed_launcher.h"
#include "winapi/winapi.h"

namespace {

// The configuration and icon files lie in the install folder beside the launcher.
const wchar_t kConfig[] = L"C:\\Program Files\\kivo app\\ProductConfig.xml";
const wchar_t kIconFile[] = L"C:\\Program Files\\kivo app\\kivo.ico";
// The links live here, and SetUp creates this folder for every test.
const wchar_t kDesktop[] = L"C:\\Users\\Public\\Desktop";

std::wstring Link(const std::wstring& name) { return std::wstring(kDesktop) + L"\\" + name + L".lnk"; }

// A null value leaves its element out. An empty string writes an empty element, which the "empty
// new name" case relies on.
std::string Config(const char* cn, const char* en, const char* newCn, const char* newEn)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    auto element = [&text](const char* name, const char* value) {
        if (value) text += std::string("  <") + name + ">" + value + "</" + name + ">\n";
    };
    element("shortcut_cn", cn);
    element("shortcut_en", en);
    element("shortcut_new_cn", newCn);
    element("shortcut_new_en", newEn);
    return text + "</config>\n";
}

// 旧 and 新 ("old" and "new") as the Chinese names, UTF-8 in the file.
const char kOldCnUtf8[] = "\xE6\x97\xA7";
// The file holds these UTF-8 bytes, while the links are named with the wide forms below. The
// launcher has to convert one to the other to find and name the links.
const char kNewCnUtf8[] = "\xE6\x96\xB0";
const wchar_t kOldCn[] = L"\x65E7";
const wchar_t kNewCn[] = L"\x65B0";

// The old link carries its own description, icon path and icon index 2, so a refresh shows up as a
// change to each of them.
winmodel::ShellLinkData LinkTo(const std::wstring& target)
{
    winmodel::ShellLinkData data;
    data.path = target;
    data.description = L"before";
    data.iconPath = L"C:\\Old\\old.ico";
    data.iconIndex = 2;
    return data;
}

class ShortcutFlow : public InstalledLauncher {
protected:
    void SetUp() override
    {
        InstalledLauncher::SetUp();
        winmodel::MakeFolder(kDesktop);
    }

    void Launch()
    {
        // The launch always returns 0 and starts the main application, whatever the shortcut steps
        // did.
        EXPECT_EQ(RunLauncher(L"--page 2"), 0);
        // Whatever happened to the shortcut, the main application is started.
        ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
        EXPECT_EQ(winmodel::ShellExecutes()[0].parameters, L"--page 2");
    }

    static winmodel::ShellLinkData Read(const std::wstring& path)
    {
        winmodel::ShellLinkData data;
        // EXPECT rather than ASSERT: a missing link fails the test, but the default-constructed
        // data is still returned.
        EXPECT_TRUE(winmodel::ReadShellLink(path, &data));
        return data;
    }
};

TEST_F(ShortcutFlow, TheChineseNamesRenameTheLinkToTheLauncher)
{
    winmodel::MakeFile(kConfig, Config(kOldCnUtf8, "Kivo", kNewCnUtf8, "Kivo Studio"));
    winmodel::MakeFile(kIconFile, "icon");
    ASSERT_TRUE(winmodel::MakeShellLink(Link(kOldCn), LinkTo(L"D:\\Old\\Fennowick.exe")));
    ASSERT_TRUE(winmodel::MakeShellLink(Link(L"Kivo"), LinkTo(L"D:\\Old\\Fennowick.exe")));

    Launch();

    winmodel::ShellLinkData data = Read(Link(kNewCn));
    EXPECT_EQ(data.path, kLauncher);
    EXPECT_EQ(data.description, L"kivo");
    EXPECT_EQ(data.workingDirectory, kInstall);
    // The expected icon path joins the install folder and the file name with "//".
    EXPECT_EQ(data.iconPath, L"C:\\Program Files\\kivo app//kivo.ico");
    EXPECT_EQ(data.iconIndex, 0);
    // The old link is gone, so the refresh renames it rather than copying it.
    EXPECT_FALSE(winmodel::Exists(Link(kOldCn)));
    // The English pair is not the interface language's: its link is left alone.
    EXPECT_EQ(Read(Link(L"Kivo")).description, L"before");
    EXPECT_FALSE(winmodel::Exists(Link(L"Kivo Studio")));
    // Every COM initialization has been matched by an uninitialization.
    EXPECT_EQ(winmodel::ComInitCount(), 0);
}

TEST_F(ShortcutFlow, TheLanguageValuePicksThePairOfNames)
{
    struct LanguageCase {
        const wchar_t* value;  // null: no value at all
        bool english;
    };
    // Only the exact text "en-US" picks the English pair, and "en-us" does not, so the comparison
    // is case-sensitive. Without a value, the Chinese pair is used.
    const LanguageCase cases[] = {
        {L"en-US", /*english=*/true},
        {L"zh-CN", /*english=*/false},
        {L"en-us", /*english=*/false},
        {nullptr, /*english=*/false},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.value ? testing::PrintToString(std::wstring(c.value)) : "no value");
        winmodel::Reset();
        SetUp();
        if (c.value) winmodel::SetRegString(HKEY_CURRENT_USER, L"SOFTWARE\\kivo\\Language", L"", c.value);
        winmodel::MakeFile(kConfig, Config(kOldCnUtf8, "Kivo", kNewCnUtf8, "Kivo Studio"));
        ASSERT_TRUE(winmodel::MakeShellLink(Link(kOldCn), LinkTo(L"D:\\Old\\Fennowick.exe")));
        ASSERT_TRUE(winmodel::MakeShellLink(Link(L"Kivo"), LinkTo(L"D:\\Old\\Fennowick.exe")));

        Launch();

        const std::wstring renamed = c.english ? Link(L"Kivo Studio") : Link(kNewCn);
        const std::wstring untouched = c.english ? Link(kOldCn) : Link(L"Kivo");
        EXPECT_EQ(Read(renamed).path, kLauncher);
        EXPECT_EQ(Read(untouched).description, L"before");
        // The language's old link has been renamed away, and the other pair's new name has not
        // been created.
        EXPECT_FALSE(winmodel::Exists(c.english ? Link(L"Kivo") : Link(kOldCn)));
        EXPECT_FALSE(winmodel::Exists(c.english ? Link(kNewCn) : Link(L"Kivo Studio")));
    }
}

TEST_F(ShortcutFlow, ARefreshHappensAfterTheUpdateAndBeforeTheStart)
{
    winmodel::MakeFile(kConfig, Config(kOldCnUtf8, nullptr, nullptr, nullptr));
    ASSERT_TRUE(winmodel::MakeShellLink(Link(kOldCn), LinkTo(L"D:\\Old\\Fennowick.exe")));
    Launch();
    const auto& log = winmodel::CallLog();
    auto folder = std::find(log.begin(), log.end(), "SetCurrentDirectoryW");
    auto com = std::find(log.begin(), log.end(), "CoInitialize");
    auto start = std::find(log.begin(), log.end(), "ShellExecuteW");
    // CoInitialize marks the refresh, and it must come after the move to the install folder and
    // before the start.
    ASSERT_NE(com, log.end());
    EXPECT_LT(folder, com);
    EXPECT_LT(com, start);
}

TEST_F(ShortcutFlow, WhatTheConfigurationGivesDecidesTheRefresh)
{
    struct FlowCase {
        const char* name;
        // The struct holds the case's configuration text, and an empty one means no
        // ProductConfig.xml is written.
        std::string config;  // empty: no ProductConfig.xml
        bool iconFile;
        // What the old link (named 旧) holds afterwards, or that the new one (新) was made.
        bool oldRefreshed;
        bool newMade;
    };
    // The malformed file lacks its closing root tag, and it, a root without children and a file
    // with only English names all mean no refresh. The Chinese old name is needed because the
    // Chinese pair is the default.
    const FlowCase cases[] = {
        {"no configuration file", "",
         /*iconFile=*/true, /*oldRefreshed=*/false, /*newMade=*/false},
        {"malformed file", "<config><shortcut_cn>" + std::string(kOldCnUtf8) + "</shortcut_cn>",
         /*iconFile=*/true, /*oldRefreshed=*/false, /*newMade=*/false},
        {"root without children: no old name", "<config/>",
         /*iconFile=*/true, /*oldRefreshed=*/false, /*newMade=*/false},
        {"only English names: no Chinese old name", Config(nullptr, "Kivo", nullptr, "Kivo Studio"),
         /*iconFile=*/true, /*oldRefreshed=*/false, /*newMade=*/false},
        {"no new name: updated in place", Config(kOldCnUtf8, nullptr, nullptr, nullptr),
         /*iconFile=*/true, /*oldRefreshed=*/true, /*newMade=*/false},
        {"empty new name counts as none", Config(kOldCnUtf8, nullptr, "", nullptr),
         /*iconFile=*/true, /*oldRefreshed=*/true, /*newMade=*/false},
        {"byte-order mark", "\xEF\xBB\xBF" + Config(kOldCnUtf8, nullptr, kNewCnUtf8, nullptr),
         /*iconFile=*/true, /*oldRefreshed=*/false, /*newMade=*/true},
        {"missing icon keeps the link's own", Config(kOldCnUtf8, nullptr, nullptr, nullptr),
         /*iconFile=*/false, /*oldRefreshed=*/true, /*newMade=*/false},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        SetUp();
        if (!c.config.empty()) winmodel::MakeFile(kConfig, c.config);
        if (c.iconFile) winmodel::MakeFile(kIconFile, "icon");
        ASSERT_TRUE(winmodel::MakeShellLink(Link(kOldCn), LinkTo(L"D:\\Old\\Fennowick.exe")));

        Launch();

        winmodel::ShellLinkData data;
        const bool oldThere = winmodel::ReadShellLink(Link(kOldCn), &data);
        // When a new link is made, the old one no longer exists.
        EXPECT_EQ(oldThere, !c.newMade);
        EXPECT_EQ(winmodel::Exists(Link(kNewCn)), c.newMade);
        if (c.newMade) data = Read(Link(kNewCn));
        const bool refreshed = c.oldRefreshed || c.newMade;
        EXPECT_EQ(data.description, refreshed ? L"kivo" : L"before");
        if (refreshed) {
            EXPECT_EQ(data.path, kLauncher);
            // Without an icon file, the link keeps its own icon path.
            EXPECT_EQ(data.iconPath, c.iconFile ? L"C:\\Program Files\\kivo app//kivo.ico" : L"C:\\Old\\old.ico");
        }
        // COM is initialized once only when there is a refresh, and never otherwise.
        EXPECT_EQ(winmodel::CallsNamed("CoInitialize"), refreshed ? 1 : 0);
        EXPECT_EQ(winmodel::ComInitCount(), 0);
    }
}

}  // namespace
