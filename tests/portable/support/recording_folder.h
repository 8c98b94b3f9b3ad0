// The fixture of the platform's conformance tests: a folder of the test process's own, in which
// every name a test reaches through Path() is recorded. TearDown removes each recorded name, the
// deepest first, then the folder; a test that makes a name some other way leaves the folder
// behind, and that fails the test instead of leaking into the next run.
//
//   using PlatformConformance = testfiles::RecordingFolder;   // C:\fw-PlatformConformance-<pid>
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"
#include "winapi/winapi.h"

namespace testfiles {

class RecordingFolder : public testing::Test {
protected:
    // folder: a full path that is the test process's own; by default one named after the suite.
    RecordingFolder() = default;
    explicit RecordingFolder(std::wstring folder) : folder_(std::move(folder)) {}

    void SetUp() override
    {
        if (folder_.empty()) {
            const std::string suite = testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
            folder_ = ProcessFolderName((L"fw-" + std::wstring(suite.begin(), suite.end())).c_str());
        }
        CreateDirectoryW(folder_.c_str(), nullptr);
    }

    void TearDown() override
    {
        // More separators first: a folder's files and folders go before the folder itself.
        std::vector<std::wstring> names(made_.begin(), made_.end());
        std::stable_sort(names.begin(), names.end(),
                         [](const std::wstring& a, const std::wstring& b) { return Depth(a) > Depth(b); });
        for (const std::wstring& name : names) {
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileW(name.c_str())) RemoveDirectoryW(name.c_str());
        }
        made_.clear();
        EXPECT_TRUE(RemoveDirectoryW(folder_.c_str()))
            << "the test left names in its folder that it did not make through Path()";
    }

    // relative in the folder, recorded for TearDown. Recording a name that is never made costs
    // nothing: removing it fails quietly.
    std::wstring Path(const std::wstring& relative) const
    {
        std::wstring path = folder_ + L"\\" + relative;
        made_.insert(path);
        return path;
    }

    const std::wstring& Folder() const { return folder_; }

private:
    static std::size_t Depth(const std::wstring& path)
    {
        return static_cast<std::size_t>(std::count_if(path.begin(), path.end(),
                                                       [](wchar_t unit) { return unit == L'\\' || unit == L'/'; }));
    }

    std::wstring folder_;
    mutable std::set<std::wstring> made_;
};

}  // namespace testfiles
