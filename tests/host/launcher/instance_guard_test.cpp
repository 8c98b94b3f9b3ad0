// The running-instance guard on the model: which processes are found, asked about, opened,
// terminated and waited for, and what is left when a step of it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/model_fixture.h"
#include "launcher/instance_guard.h"
#include "winapi/winapi.h"

namespace {

using launcher::CheckRunningInstance;

// The texts the question must carry, compared unit by unit with the message box's text and
// caption.
const wchar_t kChineseQuestion[] = L"\x68C0\x6D4B\x5230\x7A0B\x5E8F\x6B63\x5728\x8FD0\x884C\xFF0C\x662F\x5426\x91CD\x65B0\x6253\x5F00!";
const wchar_t kChineseCaption[] = L"\x63D0\x793A";
const wchar_t kEnglishQuestion[] = L"Another program is already in progress, start new one?";

class InstanceGuard : public ModelTest {
protected:
    // Returns one flag per process, in the order the processes were added, telling whether it was
    // terminated.
    static std::vector<bool> Terminated()
    {
        std::vector<bool> result;
        for (const winmodel::ProcessRecord& p : winmodel::Processes()) result.push_back(p.terminated);
        return result;
    }

    // Counts the calls named call that come before the first call named first, or in the whole log
    // if first never appears. For a log of A, B, A, C, the call A before C gives 2.
    static long CallsBeforeFirst(const std::string& call, const std::string& first)
    {
        const auto& log = winmodel::CallLog();
        auto end = std::find(log.begin(), log.end(), first);
        return static_cast<long>(std::count(log.begin(), end, call));
    }
};

struct GuardCase {
    const char* name;
    std::vector<const wchar_t*> processes;
    bool forced;
    int answer;
    bool result;
    size_t questions;
    std::vector<bool> terminated;  // per process, in the order added
};

// Names match only when whole and in the same letter case. One question is asked however many
// copies are found. OK terminates every copy, while Cancel or 0 (a box closed without an answer)
// returns false and terminates none. Forced skips the question and terminates all copies.
const GuardCase kGuardCases[] = {
    {"nothing running", {L"explorer.exe"}, /*forced=*/false, /*answer=*/IDOK,
     /*result=*/true, /*questions=*/0, /*terminated=*/{false}},
    {"other letter case is another program", {L"KIVO.EXE", L"Kivo.exe"}, /*forced=*/false, /*answer=*/IDOK,
     /*result=*/true, /*questions=*/0, /*terminated=*/{false, false}},
    {"a longer or shorter name is another program",
     {L"kivo.exe2", L"xkivo.exe", L"kivo.ex", L"kivo.exe "}, /*forced=*/false, /*answer=*/IDOK,
     /*result=*/true, /*questions=*/0, /*terminated=*/{false, false, false, false}},
    {"two copies, OK", {L"kivo.exe", L"explorer.exe", L"kivo.exe"}, /*forced=*/false, /*answer=*/IDOK,
     /*result=*/true, /*questions=*/1, /*terminated=*/{true, false, true}},
    {"two copies, Cancel", {L"kivo.exe", L"kivo.exe"}, /*forced=*/false, /*answer=*/IDCANCEL,
     /*result=*/false, /*questions=*/1, /*terminated=*/{false, false}},
    {"box closed without an answer", {L"kivo.exe"}, /*forced=*/false, /*answer=*/0,
     /*result=*/false, /*questions=*/1, /*terminated=*/{false}},
    {"forced", {L"kivo.exe", L"kivo.exe"}, /*forced=*/true, /*answer=*/IDCANCEL,
     /*result=*/true, /*questions=*/0, /*terminated=*/{true, true}},
    {"forced, nothing running", {L"KIVO.exe"}, /*forced=*/true, /*answer=*/IDCANCEL,
     /*result=*/true, /*questions=*/0, /*terminated=*/{false}},
};

TEST_F(InstanceGuard, FindsAsksAndTerminatesExactNameMatches)
{
    for (const GuardCase& c : kGuardCases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        for (const wchar_t* name : c.processes) winmodel::AddProcess(name);
        winmodel::AnswerMessageBoxes(c.answer);

        EXPECT_EQ(CheckRunningInstance(c.forced), c.result);
        EXPECT_EQ(winmodel::MessageBoxes().size(), c.questions);
        EXPECT_EQ(Terminated(), c.terminated);
        for (const winmodel::ProcessRecord& p : winmodel::Processes()) {
            // A process counts as alive exactly when it was not terminated, and each terminated
            // copy ends with exit code 0.
            EXPECT_EQ(p.alive, !p.terminated);
            if (p.terminated) {
                EXPECT_EQ(p.exitCode, 0u);
            }
        }
        EXPECT_EQ(winmodel::OpenHandles(), 0);
        EXPECT_EQ(winmodel::OpenRegKeys(), 0);
    }
}

TEST_F(InstanceGuard, AsksInTheLanguageReadAtTheMomentOfTheQuestion)
{
    struct LanguageCase {
        const wchar_t* value;  // nullptr: no value
        const wchar_t* text;
        const wchar_t* caption;
    };
    // Only the exact value "en-US" gives the English text and caption. A missing value or "en-us"
    // gives the Chinese one.
    const LanguageCase cases[] = {
        {nullptr, kChineseQuestion, kChineseCaption},
        {L"zh-CN", kChineseQuestion, kChineseCaption},
        {L"en-US", kEnglishQuestion, L"Prompt"},
        {L"en-us", kChineseQuestion, kChineseCaption},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.value ? testing::PrintToString(std::wstring(c.value)) : "no value");
        winmodel::Reset();
        if (c.value) winmodel::SetRegString(HKEY_CURRENT_USER, L"SOFTWARE\\kivo\\Language", L"", c.value);
        winmodel::AddProcess(L"kivo.exe");

        // One copy is found and the question is not agreed to, so the guard returns false.
        EXPECT_FALSE(CheckRunningInstance(false));
        ASSERT_EQ(winmodel::MessageBoxes().size(), 1u);
        const winmodel::MessageBoxCall& box = winmodel::MessageBoxes()[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, c.caption);
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OKCANCEL));
        EXPECT_TRUE(box.ownerNull);
        // The language is read once a copy has been found, not before the process list is walked.
        EXPECT_EQ(CallsBeforeFirst("RegOpenKeyExW", "Process32FirstW"), 0);
    }
}

