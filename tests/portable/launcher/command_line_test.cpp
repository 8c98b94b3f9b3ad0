// How a command line becomes forced mode, a link payload and the parameters of kivo.exe.
#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace {

// One row of the table: the raw text given to ParseCommandLine and the forced mode, link flag and
// parameters expected back; when hasLink is set, parameters is also the expected link payload.
struct CommandCase {
    const char* name;
    const wchar_t* commandLine;
    bool forced;
    bool hasLink;
    const wchar_t* parameters;
};

const CommandCase kCases[] = {
    {"empty", L"", /*forced=*/false, /*hasLink=*/false, L""},
    {"plain text", L"-open file.txt", /*forced=*/false, /*hasLink=*/false, L"-open file.txt"},
    {"forced without link", L"forcerun:-x 1", /*forced=*/true, /*hasLink=*/false, L"-x 1"},
    {"quoted link as the shell passes it", L"\"tessaluvian://open?id=7\"",
     /*forced=*/false, /*hasLink=*/true, L"open?id=7\""},
    {"forced link", L"forcerun:tessaluvian://a/b", /*forced=*/true, /*hasLink=*/true, L"a/b"},
    {"text, link, more text", L"x tessaluvian://one two", /*forced=*/false, /*hasLink=*/true, L"one two"},
    {"two links keep the second", L"tessaluvian://a tessaluvian://b",
     /*forced=*/false, /*hasLink=*/true, L"a tessaluvian://b"},
    {"prefix after another argument", L"a forcerun:b", /*forced=*/false, /*hasLink=*/false, L"a forcerun:b"},
    {"quoted prefix", L"\"forcerun:\"", /*forced=*/false, /*hasLink=*/false, L"\"forcerun:\""},
    {"prefix in capitals", L"FORCERUN:x", /*forced=*/false, /*hasLink=*/false, L"FORCERUN:x"},
    {"scheme in capitals", L"TESSALUVIAN://x", /*forced=*/false, /*hasLink=*/false, L"TESSALUVIAN://x"},
    {"empty payload", L"tessaluvian://", /*forced=*/false, /*hasLink=*/true, L""},
    {"prefix only", L"forcerun:", /*forced=*/true, /*hasLink=*/false, L""},
};

TEST(ParseCommandLine, GivesForcedModeLinkAndParameters)
{
    for (const CommandCase& c : kCases) {
        // Names the failing row in each message, since every row runs inside this one test.
        SCOPED_TRACE(c.name);
        launcher::LaunchRequest request = launcher::ParseCommandLine(c.commandLine);
        EXPECT_EQ(request.forcedMode, c.forced);
        EXPECT_EQ(request.hasLink, c.hasLink);
        EXPECT_EQ(request.parameters, c.parameters);
        // With a link, the payload and the parameters are the same text.
        if (c.hasLink) {
            EXPECT_EQ(request.linkPayload, c.parameters);
        }
    }
}

TEST(ParseCommandLine, NullCommandLineIsEmpty)
{
    // A null pointer is read like an empty line; only forced mode and parameters are checked.
    launcher::LaunchRequest request = launcher::ParseCommandLine(nullptr);
    EXPECT_FALSE(request.forcedMode);
    EXPECT_TRUE(request.parameters.empty());
}

TEST(ParseCommandLine, VeryLongCommandLineIsKeptWhole)
{
    // The scheme comes after 100000 characters of text, and only the text after it becomes the
    // parameters.
    std::wstring line(100000, L'x');
    line += L" tessaluvian://end";
    EXPECT_EQ(launcher::ParseCommandLine(line.c_str()).parameters, L"end");
}

}  // namespace
