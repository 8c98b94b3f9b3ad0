// The launch path end to end on the model: what reaches kivo.exe, from where, and in which order.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/installed_launcher.h"
#include "winapi/winapi.h"

namespace {

using MainFlow = InstalledLauncher;

struct ParameterCase {
    const char* name;
    const wchar_t* commandLine;
    const wchar_t* parameters;
};

const ParameterCase kParameterCases[] = {
    {"empty", L"", L""},
    {"text without prefixes", L"--page 2", L"--page 2"},
    {"forced text", L"forcerun:--page 2", L"--page 2"},
    {"quoted link", L"\"tessaluvian://open?x=1\"", L"open?x=1\""},
    {"forced link", L"forcerun:tessaluvian://open", L"open"},
    {"text link text", L"a tessaluvian://b c", L"b c"},
};

TEST_F(MainFlow, StartsKivoWithTheParametersFromTheInstallFolder)
{
    for (const ParameterCase& c : kParameterCases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        SetUp();
        EXPECT_EQ(Run(c.commandLine), 0);
        ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
        const winmodel::ShellExecuteCall& call = winmodel::ShellExecutes()[0];
        EXPECT_TRUE(call.ownerNull);
        EXPECT_EQ(call.verb, L"open");
        // By its full path in the install folder, which is also its working folder: nothing of the
        // same name elsewhere can be started in its place.
        EXPECT_EQ(call.file, std::wstring(kInstall) + L"\\kivo.exe");
        EXPECT_EQ(call.parameters, c.parameters);
        EXPECT_FALSE(call.directoryNull);
        EXPECT_EQ(call.directory, kInstall);
        EXPECT_EQ(call.show, SW_SHOW);
        EXPECT_EQ(call.currentDirectory, kInstall);
    }
}

TEST_F(MainFlow, ControlAndAltAppendIsAdminAfterTheShortcutStep)
{
    struct KeyCase {
        bool control, alt;
        const wchar_t* commandLine;
        const wchar_t* parameters;
        std::vector<int> queries;
    };
    const KeyCase cases[] = {
        {/*control=*/true, /*alt=*/true, L"", L" IsAdmin", {VK_CONTROL, VK_MENU}},
        {/*control=*/true, /*alt=*/true, L"x", L"x IsAdmin", {VK_CONTROL, VK_MENU}},
        {/*control=*/true, /*alt=*/false, L"x", L"x", {VK_CONTROL, VK_MENU}},
        {/*control=*/false, /*alt=*/true, L"x", L"x", {VK_CONTROL}},  // Alt is not asked when Ctrl is up
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << c.alt);
        winmodel::Reset();
        SetUp();
        winmodel::SetKeyDown(VK_CONTROL, c.control);
        winmodel::SetKeyDown(VK_MENU, c.alt);
        EXPECT_EQ(Run(c.commandLine), 0);
        ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
        EXPECT_EQ(winmodel::ShellExecutes()[0].parameters, c.parameters);
        EXPECT_EQ(winmodel::KeyStateQueries(), c.queries);
    }
}

TEST_F(MainFlow, KeysAreReadJustBeforeTheStart)
{
    Run(L"");
    const auto& log = winmodel::CallLog();
    auto key = std::find(log.begin(), log.end(), "GetAsyncKeyState");
    auto start = std::find(log.begin(), log.end(), "ShellExecuteW");
    auto folder = std::find(log.begin(), log.end(), "SetCurrentDirectoryW");
    ASSERT_NE(key, log.end());
    EXPECT_LT(folder, key);
    EXPECT_LT(key, start);
}

TEST_F(MainFlow, FailuresOfEarlierStepsDoNotStopTheLaunch)
{
    for (const char* call : {"SetCurrentDirectoryW", "GetModuleFileNameW", "GetAsyncKeyState"}) {
        SCOPED_TRACE(call);
        winmodel::Reset();
        SetUp();
        winmodel::FailCall(call);
        EXPECT_EQ(Run(L"p"), 0);
        ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
        EXPECT_EQ(winmodel::ShellExecutes()[0].parameters, L"p");
    }
}

// What the launcher would wrongly act on if it ran anywhere but in its own folder: a pending update,
// a configuration naming the desktop link, and a main application of the same name.
class LauncherOutsideItsFolder : public InstalledLauncher {
protected:
    static constexpr wchar_t kDesktop[] = L"C:\\Users\\Public\\Desktop";
    static constexpr wchar_t kLink[] = L"C:\\Users\\Public\\Desktop\\kivo.lnk";

