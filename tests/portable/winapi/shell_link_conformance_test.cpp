// The shell-link object, the all-users desktop and the case-insensitive comparison, as the
// desktop shortcut refresh uses them: the same cases on the model and on the real API under Wine.
#include <gtest/gtest.h>

#include <string>

#include "tests/portable/support/recording_folder.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace {

// Ties CoInitialize to the object's lifetime; both S_OK and S_FALSE count as success and each
// needs a matching CoUninitialize, which the destructor makes.
class ComInit {
public:
    ComInit() : result_(CoInitialize(nullptr)) {}
    ~ComInit()
    {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// An 8.3 folder name, so that the short and the long form of paths in it agree.
std::wstring ShortProcessFolderName()
{
    wchar_t name[32];
    // Drive C, the letter L and seven digits keep the last part at eight characters, within the
    // 8.3 limit; %07u pads and the modulus caps it at seven digits, so identifier 12345 gives
    // C:\L0012345.
    wsprintfW(name, L"C:\\L%07u", static_cast<unsigned>(GetCurrentProcessId() % 10000000u));
    return name;
}

class ShellLinkConformance : public testfiles::RecordingFolder {
protected:
    ShellLinkConformance() : RecordingFolder(ShortProcessFolderName()) {}

    void SetUp() override
    {
        // The base SetUp runs first, so the folder exists before the target file is written into
        // it.
        RecordingFolder::SetUp();
        WriteEmpty(Path(L"target.exe"));
        // Requires S_OK, so COM must not already be initialised on this thread when a test starts.
        ASSERT_EQ(com_.Result(), S_OK);
    }

    static void WriteEmpty(const std::wstring& path)
    {
        winapi::ScopedFile file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
    }

    // Two interfaces of the same shell-link object: one sets and reads the properties, the other
    // saves and loads the file.
    struct Link {
        winapi::ComPtr<IShellLinkW> link;
        winapi::ComPtr<IPersistFile> file;
    };
    static Link NewLink()
    {
        Link made;
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   made.link.ReceiveVoid()),
                  S_OK);
        // If creation failed, file stays empty, and tests find that out by asserting on file.
        if (made.link) {
            EXPECT_EQ(made.link->QueryInterface(IID_IPersistFile, made.file.ReceiveVoid()), S_OK);
        }
        return made;
    }

    ComInit com_;
};