TEST_F(InstanceGuard, NoCopyRunningMeansNoLanguageLookup)
{
    winmodel::AddProcess(L"other.exe");
    EXPECT_TRUE(CheckRunningInstance(false));
    EXPECT_EQ(winmodel::CallsNamed("RegOpenKeyExW"), 0);
}

TEST_F(InstanceGuard, EachCopyIsOpenedWithFullAccessBeforeAnyIsTerminated)
{
    const DWORD first = winmodel::AddProcess(L"kivo.exe");
    const DWORD second = winmodel::AddProcess(L"kivo.exe");
    EXPECT_TRUE(CheckRunningInstance(true));

    const std::vector<winmodel::ProcessOpen> opens = winmodel::ProcessOpens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].pid, first);
    EXPECT_EQ(opens[1].pid, second);
    for (const winmodel::ProcessOpen& open : opens) {
        // 0x1FFFFF is the PROCESS_ALL_ACCESS value, and the handle is opened non-inheritable.
        EXPECT_EQ(open.access, 0x1FFFFFu);
        EXPECT_EQ(open.inherit, FALSE);
    }
    // Both copies are open before the first of them is terminated.
    EXPECT_EQ(CallsBeforeFirst("OpenProcess", "TerminateProcess"), 2);
    // Both terminations come before the wait, and the handles are closed after it.
    const auto& log = winmodel::CallLog();
    auto wait = std::find(log.begin(), log.end(), "WaitForMultipleObjects");
    ASSERT_NE(wait, log.end());
    EXPECT_EQ(std::count(log.begin(), wait, "TerminateProcess"), 2);
    EXPECT_EQ(std::count(wait, log.end(), "CloseHandle"), 2);
}

TEST_F(InstanceGuard, ASnapshotFailureSkipsTheQuestion)
{
    winmodel::AddProcess(L"kivo.exe");
    // When the first snapshot fails, nothing is found, so no question is asked and the guard
    // returns true. The copy is still terminated, through a later snapshot.
    winmodel::FailCall("CreateToolhelp32Snapshot", 1);
    EXPECT_TRUE(CheckRunningInstance(false));
    EXPECT_TRUE(winmodel::MessageBoxes().empty());
    EXPECT_EQ(Terminated(), std::vector<bool>{true});  // the second snapshot worked

    winmodel::Reset();
    winmodel::AddProcess(L"kivo.exe");
    winmodel::FailCall("CreateToolhelp32Snapshot", 1, ERROR_NOT_ENOUGH_MEMORY, true);
    EXPECT_TRUE(CheckRunningInstance(false));
    EXPECT_TRUE(winmodel::MessageBoxes().empty());
    EXPECT_EQ(Terminated(), std::vector<bool>{false});

    winmodel::Reset();
    winmodel::AddProcess(L"kivo.exe");
    // ERROR_NO_MORE_FILES on the first entry reads as an empty process list. Nothing is asked or
    // terminated, and the snapshot handle is still closed.
    winmodel::FailCall("Process32FirstW", 1, ERROR_NO_MORE_FILES);
    EXPECT_TRUE(CheckRunningInstance(false));
    EXPECT_TRUE(winmodel::MessageBoxes().empty());
    EXPECT_EQ(Terminated(), std::vector<bool>{false});
    EXPECT_EQ(winmodel::OpenHandles(), 0);
}

