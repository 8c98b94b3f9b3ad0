// The link scheme on the model: the registered shell command, and the hand-off of a link to the
// running main application over its pipe.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/model_fixture.h"
#include "../support/pipe_servers.h"
#include "launcher/link_scheme.h"
#include "tests/portable/support/log_capture.h"
#include "winapi/winapi.h"

namespace {

using launcher::SendLinkToRunningInstance;
using launcher::WriteRegFun;

// GetRegValue finds the command through this lower-case path, although RegKeys lists the keys it
// created in upper case.
const wchar_t kCommandKey[] = L"tessaluvian\\shell\\open\\command";
// The hand-off tests serve and inspect the pipe under this name, so SendLinkToRunningInstance has
// to open this exact path to be seen at all.
const wchar_t kPipe[] = L"\\\\.\\Pipe\\ZUREZU_kivo";

// UTF-16LE bytes of a text, zero units up to the whole 260-unit buffer.
std::string CommandBytes(const std::wstring& command)
{
    // Each 16-bit unit is stored low byte first, which is the layout of a REG_SZ value.
    std::string bytes;
    for (wchar_t c : command) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    // The zero padding to 520 bytes (260 units) means the stored value is compared along with its
    // terminator and the unused rest of the buffer. For the 252-unit path, the quote, path, quote,
    // blank and quoted "%1" come to 1+252+1+1+4 = 259 units, and the terminator makes 260, so the
    // buffer is exactly full.
    bytes.resize(520, '\0');
    return bytes;
}

// Each test runs WriteRegFun once per case and checks the model's registry, the outputs and the
// handles afterwards.
class SchemeRegistration : public ModelTest {
protected:
    // Runs WriteRegFun; returns its standard output and keeps its standard error.
    std::string RunCapturingStdout()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        WriteRegFun();
        // Standard error is kept in the member so ExpectNoRecord can look at it later. Standard
        // output is returned because the error-report case compares it directly.
        standardError_ = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    // A record appears on both the debugger output and standard error, as the value-write failure
    // test shows, so "no record" means both are empty.
    void ExpectNoRecord() const
    {
        EXPECT_EQ(standardError_, "");
        EXPECT_TRUE(winmodel::DebugOutput().empty());
    }