TEST_F(ShellLinkConformance, SaveThenLoadKeepsTheProperties)
{
    const std::wstring target = Path(L"target.exe");
    {
        // The braces release this object before a fresh one loads the file, so the values read
        // below can only come from disk.
        Link link = NewLink();
        ASSERT_TRUE(link.file);
        EXPECT_EQ(link.link->SetPath(target.c_str()), S_OK);
        EXPECT_EQ(link.link->SetDescription(L"kivo \x4E2D"), S_OK);
        EXPECT_EQ(link.link->SetWorkingDirectory(Folder().c_str()), S_OK);
        // The icon path keeps its forward slashes and is read back below exactly as given,
        // together with the index.
        EXPECT_EQ(link.link->SetIconLocation(L"C:\\Apps//kivo.ico", 3), S_OK);
        EXPECT_EQ(link.file->Save(Path(L"a.lnk").c_str(), TRUE), S_OK);
    }
    EXPECT_NE(GetFileAttributesW(Path(L"a.lnk").c_str()), INVALID_FILE_ATTRIBUTES);

    Link loaded = NewLink();
    ASSERT_TRUE(loaded.file);
    ASSERT_EQ(loaded.file->Load(Path(L"a.lnk").c_str(), STGM_READWRITE), S_OK);
    wchar_t text[MAX_PATH] = {};
    EXPECT_EQ(loaded.link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_STREQ(text, target.c_str());
    // Every name in the path is an 8.3 name: the short form is the same.
    EXPECT_EQ(loaded.link->GetPath(text, MAX_PATH, nullptr, SLGP_SHORTPATH), S_OK);
    EXPECT_STREQ(text, target.c_str());
    EXPECT_EQ(loaded.link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, L"kivo \x4E2D");
    EXPECT_EQ(loaded.link->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, Folder().c_str());
    int index = 0;
    EXPECT_EQ(loaded.link->GetIconLocation(text, MAX_PATH, &index), S_OK);
    EXPECT_STREQ(text, L"C:\\Apps//kivo.ico");
    EXPECT_EQ(index, 3);
    // The target exists, so resolving finds it; SUCCEEDED also accepts S_FALSE.
    EXPECT_TRUE(SUCCEEDED(loaded.link->Resolve(nullptr, SLR_UPDATE)));
    // Saving again under the remembered name.
    EXPECT_EQ(loaded.link->SetDescription(L"again"), S_OK);
    // A loaded link can be saved again under the same name.
    EXPECT_EQ(loaded.file->Save(Path(L"a.lnk").c_str(), TRUE), S_OK);
}

TEST_F(ShellLinkConformance, MissingFilesAndFoldersFail)
{
    Link link = NewLink();
    ASSERT_TRUE(link.file);
    // The codes are Win32 errors wrapped by HRESULT_FROM_WIN32, so a missing file and a missing
    // folder are told apart.
    EXPECT_EQ(link.file->Load(Path(L"missing.lnk").c_str(), STGM_READWRITE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(link.file->Load(Path(L"missing\\a.lnk").c_str(), STGM_READWRITE),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // A link that never loaded has no path: S_FALSE, which counts as success, and an empty text.
    wchar_t text[MAX_PATH] = {L'x'};
    EXPECT_EQ(link.link->GetPath(text, MAX_PATH, nullptr, SLGP_SHORTPATH), S_FALSE);
    EXPECT_STREQ(text, L"");

    EXPECT_EQ(link.link->SetPath(Path(L"target.exe").c_str()), S_OK);
    // Saving does not create the missing folder, as the next line checks.
    EXPECT_EQ(link.file->Save(Path(L"missing\\a.lnk").c_str(), TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(Path(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ShellLinkConformance, ResolvingWithoutUiLeavesALinkToAMissingTarget)
{
    const std::wstring gone = Path(L"gone.exe");
    // The target must exist when the link is made; it is deleted only after the save.
    WriteEmpty(gone);
    {
        Link link = NewLink();
        ASSERT_TRUE(link.file);
        EXPECT_EQ(link.link->SetPath(gone.c_str()), S_OK);
        ASSERT_EQ(link.file->Save(Path(L"a.lnk").c_str(), TRUE), S_OK);
    }
    ASSERT_TRUE(DeleteFileW(gone.c_str()));

    Link loaded = NewLink();
    ASSERT_TRUE(loaded.file);
    ASSERT_EQ(loaded.file->Load(Path(L"a.lnk").c_str(), STGM_READWRITE), S_OK);
    // No dialog, and at most one second of searching (the high word).
    const DWORD flags = SLR_UPDATE | SLR_NO_UI | (1000u << 16);
    const DWORD started = GetTickCount();
    (void)loaded.link->Resolve(nullptr, flags);
    // GetTickCount counts milliseconds, and the unsigned subtraction stays correct across a wrap;
    // 3000 ms leaves room above the one-second search.
    EXPECT_LT(GetTickCount() - started, 3000u);
    wchar_t text[MAX_PATH] = {};
    EXPECT_EQ(loaded.link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
    // Resolving without UI keeps the stored path as it was.
    EXPECT_STREQ(text, gone.c_str());
}

TEST_F(ShellLinkConformance, AFileThatIsNoLinkDoesNotLoad)
{
    {
        // The braces close this handle, opened with no sharing, before the load has to open the
        // file.
        winapi::ScopedFile file(CreateFileW(Path(L"a.lnk").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), "junk", 4, &written, nullptr));
    }
    Link link = NewLink();
    ASSERT_TRUE(link.file);
    // Four bytes of text are not a link, so the load fails with the generic E_FAIL.
    EXPECT_EQ(link.file->Load(Path(L"a.lnk").c_str(), STGM_READWRITE), E_FAIL);
}

TEST_F(ShellLinkConformance, AReadOnlyLinkIsNotOverwritten)
{
    {
        Link link = NewLink();
        ASSERT_TRUE(link.file);
        EXPECT_EQ(link.link->SetPath(Path(L"target.exe").c_str()), S_OK);
        EXPECT_EQ(link.link->SetDescription(L"first"), S_OK);
        ASSERT_EQ(link.file->Save(Path(L"ro.lnk").c_str(), TRUE), S_OK);
    }
    ASSERT_TRUE(SetFileAttributesW(Path(L"ro.lnk").c_str(), FILE_ATTRIBUTE_READONLY));
    {
        // Wine run by root keeps the attribute but lets every write through.
        winapi::ScopedFile probe(
            CreateFileW(Path(L"ro.lnk").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        // A successful write open means the save could not be expected to fail, so the test is
        // skipped; the braces close the probe before the save.
        if (probe) GTEST_SKIP() << "this file system does not enforce read-only files";
    }
    Link link = NewLink();
    ASSERT_TRUE(link.file);
    EXPECT_EQ(link.link->SetPath(Path(L"target.exe").c_str()), S_OK);
    EXPECT_EQ(link.link->SetDescription(L"second"), S_OK);
    // The save must fail, and the description "second" must not reach the disk, as the reload
    // below shows.
    EXPECT_TRUE(FAILED(link.file->Save(Path(L"ro.lnk").c_str(), TRUE)));

    Link loaded = NewLink();
    ASSERT_TRUE(loaded.file);
    ASSERT_EQ(loaded.file->Load(Path(L"ro.lnk").c_str(), STGM_READ), S_OK);
    wchar_t text[MAX_PATH] = {};
    EXPECT_EQ(loaded.link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, L"first");
}

TEST(ComConformance, InitialisationCountsAndTheShellLinkNeedsIt)
{
    IShellLinkW* link = nullptr;
    // No ComInit is active in this plain test, so creation fails and the output pointer stays
    // null.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(link, nullptr);
    // The first initialisation on the thread returns S_OK and the second S_FALSE; both are
    // counted, so two CoUninitialize calls are needed to balance them.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

TEST(DesktopConformance, TheAllUsersDesktopIsAnExistingFolder)
{
    PIDLIST_ABSOLUTE location = nullptr;
    // The location comes back as an item identifier list the caller owns; it is freed with
    // CoTaskMemFree once it has been converted to a path.
    ASSERT_EQ(SHGetFolderLocation(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, 0, &location), S_OK);
    ASSERT_NE(location, nullptr);
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(location, path));
    CoTaskMemFree(location);
    DWORD attributes = GetFileAttributesW(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    // The path must name a folder that exists; converting it is not enough.
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(CompareConformance, OrdinalComparisonIgnoresLetterCaseBeyondAscii)
{
    struct CompareCase {
        const wchar_t* a;
        const wchar_t* b;
        BOOL ignoreCase;
        int result;
    };
    // Lower-case e has a higher code unit than upper-case E, so the case-sensitive row reports
    // greater; the shorter prefix kivo sorts before kivo2.
    const CompareCase cases[] = {
        {L"Fennowick.exe", L"FENNOWICK.EXE", /*ignoreCase=*/TRUE, CSTR_EQUAL},
        {L"Fennowick.exe", L"FENNOWICK.EXE", /*ignoreCase=*/FALSE, CSTR_GREATER_THAN},
        {L"FENNOW~1.EXE", L"Fennowick.exe", /*ignoreCase=*/TRUE, CSTR_GREATER_THAN},  // "~" sorts after letters
        {L"kiv\x00F6", L"KIV\x00D6", /*ignoreCase=*/TRUE, CSTR_EQUAL},  // ö Ö
        {L"\x0441\x0442\x0443\x0434\x0438\x044F", L"\x0421\x0422\x0423\x0414\x0418\x042F", /*ignoreCase=*/TRUE,
         CSTR_EQUAL},
        {L"\x03B1\x03B2", L"\x0391\x0392", /*ignoreCase=*/TRUE, CSTR_EQUAL},  // αβ ΑΒ
        {L"\x5FEB\x6377", L"\x5FEB\x6377", /*ignoreCase=*/TRUE, CSTR_EQUAL},
        {L"kivo", L"kivo2", /*ignoreCase=*/TRUE, CSTR_LESS_THAN},
        {L"", L"", /*ignoreCase=*/TRUE, CSTR_EQUAL},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        // Lengths of -1 mean each string runs to its terminator; with ignoreCase TRUE, letters
        // outside ASCII are folded as well.
        EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignoreCase), c.result);
    }
}

}  // namespace