// The first open fails without the privilege. The privilege is then enabled once and the same pid
// is opened again, which gives three opens for two copies.
TEST_F(InstanceGuard, TheDebugPrivilegeOpensProtectedCopies)
{
    winmodel::ProcessOptions protectedCopy;
    protectedCopy.openableWithoutPrivilege = false;
    winmodel::AddProcess(L"kivo.exe", protectedCopy);
    winmodel::AddProcess(L"kivo.exe", protectedCopy);

    EXPECT_TRUE(CheckRunningInstance(true));
    EXPECT_TRUE(winmodel::DebugPrivilegeEnabled());
    EXPECT_EQ(Terminated(), (std::vector<bool>{true, true}));
    const std::vector<winmodel::ProcessOpen> opens = winmodel::ProcessOpens();
    ASSERT_EQ(opens.size(), 3u);  // the second copy opens at once: the privilege stays enabled
    EXPECT_FALSE(opens[0].granted);
    EXPECT_TRUE(opens[1].granted);
    EXPECT_EQ(opens[1].pid, opens[0].pid);
    EXPECT_TRUE(opens[2].granted);
    EXPECT_EQ(winmodel::CallsNamed("OpenProcessToken"), 1);
    EXPECT_EQ(winmodel::OpenHandles(), 0);
}

TEST_F(InstanceGuard, CopiesThatNeverOpenAreLeftRunningSilently)
{
    winmodel::ProcessOptions locked;
    locked.openable = false;
    winmodel::AddProcess(L"kivo.exe", locked);
    winmodel::AddProcess(L"kivo.exe");
    winmodel::AddProcess(L"kivo.exe", locked);

    EXPECT_TRUE(CheckRunningInstance(true));
    EXPECT_EQ(Terminated(), (std::vector<bool>{false, true, false}));
    // The privilege is asked for again for every copy that fails its first open.
    EXPECT_EQ(winmodel::CallsNamed("OpenProcessToken"), 2);
    // Each locked copy costs two opens and one token open (a failed open, the privilege, a failed
    // reopen), and the openable copy costs one open: 2 + 1 + 2 = 5 opens.
    EXPECT_EQ(winmodel::CallsNamed("OpenProcess"), 5);
    EXPECT_TRUE(winmodel::MessageBoxes().empty());
}

TEST_F(InstanceGuard, MoreThan1024CopiesAreTerminatedInFullTables)
{
    // 1094 copies do not fit one table of 1024, so the 70 left over go into a second table.
    const int copies = 1024 + 70;
    for (int i = 0; i < copies; ++i) winmodel::AddProcess(L"kivo.exe");

    EXPECT_TRUE(CheckRunningInstance(true));
    const std::vector<bool> terminated = Terminated();
    EXPECT_EQ(std::count(terminated.begin(), terminated.end(), true), copies);
    // The first table is full before anything is terminated, and no more is held at once.
    EXPECT_EQ(CallsBeforeFirst("OpenProcess", "TerminateProcess"), 1024);
    EXPECT_EQ(winmodel::OpenHandles(), 0);
    // 1024 handles in waits of 64, then the 70 of the second table in two.
    EXPECT_EQ(winmodel::CallsNamed("WaitForMultipleObjects"), 16 + 2);
}

// 71 copies need two waits of at most 64 handles. The waits end once the copies are gone, not
// after a fixed delay.
TEST_F(InstanceGuard, TerminatedCopiesAreWaitedForSoTheirFilesAreFree)
{
    winmodel::ProcessOptions slow;
    slow.lingerMilliseconds = 1500;
    for (int i = 0; i < 70; ++i) winmodel::AddProcess(L"kivo.exe", slow);
    slow.imagePath = L"C:\\Program Files\\kivo\\kivo.exe";
    winmodel::MakeFile(slow.imagePath, "MZ");
    winmodel::AddProcess(L"kivo.exe", slow);

    const DWORD before = GetTickCount();
    EXPECT_TRUE(CheckRunningInstance(true));
    const DWORD waited = GetTickCount() - before;
    EXPECT_GE(waited, 1500u);
    EXPECT_LT(waited, 4000u);  // no longer than it took them
    for (const winmodel::ProcessRecord& p : winmodel::Processes()) {
        EXPECT_FALSE(p.alive);
        EXPECT_EQ(p.exitCode, 0u);
    }
    // The image is free again: the update can replace it.
    EXPECT_TRUE(DeleteFileW(slow.imagePath.c_str()));
    EXPECT_EQ(winmodel::OpenHandles(), 0);
}

