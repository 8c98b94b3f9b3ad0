// The model's shell link answers GetPath(SLGP_SHORTPATH) with the 8.3 names that NTFS generates
// (Wine answers with the long path, so these cases cannot run there).
#include <gtest/gtest.h>

#include <string>

#include "../support/model_fixture.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

// Hands a new shell-link object with this target (none when empty) to use, COM initialised around it.
template <typename Use>
void WithShellLinkTo(const std::wstring& target, Use use)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        winapi::ComPtr<IShellLinkW> link;
        ASSERT_EQ(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.ReceiveVoid()),
            S_OK);
        if (!target.empty()) {
            EXPECT_EQ(link->SetPath(target.c_str()), S_OK);
        }
        use(*link.Get());
    }
    CoUninitialize();
}

class ShortPathModel : public ModelTest {
protected:
    std::wstring ShortTarget(const std::wstring& target)
    {
        std::wstring result;
        WithShellLinkTo(target, [&result](IShellLinkW& link) {
            wchar_t buffer[MAX_PATH] = {};
            EXPECT_EQ(link.GetPath(buffer, MAX_PATH, nullptr, SLGP_SHORTPATH), S_OK);
            result = buffer;
        });
        return result;
    }
};

TEST_F(ShortPathModel, NamesGetTheirNtfsShortForm)
{
    struct ShortCase {
        const wchar_t* onDisk;
        const wchar_t* shortForm;
    };
    const ShortCase cases[] = {
        {L"C:\\Program Files\\kivo app\\Fennowick.exe", L"C:\\PROGRA~1\\KIVOAP~1\\FENNOW~1.EXE"},
        {L"C:\\kivo\\kivo.exe", L"C:\\kivo\\kivo.exe"},           // already 8.3: kept as written
        {L"C:\\Apps\\Launch.EXE", L"C:\\Apps\\Launch.EXE"},
        {L"C:\\x\\a.b.c.txt", L"C:\\x\\ABC~1.TXT"},               // only the last dot stays
        {L"C:\\x\\.gitignore", L"C:\\x\\GITIGN~1"},
        {L"C:\\x\\one+two=3.json", L"C:\\x\\ONE_TW~1.JSO"},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.onDisk);
        winmodel::MakeFile(c.onDisk, "x");
        EXPECT_EQ(ShortTarget(c.onDisk), c.shortForm);
    }
}

TEST_F(ShortPathModel, NamesSharingAStemAreNumbered)
{
    winmodel::MakeFile(L"C:\\Program Files\\a.txt", "x");
    winmodel::MakeFile(L"C:\\Program Files (x86)\\b.txt", "x");
    EXPECT_EQ(ShortTarget(L"C:\\Program Files\\a.txt"), L"C:\\PROGRA~1\\a.txt");
    EXPECT_EQ(ShortTarget(L"C:\\Program Files (x86)\\b.txt"), L"C:\\PROGRA~2\\b.txt");
}

TEST_F(ShortPathModel, APathThatNamesNoFileKeepsItsLongForm)
{
    EXPECT_EQ(ShortTarget(L"D:\\Old Programs\\Fennowick.exe"), L"D:\\Old Programs\\Fennowick.exe");
}

// Windows asks the user about a link whose target it cannot find unless told SLR_NO_UI; Wine never
// does, so only the model can show where the launcher would wait on that dialog.
using ResolveDialogModel = ModelTest;

TEST_F(ResolveDialogModel, AMissingTargetResolvedWithUiShowsTheDialog)
{
    struct DialogCase {
        const char* name;
        const wchar_t* target;
        DWORD flags;
        bool dialog;
    };
    const DialogCase cases[] = {
        {"missing target, SLR_UPDATE", L"D:\\Gone\\Fennowick.exe", SLR_UPDATE, true},
        {"missing target, SLR_NO_UI", L"D:\\Gone\\Fennowick.exe", SLR_UPDATE | SLR_NO_UI | (1000u << 16), false},
        {"existing target", L"C:\\kivo\\Fennowick.exe", SLR_UPDATE, false},
        {"no target", L"", SLR_UPDATE, false},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        winmodel::MakeFile(L"C:\\kivo\\Fennowick.exe", "MZ");
        WithShellLinkTo(c.target, [&c](IShellLinkW& link) { EXPECT_EQ(link.Resolve(nullptr, c.flags), S_OK); });
        EXPECT_EQ(winmodel::ShortcutProblemDialogs().size(), c.dialog ? 1u : 0u);
    }
}

}  // namespace