    static void PlantIn(const std::wstring& folder)
    {
        winmodel::MakeFile(folder + L"\\temp\\update.zip", "PK not an update");
        winmodel::MakeFile(folder + L"\\update.zip", "PK not an update either");
        winmodel::MakeFile(folder + L"\\ProductConfig.xml", "<c><shortcut_cn>kivo</shortcut_cn></c>");
        winmodel::MakeFile(folder + L"\\kivo.exe", "MZ another program");
    }

    void SetUp() override
    {
        InstalledLauncher::SetUp();
        winmodel::ShellLinkData old;
        old.path = L"D:\\Old\\Fennowick.exe";
        old.description = L"before";
        ASSERT_TRUE(winmodel::MakeShellLink(kLink, old));
    }

    // No update staged or installed, the link as it was.
    static void ExpectNothingInstalled(const std::wstring& folder)
    {
        EXPECT_TRUE(winmodel::Exists(folder + L"\\temp\\update.zip"));
        EXPECT_TRUE(winmodel::Exists(folder + L"\\update.zip"));
        EXPECT_EQ(winmodel::CallsNamed("_access"), 0);
        winmodel::ShellLinkData link;
        ASSERT_TRUE(winmodel::ReadShellLink(kLink, &link));
        EXPECT_EQ(link.description, L"before");
        EXPECT_EQ(winmodel::CallsNamed("CoInitialize"), 0);
    }
};

TEST_F(LauncherOutsideItsFolder, AFailedMoveInstallsNothingAndStartsKivoFromTheInstallFolder)
{
    PlantIn(kInstall);
    PlantIn(kStartFolder);
    winmodel::FailCall("SetCurrentDirectoryW");
    EXPECT_EQ(Run(L"p"), 0);

    ExpectNothingInstalled(kInstall);
    ExpectNothingInstalled(kStartFolder);
    ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
    const winmodel::ShellExecuteCall& start = winmodel::ShellExecutes()[0];
    EXPECT_EQ(start.currentDirectory, kStartFolder);  // the move failed
    EXPECT_EQ(start.file, std::wstring(kInstall) + L"\\kivo.exe");
    EXPECT_EQ(start.directory, kInstall);
    EXPECT_EQ(start.parameters, L"p");
}

TEST_F(LauncherOutsideItsFolder, ACutModulePathInstallsNothingAndStartsNothing)
{
    // GetModuleFileNameW fills 259 units and cuts the rest: the cut path's parent is C:\Apps.
    const std::wstring other = L"C:\\Apps";
    PlantIn(other);
    winmodel::SetModulePath(other + L"\\" + std::wstring(300, L'x') + L"\\Fennowick.exe");
    EXPECT_EQ(Run(L"p"), 0);

    ExpectNothingInstalled(other);
    EXPECT_EQ(winmodel::CurrentDirectory(), kStartFolder);
    EXPECT_TRUE(winmodel::ShellExecutes().empty());
    // The records of the launch path are written all the same.
    EXPECT_EQ(winmodel::DebugOutput().size(), 2u);
}

TEST_F(MainFlow, AFailedStartStillReturnsZero)
{
    winmodel::FailCall("ShellExecuteW");
    EXPECT_EQ(Run(L""), 0);
}

TEST_F(MainFlow, ALauncherFolderTooLongForThePathBuffersSkipsOnlyTheShortcut)
{
    // 250 characters of folder: the configuration path would need more than 260 units.
    std::wstring folder = L"C:\\" + std::wstring(246, L'f');
    winmodel::MakeFolder(folder);
    winmodel::SetModulePath(folder + L"\\F.exe");
    EXPECT_EQ(Run(L"x"), 0);
    ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
    EXPECT_EQ(winmodel::ShellExecutes()[0].currentDirectory, folder);
}

TEST_F(MainFlow, AModulePathOfExactly259UnitsStillStarts)
{
    // The longest path the buffer holds whole, with its terminator.
    const std::wstring folder = L"C:\\" + std::wstring(100, L'p') + L"\\" + std::wstring(141, L'q');
    const std::wstring path = folder + L"\\Fennowick.exe";
    ASSERT_EQ(path.size(), 259u);
    winmodel::MakeFolder(folder);
    winmodel::SetModulePath(path);
    EXPECT_EQ(Run(L"x"), 0);
    ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
    EXPECT_EQ(winmodel::ShellExecutes()[0].file, folder + L"\\kivo.exe");
    EXPECT_EQ(winmodel::ShellExecutes()[0].currentDirectory, folder);
}

}  // namespace