    std::string standardError_;
    logtest::FixedClock clock_{logtest::kMarch7th2024};
};

TEST_F(SchemeRegistration, TheCommandIsTheQuotedLauncherPathAndQuotedArgumentIn520Bytes)
{
    struct PathCase {
        const char* name;
        std::wstring path;
    };
    const PathCase cases[] = {
        {"with a blank", L"C:\\Program Files\\kivo app\\Fennowick.exe"},
        {"short", L"D:\\F.exe"},
        {"252 units, the longest that fits", L"C:\\" + std::wstring(243, L'p') + L"\\F.exe"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp ran only once for the whole loop, so Reset clears the registry and
        // the module path between cases.
        winmodel::Reset();
        winmodel::SetModulePath(c.path);
        EXPECT_EQ(RunCapturingStdout(), "");

        winmodel::RegValue value;
        ASSERT_TRUE(winmodel::GetRegValue(HKEY_CLASSES_ROOT, kCommandKey, L"", &value));
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
        // The path is quoted, so a blank in it does not split the command, and the link arrives as
        // the quoted %1 argument.
        EXPECT_EQ(value.data, CommandBytes(L"\"" + c.path + L"\" \"%1\""));
        // Nothing else is written under the scheme's key.
        EXPECT_EQ(winmodel::RegKeys(HKEY_CLASSES_ROOT),
                  (std::vector<std::wstring>{L"TESSALUVIAN", L"TESSALUVIAN\\SHELL", L"TESSALUVIAN\\SHELL\\OPEN",
                                             L"TESSALUVIAN\\SHELL\\OPEN\\COMMAND"}));
        // The only value under the command key is its unnamed default value.
        EXPECT_EQ(winmodel::RegValueNames(HKEY_CLASSES_ROOT, kCommandKey), std::vector<std::wstring>{L""});
        // Every registry key WriteRegFun opened has been closed again.
        EXPECT_EQ(winmodel::OpenRegKeys(), 0);
        ExpectNoRecord();
    }
}

TEST_F(SchemeRegistration, TheCommandFollowsTheLauncher)
{
    // A command that points to an old location is overwritten, not kept.
    winmodel::SetRegString(HKEY_CLASSES_ROOT, kCommandKey, L"", L"\"C:\\old place\\Fennowick.exe\" \"%1\"");
    winmodel::SetModulePath(L"E:\\new place\\Fennowick.exe");
    EXPECT_EQ(RunCapturingStdout(), "");
    winmodel::RegValue value;
    ASSERT_TRUE(winmodel::GetRegValue(HKEY_CLASSES_ROOT, kCommandKey, L"", &value));
    EXPECT_EQ(value.data, CommandBytes(L"\"E:\\new place\\Fennowick.exe\" \"%1\""));
}

TEST_F(SchemeRegistration, APathTooLongForTheCommandLeavesTheRegistrationAlone)
{
    // With 253 units the command is 260 units and leaves no room for the terminator, so 253 is the
    // first length that is refused.
    for (size_t length : {253u, 259u, 400u}) {
        SCOPED_TRACE(length);
        winmodel::Reset();
        // Length-9 'p's plus "C:\" (3 units) and "\F.exe" (6 units) gives a path of exactly
        // `length` units.
        winmodel::SetModulePath(L"C:\\" + std::wstring(length - 9, L'p') + L"\\F.exe");
        EXPECT_EQ(RunCapturingStdout(), "");
        EXPECT_TRUE(winmodel::RegKeys(HKEY_CLASSES_ROOT).empty());
        // The length check comes before any key is created, so nothing is left half-written.
        EXPECT_EQ(winmodel::CallsNamed("RegCreateKeyExW"), 0);
        ExpectNoRecord();
    }
}

TEST_F(SchemeRegistration, AMissingPathIsReportedOnTheStandardOutput)
{
    struct ErrorCase {
        DWORD error;
        const char* text;
    };
    const ErrorCase cases[] = {
        {ERROR_ACCESS_DENIED, "GetModuleFileName failed w/err 0x00000005\n"},
        {0xC000000Du, "GetModuleFileName failed w/err 0xc000000d\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        winmodel::Reset();
        // Only the first GetModuleFileNameW call fails, and it sets the given error code.
        winmodel::FailCall("GetModuleFileNameW", 1, c.error);
        // The code is printed as 0x followed by eight lower-case hex digits, and it goes to
        // standard output, not into a record.
        EXPECT_EQ(RunCapturingStdout(), c.text);
        EXPECT_TRUE(winmodel::RegKeys(HKEY_CLASSES_ROOT).empty());
        EXPECT_EQ(winmodel::CallsNamed("RegCreateKeyExW"), 0);
        ExpectNoRecord();
    }
}

TEST_F(SchemeRegistration, AKeyThatCannotBeCreatedIsSkippedSilently)
{
    // If key creation is denied, no value is set, no handle is left open and nothing is printed.
    winmodel::DenyRegWrites(HKEY_CLASSES_ROOT);
    EXPECT_EQ(RunCapturingStdout(), "");
    EXPECT_TRUE(winmodel::RegKeys(HKEY_CLASSES_ROOT).empty());
    EXPECT_EQ(winmodel::CallsNamed("RegSetValueExW"), 0);
    EXPECT_EQ(winmodel::OpenRegKeys(), 0);
    ExpectNoRecord();
}

TEST_F(SchemeRegistration, AFailedValueWriteIsRecordedWithoutAnErrorCode)
{
    winmodel::FailCall("RegSetValueExW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunCapturingStdout(), "");
    // The record's text after the colon is empty: no error code or message follows it.
    const std::string record = "[DID][I][2024-3-7 9:5:3] set reg failure: \n";
    EXPECT_EQ(winmodel::DebugOutput(), std::vector<std::string>{record});
    EXPECT_EQ(standardError_, record);
    // A null output pointer only asks whether the value exists, and it must not.
    EXPECT_FALSE(winmodel::GetRegValue(HKEY_CLASSES_ROOT, kCommandKey, L"", nullptr));
    EXPECT_EQ(winmodel::OpenRegKeys(), 0);
}

class LinkHandOff : public ModelTest {};

struct PayloadCase {
    const char* name;
    UINT codePage;
    std::wstring payload;
    // The expected bytes include the terminating zero, so the zero byte itself is part of the
    // write.
    std::string message;  // what the running copy receives, terminator included
};

TEST_F(LinkHandOff, SendsThePayloadInTheAnsiCodePageWithItsZeroByte)
{
    const PayloadCase cases[] = {
        {"quoted link as the shell passes it", 1252, L"open?id=7\"", std::string("open?id=7\"") + '\0'},
        {"empty payload", 1252, L"", std::string(1, '\0')},
        {"Western text", 1252, L"caf\x00E9", std::string("caf\xE9") + '\0'},
        {"Chinese text", 936, L"\x4E2D/a b", std::string("\xD6\xD0/a b") + '\0'},
        {"full-width forms that code page 936 has", 936, L"\x4E2D\xFF02", std::string("\xD6\xD0\xA3\xA2") + '\0'},
        {"UTF-8 as the ANSI code page", CP_UTF8, L"\x4E2D a\xD83D\xDE00",
         std::string("\xE4\xB8\xAD a\xF0\x9F\x98\x80") + '\0'},
        {"fills the buffer", 1252, std::wstring(10239, L'a'), std::string(10239, 'a') + '\0'},
        {"fills the buffer with double bytes", 936, std::wstring(5119, L'\x4E2D') + L"a",
         [] {
             std::string m;
             // The lambda builds 5119 two-byte sequences and then appends the single 'a' and the
             // zero.
             for (int i = 0; i < 5119; ++i) m += "\xD6\xD0";
             return m + "a" + '\0';
         }()},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        // The payload is converted with the model's ANSI code page, so the same text gives
        // different bytes per case.
        winmodel::SetAnsiCodePage(c.codePage);
        winmodel::ServePipe(kPipe);

        EXPECT_EQ(SendLinkToRunningInstance(c.payload), 0);
        EXPECT_EQ(winmodel::PipeMessages(kPipe), std::vector<std::string>{c.message});
        const std::vector<winmodel::PipeOpen> opens = winmodel::PipeOpens(kPipe);
        ASSERT_EQ(opens.size(), 1u);
        // The pipe is opened for reading and writing with no sharing. OPEN_EXISTING means it
        // connects only to a pipe the running copy already serves and never creates one.
        EXPECT_EQ(opens[0].access, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(opens[0].share, 0u);
        EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(opens[0].flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        // The pipe handle is closed after the write on every path.
        EXPECT_EQ(winmodel::OpenHandles(), 0);
    }
}

TEST_F(LinkHandOff, AHandOffThatDoesNotArriveWholeFails)
{
    struct FailureCase {
        const char* name;
        std::optional<winmodel::PipeOptions> server;
        // This is the number of open attempts the model records on the pipe for the case.
        size_t opens;
    };
    const FailureCase cases[] = {
        {"no server", pipetest::NoServer(), /*opens=*/0},
        {"every instance busy: no wait, no retry", pipetest::EveryInstanceBusy(), /*opens=*/1},
        {"short write", pipetest::AcceptsOnly(3), /*opens=*/1},
        {"failed write", pipetest::FailsWrites(), /*opens=*/1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        // When the case has no server options, no pipe is served at all.
        if (c.server) winmodel::ServePipe(kPipe, *c.server);
        // The result is 1 for each failure, whether the pipe is missing, busy, or the write is
        // short or fails.
        EXPECT_EQ(SendLinkToRunningInstance(L"open?id=7\""), 1);
        // A busy pipe is tried exactly once, and a missing one is never opened.
        EXPECT_EQ(winmodel::PipeOpens(kPipe).size(), c.opens);
        EXPECT_EQ(winmodel::OpenHandles(), 0);
    }
}

TEST_F(LinkHandOff, ALinkThatWouldNotArriveAsItIsIsNotSentAtAll)
{
    // A shortened link, or one with a replaced character, would be another link; and best fit turns
    // full-width quotes, backslashes and slashes into the ASCII ones that whoever parses the message
    // splits on.
    struct RefusedCase {
        const char* name;
        UINT codePage;
        std::wstring payload;
    };
    // 10240 characters plus the zero is one byte more than the buffer accepts. 5120 double-byte
    // characters come to the same 10241 bytes.
    const RefusedCase cases[] = {
        {"one byte too many", 1252, std::wstring(10240, L'a')},
        {"double bytes", 936, std::wstring(5120, L'\x4E2D')},
        {"far too long", 1252, std::wstring(40000, L'a')},
        {"1252: a character it lacks", 1252, L"open?name=\x4E2D"},
        {"1252: a full-width quote it would write as '\"'", 1252, L"open?a=\xFF02 b"},
        {"1252: a full-width backslash and slash", 1252, L"\xFF3C\xFF0F"},
        {"1252: a letter it would write without its macron", 1252, L"\x0100"},
        {"1252: a lone surrogate", 1252, L"a\xD800"},
        {"936: Thai", 936, L"\x0E01"},
        {"936: a broken bar it would write as '|'", 936, L"a\x00A6"},
        {"936: an emoji", 936, L"\xD83D\xDE00"},
        {"UTF-8: a lone surrogate", CP_UTF8, L"a\xDC00"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        winmodel::Reset();
        winmodel::SetAnsiCodePage(c.codePage);
        winmodel::ServePipe(kPipe);
        EXPECT_EQ(SendLinkToRunningInstance(c.payload), 1);
        // Refused payloads are rejected before the pipe is opened, so the conversion check runs
        // first.
        EXPECT_TRUE(winmodel::PipeOpens(kPipe).empty());  // the running copy sees no connection
        EXPECT_TRUE(winmodel::PipeMessages(kPipe).empty());
        EXPECT_EQ(winmodel::OpenHandles(), 0);
    }
}

TEST_F(LinkHandOff, NoFailingCallIsReportedAsADelivery)
{
    const std::string whole = std::string("open?id=7\"") + '\0';
    // The sweep makes the n-th model call fail for n = 1, 2, … until a run no longer reaches call
    // n.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        winmodel::Reset();
        winmodel::ServePipe(kPipe);
        winmodel::FailNthCall(n);
        const int result = SendLinkToRunningInstance(L"open?id=7\"");
        const std::vector<std::string> messages = winmodel::PipeMessages(kPipe);
        // Success may only be reported when the complete message, terminator included, was
        // received.
        if (result == 0) {
            EXPECT_EQ(messages, std::vector<std::string>{whole});
        }
        // A failure part-way through never leaves more than one message behind, even a partial
        // one.
        EXPECT_LE(messages.size(), 1u);
        // If no fault was hit, the run made fewer than n calls and was fault-free. It must then
        // succeed, and this ends the sweep.
        if (winmodel::FaultsHit() == 0) {
            EXPECT_EQ(result, 0);
            break;
        }
    }
}

}  // namespace
