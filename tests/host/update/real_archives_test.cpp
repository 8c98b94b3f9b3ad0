// Archives made by tools that no one here wrote (Info-ZIP zip with and without -X and with -P,
// Python's zipfile stored, deflated and streamed, bsdtar, 7z) extract byte for byte, with the
// attributes and times their own bytes call for.
#include <gtest/gtest.h>

#include <string>

#include "../support/model_fixture.h"
#include "tests/support/tool_archives.h"
#include "tests/support/zip_builder.h"
#include "update/zip_extractor.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

using namespace update;
using ziptest::Ticks;
using ziptest::ToolEntry;

namespace {

const wchar_t kBase[] = L"C:\\install";
constexpr long kBias = -480;  // UTC+8: local DOS times are 8 hours ahead of UTC

// The expected time in FILETIME ticks, with which being 0 for write, 1 for access and 2 for
// creation. A Unix time the tool recorded wins; "-" means none, and then the entry's local DOS
// time is turned into UTC with kBias.
long long ExpectedTicks(const ToolEntry& e, int which)
{
    if (e.unixTimes[which] != "-") return ziptest::UnixTicks(std::stoll(e.unixTimes[which]));
    return ziptest::LocalToUtcTicks(e.dos[0], e.dos[1], e.dos[2], e.dos[3], e.dos[4], e.dos[5], kBias);
}

class RealArchives : public ModelTest {};

TEST_F(RealArchives, ExtractByteForByteWithAttributesAndTimes)
{
    const auto archives = ziptest::LoadToolArchives();
    // One list of entries comes back per tool archive. A size other than eight means the fixtures
    // are absent or incomplete.
    ASSERT_EQ(archives.size(), 8u) << "the fixture script did not run";
    for (const auto& [archive, entries] : archives) {
        SCOPED_TRACE(archive);
        winmodel::Reset();
        // Reset clears the model, so the bias is set again for each archive before anything is
        // extracted; DOS times then convert with the same bias that ExpectedTicks assumes.
        winmodel::SetTimeZoneBiasMinutes(kBias);
        winmodel::MakeCurrentDirectory(kBase);
        const std::string bytes = ziptest::ReadFixture(archive);
        ASSERT_FALSE(bytes.empty());
        winmodel::MakeFile(std::wstring(kBase) + L"\\update.zip", bytes);

        std::optional<ZipHandle> handle = OpenZipHandle();
        ASSERT_TRUE(handle);
        ZipExtractor& extractor = *handle->extractor;
        // A password other than "-" on the first entry marks an encrypted archive. It is set
        // before any query or extraction so that every entry can be decrypted.
        if (entries.front().password != "-") extractor.SetPassword(entries.front().password.c_str());
        EntryRecord count;
        // Index -1 asks about the archive as a whole, and the record's index field then holds the
        // entry count.
        ASSERT_EQ(extractor.QueryEntry(-1, count), ZipOk);
        ASSERT_EQ(count.index, static_cast<int32_t>(entries.size()));

        for (const ToolEntry& e : entries) {
            SCOPED_TRACE(e.name);
            EntryRecord record;
            ASSERT_EQ(extractor.QueryEntry(e.index, record), ZipOk);
            EXPECT_EQ(record.name, ziptest::Wide(e.name));
            EXPECT_EQ(record.attributes, e.attributes);
            EXPECT_EQ(Ticks(record.lastWriteTime), ExpectedTicks(e, 0));
            EXPECT_EQ(Ticks(record.lastAccessTime), ExpectedTicks(e, 1));
            EXPECT_EQ(Ticks(record.creationTime), ExpectedTicks(e, 2));
            ASSERT_EQ(extractor.ExtractEntry(e.index, record.name), ZipOk);

            const std::wstring path = std::wstring(kBase) + L"\\" + record.name;
            // A source of "-" marks a folder entry. Only its directory attribute is checked: there
            // are no bytes or times to compare.
            if (e.source == "-") {
                EXPECT_EQ(winmodel::Attributes(path), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
                continue;
            }
            std::string written;
            ASSERT_TRUE(winmodel::ReadWholeFile(path, &written));
            EXPECT_TRUE(written == ziptest::ReadFixture("tree/" + e.source));
            // The file keeps the entry's attributes, with FILE_ATTRIBUTE_ARCHIVE added.
            EXPECT_EQ(winmodel::Attributes(path), e.attributes | FILE_ATTRIBUTE_ARCHIVE);
            winapi::ScopedFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            FILETIME creation, access, write;
            // The times are checked both as QueryEntry reported them and as they were set on the
            // written file, so the two cannot drift apart.
            ASSERT_TRUE(GetFileTime(file.Get(), &creation, &access, &write));
            EXPECT_EQ(Ticks(write), ExpectedTicks(e, 0));
            EXPECT_EQ(Ticks(access), ExpectedTicks(e, 1));
            EXPECT_EQ(Ticks(creation), ExpectedTicks(e, 2));
        }
        EXPECT_EQ(extractor.Close(), ZipOk);
        // After Close, no file handle may stay open, neither the archive's nor any extracted
        // file's.
        EXPECT_EQ(winmodel::OpenFileHandles(), 0);
    }
}

}  // namespace
