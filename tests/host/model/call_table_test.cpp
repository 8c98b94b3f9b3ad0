// The model's calls are one table. A name that is not in it is a fault of the test that gives it,
// wherever it is given: planning a fault, counting calls or reading the call record.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "../support/model_fixture.h"
#include "winapi/winapi.h"

namespace {

using CallTable = ModelTest;
using CallTableDeathTest = ModelTest;

TEST_F(CallTable, AMisspeltNameFailsTheTestThatGivesIt)
{
    EXPECT_NONFATAL_FAILURE(winmodel::FailCall("CreateFilew"), "\"CreateFilew\", which is not a modelled call");
    EXPECT_NONFATAL_FAILURE((void)winmodel::CallsNamed("GetFileAttributes"), "CallsNamed names \"GetFileAttributes\"");
    const auto& log = winmodel::CallLog();
    HANDLE file = CreateFileW(L"C:\\plain.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "a fault planned for a name that is no call";
    EXPECT_TRUE(CloseHandle(file));
    ASSERT_EQ(log.back(), "CloseHandle");
    EXPECT_NONFATAL_FAILURE((void)(log.back() == "CloseHandel"), "\"CloseHandel\"");
    EXPECT_NONFATAL_FAILURE((void)(log.front() != "createfilew"), "\"createfilew\"");
}

// Outside the host tests' fixture (the fuzz targets, the benchmark) nobody would hear of a
// refusal: the model names it and ends the program.
TEST_F(CallTableDeathTest, WithoutAHandlerARefusedNameEndsTheProgram)
{
    EXPECT_DEATH(
        {
            winmodel::ReportRefusalsTo(nullptr);
            winmodel::FailCall("CreateFilew");
        },
        "FailCall names \"CreateFilew\"");
}

}  // namespace