TEST_F(InstanceGuard, TheWaitForTerminatedCopiesIsBounded)
{
    winmodel::ProcessOptions stuck;
    stuck.lingerMilliseconds = 1000000;
    // The copies would linger for far longer than the test allows, and the one that cannot be
    // terminated returns failure from TerminateProcess.
    for (int i = 0; i < 130; ++i) winmodel::AddProcess(L"kivo.exe", stuck);
    winmodel::ProcessOptions unkillable;
    unkillable.terminable = false;
    winmodel::AddProcess(L"kivo.exe", unkillable);

    const DWORD before = GetTickCount();
    EXPECT_TRUE(CheckRunningInstance(true));
    const DWORD waited = GetTickCount() - before;
    // The whole wait ends between 5000 and 8000 ticks across three waits, and every copy is still
    // alive afterwards.
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 8000u);
    EXPECT_EQ(winmodel::CallsNamed("WaitForMultipleObjects"), 3);
    EXPECT_EQ(winmodel::OpenHandles(), 0);  // closed all the same
    for (const winmodel::ProcessRecord& p : winmodel::Processes()) EXPECT_TRUE(p.alive);
}

TEST_F(InstanceGuard, NothingIsWaitedForWhenNoTerminationWasAccepted)
{
    winmodel::ProcessOptions unkillable;
    unkillable.terminable = false;
    winmodel::AddProcess(L"kivo.exe", unkillable);
    EXPECT_TRUE(CheckRunningInstance(true));
    // TerminateProcess fails for the only copy, so there is no handle to wait for.
    EXPECT_EQ(winmodel::CallsNamed("TerminateProcess"), 1);
    EXPECT_EQ(winmodel::CallsNamed("WaitForMultipleObjects"), 0);
    EXPECT_EQ(winmodel::OpenHandles(), 0);
}

TEST_F(InstanceGuard, EveryFailingCallLeavesNoHandleBehind)
{
    // Fails call number n, for n = 1, 2, …, and stops at the first n that no longer hits a call.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        winmodel::Reset();
        winmodel::SetRegString(HKEY_CURRENT_USER, L"SOFTWARE\\kivo\\Language", L"", L"en-US");
        winmodel::ProcessOptions protectedCopy;
        protectedCopy.openableWithoutPrivilege = false;
        protectedCopy.lingerMilliseconds = 10;
        winmodel::AddProcess(L"kivo.exe", protectedCopy);
        winmodel::AddProcess(L"kivo.exe");
        winmodel::AnswerMessageBoxes(IDOK);
        winmodel::FailNthCall(n);

        CheckRunningInstance(false);
        // A failed close keeps its handle in the model; every other fault must not leak one.
        const std::string failed = n <= winmodel::CallCount() ? std::string(winmodel::CallLog()[n - 1]) : "";
        if (failed != "CloseHandle") {
            EXPECT_EQ(winmodel::OpenHandles(), 0);
        }
        if (failed != "RegCloseKey") {
            EXPECT_EQ(winmodel::OpenRegKeys(), 0);
        }
        if (winmodel::FaultsHit() == 0) break;
    }
}

TEST_F(InstanceGuard, EnableDebugPrivilegeClosesItsToken)
{
    launcher::EnableDebugPrivilege();
    EXPECT_TRUE(winmodel::DebugPrivilegeEnabled());
    EXPECT_EQ(winmodel::OpenHandles(), 0);

    // A failure in any of the three steps leaves the privilege off, and the token is closed even
    // when it was opened before the failing step.
    for (const char* call : {"OpenProcessToken", "LookupPrivilegeValueW", "AdjustTokenPrivileges"}) {
        SCOPED_TRACE(call);
        winmodel::Reset();
        winmodel::FailCall(call);
        launcher::EnableDebugPrivilege();
        EXPECT_FALSE(winmodel::DebugPrivilegeEnabled());
        EXPECT_EQ(winmodel::OpenHandles(), 0);
    }
}

TEST_F(InstanceGuard, TerminateProcessesByNameComparesTheWholeNameWithCase)
{
    winmodel::AddProcess(L"notepad.exe");
    winmodel::AddProcess(L"NOTEPAD.EXE");
    winmodel::AddProcess(L"kivo.exe");
    // Only the process named exactly "notepad.exe" is terminated. "NOTEPAD.EXE" and kivo.exe stay
    // running.
    launcher::TerminateProcessesByName(L"notepad.exe");
    EXPECT_EQ(Terminated(), (std::vector<bool>{true, false, false}));
}

}  // namespace
