// The zip extractor on the model: names and their guard, records, attributes and times, and the
// extraction that replaces a file only with a complete one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/model_fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_name_cases.h"
#include "update/zip_extractor.h"
#include "winapi/winapi.h"

using namespace update;
using ziptest::Archive;
using ziptest::Entry;
using ziptest::FileEntry;
using ziptest::FolderEntry;
using ziptest::LocalToUtcTicks;
using ziptest::Ticks;
using ziptest::UnixTicks;
using ziptest::kNameCases;
using ziptest::NameCase;

namespace {

// The extractor takes its base folder from the current directory (OpensOnceWithABaseFolder shows
// Open failing when GetCurrentDirectoryW does), so SetUp makes this folder current and every
// archive, target and Content path is placed under it.
const wchar_t kBase[] = L"C:\\install";

// Each test starts from a fresh model world with kBase as the current directory; handle_ owns at
// most one open extractor at a time, and Open, Fresh and TearDown all close it before going on.
class Extractor : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        winmodel::MakeCurrentDirectory(kBase);
    }
    void TearDown() override
    {
        // The extractor is closed first, so its Close runs while the model world it opened files
        // in is still set up.
        CloseExtractor();
        ModelTest::TearDown();
    }

    void CloseExtractor()
    {
        // handle_ is empty when no archive was opened or OpenZipHandle failed; then there is
        // nothing to close.
        if (handle_) handle_->extractor->Close();
        handle_.reset();
    }

    // A new world for the next case of a table.
    void Fresh()
    {
        // Closing before SetUp keeps an extractor from one table case from outliving the world it
        // was opened in.
        CloseExtractor();
        SetUp();
    }

    // Replaces any earlier extractor, writes the built archive as update.zip in the base folder
    // and opens it; returns nullptr when OpenZipHandle gives nothing, so callers ASSERT_NE before
    // use.
    ZipExtractor* Open(const Archive& archive)
    {
        CloseExtractor();
        winmodel::MakeFile(std::wstring(kBase) + L"\\update.zip", ziptest::Build(archive));
        handle_ = OpenZipHandle();
        return handle_ ? handle_->extractor.get() : nullptr;
    }

    static std::string Content(const std::wstring& relative)
    {
        // A file that cannot be read comes back as the text "<missing>", so absence is checked
        // with the same EXPECT_EQ as content; relative paths use backslashes.
        std::string bytes;
        if (!winmodel::ReadWholeFile(std::wstring(kBase) + L"\\" + relative, &bytes)) return "<missing>";
        return bytes;
    }

    // Every file and folder in the sandbox, as host paths relative to the sandbox.
    static std::vector<std::string> SandboxTree()
    {
        std::vector<std::string> paths;
        const std::filesystem::path root = winmodel::SandboxRoot();
        // Sandbox paths use '/' and put the drive as a folder, so C:\install\a.txt shows up as
        // C/install/a.txt; sorting makes two snapshots comparable.
        for (const auto& item : std::filesystem::recursive_directory_iterator(root))
            paths.push_back(std::filesystem::relative(item.path(), root).generic_string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Names in the base folder that look like the extractor's files written beside their targets.
    static std::vector<std::string> Leftovers()
    {
        // Scans the whole sandbox tree, not only kBase, so a written file left in any folder with
        // "~fw" in its name counts.
        std::vector<std::string> found;
        for (const std::string& path : SandboxTree())
            if (path.find("~fw") != std::string::npos) found.push_back(path);
        return found;
    }

    // Empty until Open succeeds and again after CloseExtractor.
    std::optional<ZipHandle> handle_;
};

// ---- names --------------------------------------------------------------------------------------

// Whatever the names, extraction writes nothing outside the base folder.
TEST_F(Extractor, NoNameWritesOutsideTheBaseFolder)
{
    // Targets planted outside the base folder: a name that escaped would either create something
    // new or overwrite "root".
    winmodel::MakeFolder(L"C:\\outside");
    winmodel::MakeFile(L"C:\\etc\\passwd", "root");
    // Snapshot taken before extraction; only paths missing from it are checked below.
    const std::vector<std::string> before = SandboxTree();

    Archive archive;
    // Every stored name from the shared table becomes a file entry, and the folder entries add
    // traversal and absolute forms as folder names.
    for (const NameCase& c : kNameCases) archive.entries.push_back(FileEntry(c.stored, "payload"));
    for (const char* folder : {"../escape/", "a/../../up/", "C:\\outside\\", "/../../outside2/"})
        archive.entries.push_back(FolderEntry(folder));
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    EntryRecord count;
    // Index -1 asks for the entry count, which comes back in record.index.
    ASSERT_EQ(extractor->QueryEntry(-1, count), ZipOk);
    for (int32_t i = 0; i < count.index; ++i) {
        EntryRecord record;
        // Results are ignored on purpose: refusals are expected, and only the resulting tree is
        // judged.
        if (extractor->QueryEntry(i, record) == ZipOk) (void)extractor->ExtractEntry(i, record.name);
    }

    std::string passwd;
    ASSERT_TRUE(winmodel::ReadWholeFile(L"C:\\etc\\passwd", &passwd));
    EXPECT_EQ(passwd, "root");
    for (const std::string& path : SandboxTree()) {
        const bool wasThere = std::find(before.begin(), before.end(), path) != before.end();
        if (!wasThere) {
            // rfind with start 0 is a prefix test: any new path must lie under the sandbox form of
            // C:\install.
            EXPECT_EQ(path.rfind("C/install/", 0), 0u) << path;
        }
    }
    // Names the guard accepts still extract, to folders inside the base.
    EXPECT_EQ(Content(L"b\\c.txt"), "payload");
    EXPECT_EQ(Content(L"Apps\\a.dll"), "payload");
    EXPECT_TRUE(Leftovers().empty());
}

// ---- records ------------------------------------------------------------------------------------

TEST_F(Extractor, AnswersCountCachedAndEarlierQueries)
{
    Archive archive;
    archive.entries = {FileEntry("one.txt", "1"), FileEntry("two.txt", "22"), FileEntry("three.txt", "333")};
    // Method 8 is deflate, so entry two's compressed size is that of a raw deflate stream rather
    // than its two bytes.
    archive.entries[1].method = 8;
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);

    EntryRecord record;
    // For the count query every field except index is zero: no name, attributes, times or sizes.
    ASSERT_EQ(extractor->QueryEntry(-1, record), ZipOk);
    EXPECT_EQ(record.index, 3);
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(record.attributes, 0u);
    EXPECT_EQ(Ticks(record.lastWriteTime) + Ticks(record.creationTime) + Ticks(record.lastAccessTime), 0);
    EXPECT_EQ(record.compressedSize + record.uncompressedSize, 0u);

    ASSERT_EQ(extractor->QueryEntry(2, record), ZipOk);
    EXPECT_STREQ(record.name, L"three.txt");
    EXPECT_EQ(record.index, 2);
    EXPECT_EQ(record.uncompressedSize, 3u);
    // CallCount counts platform calls; asking again for the index just read must not add any.
    const long calls = winmodel::CallCount();
    EntryRecord again;
    ASSERT_EQ(extractor->QueryEntry(2, again), ZipOk);
    EXPECT_EQ(winmodel::CallCount(), calls);  // from the cache, without reading
    EXPECT_STREQ(again.name, L"three.txt");

    // Asking for an index before the current one restarts the walk from the first entry.
    ASSERT_EQ(extractor->QueryEntry(0, record), ZipOk);  // rewinds
    EXPECT_STREQ(record.name, L"one.txt");
    ASSERT_EQ(extractor->QueryEntry(1, record), ZipOk);
    EXPECT_STREQ(record.name, L"two.txt");
    EXPECT_EQ(record.compressedSize, static_cast<uint32_t>(ziptest::RawDeflate("22").size()));

    // A failed query leaves the record as it was, shown by index staying 99; valid indices are -1
    // through count-1 for QueryEntry and 0 through count-1 for ExtractEntry.
    record.index = 99;
    EXPECT_EQ(extractor->QueryEntry(-2, record), ZipBadIndex);
    EXPECT_EQ(extractor->QueryEntry(3, record), ZipBadIndex);
    EXPECT_EQ(record.index, 99);
    EXPECT_EQ(extractor->ExtractEntry(-1, L"x"), ZipBadIndex);
    EXPECT_EQ(extractor->ExtractEntry(3, L"x"), ZipBadIndex);
}

TEST_F(Extractor, RecordsThatCannotBeHadAreNeitherBuiltNorWritten)
{
    Archive archive;
    archive.entries = {FileEntry("a.txt", "a"), FileEntry("b.txt", "b"), FileEntry("c.txt", "c"), FileEntry("d.txt", "d")};
    archive.entries[1].localMethod = 8;  // local header differs from the central record
    // The local extra field of c.txt claims more bytes than the file has left.
    std::string bytes = ziptest::Build(archive);
    // A zip local header is 30 bytes and the name follows it, so this is the start of c.txt's
    // header, and its bytes 28 and 29 are the extra field length, here set to 0xFFFF.
    const size_t thirdLocal = bytes.find("c.txt") - 30;
    bytes[thirdLocal + 28] = static_cast<char>(0xFF);
    bytes[thirdLocal + 29] = static_cast<char>(0xFF);
    // Spoil the central record of d.txt.
    const size_t fourthCentral = bytes.rfind(std::string("PK\x01\x02", 4));
    bytes[fourthCentral + 2] = 'X';
    // The spoiled bytes are written directly because the Open helper would build a fresh archive.
    winmodel::MakeFile(L"C:\\install\\update.zip", bytes);
    handle_ = OpenZipHandle();
    ASSERT_TRUE(handle_);
    ZipExtractor* extractor = handle_->extractor.get();

    EntryRecord record;
    EXPECT_EQ(extractor->QueryEntry(1, record), ZipHeaderMismatch);
    EXPECT_EQ(extractor->ExtractEntry(1, L"b.txt"), ZipHeaderMismatch);
    EXPECT_EQ(extractor->QueryEntry(2, record), ZipExtraUnreadable);
    EXPECT_EQ(extractor->ExtractEntry(2, L"c.txt"), ZipExtraUnreadable);
    EXPECT_EQ(extractor->QueryEntry(3, record), ZipRecordUnreadable);
    EXPECT_EQ(extractor->ExtractEntry(3, L"d.txt"), ZipRecordUnreadable);
    EXPECT_EQ(Content(L"b.txt"), "<missing>");
    EXPECT_EQ(Content(L"c.txt"), "<missing>");
    EXPECT_EQ(Content(L"d.txt"), "<missing>");
    // The walk starts again from the front for an earlier entry.
    ASSERT_EQ(extractor->QueryEntry(0, record), ZipOk);
    EXPECT_EQ(extractor->ExtractEntry(0, record.name), ZipOk);
    EXPECT_EQ(Content(L"a.txt"), "a");
}

// ---- attributes ---------------------------------------------------------------------------------

struct AttributeCase {
    const char* name;
    uint16_t versionMadeBy;
    uint32_t external;
    DWORD attributes;
};

// The high byte of versionMadeBy names the host system. For DOS-like hosts the low byte of the
// external attributes is taken as DOS bits; for Unix-like hosts the high 16 bits are a mode. In
// the rows here a mode without owner write gives read-only (0100444 gives 0x21), a directory mode
// gives 0x10 plus the archive bit (040755 gives 0x30), and Amiga's 0x20 has no mode at all, so it
// comes out 0x21.
const AttributeCase kAttributeCases[] = {
    {"FAT archive", 0x0014, 0x20, 0x20},
    {"FAT read-only archive", 0x0014, 0x21, 0x21},
    {"FAT hidden system", 0x0014, 0x06, 0x06},
    {"FAT nothing", 0x0014, 0x00, 0x00},
    {"FAT directory", 0x0014, 0x10, 0x10},
    {"Macintosh", 0x0714, 0x23, 0x23},
    {"NTFS", 0x0B14, 0x27, 0x27},
    {"VFAT", 0x0E14, 0x02, 0x02},
    {"Unix file rw-r--r--", 0x031E, 0100644u << 16, 0x20},
    {"Unix file r--r--r--", 0x031E, 0100444u << 16, 0x21},
    {"Unix directory rwxr-xr-x", 0x031E, (040755u << 16) | 0x10, 0x30},
    {"Unix directory r-x", 0x031E, 040555u << 16, 0x31},
    {"Unix ignores the DOS bits", 0x031E, (0100644u << 16) | 0x07, 0x20},
    // HPFS and NTFS as the zip format numbers them keep their DOS bits: read as a Unix mode,
    // every such file came out read-only.
    {"HPFS (OS/2)", 0x0614, 0x20, 0x20},
    {"HPFS read-only", 0x0614, 0x01, 0x01},
    {"Windows NTFS", 0x0A3F, 0x20, 0x20},
    {"Windows NTFS hidden directory", 0x0A3F, 0x12, 0x12},
    {"Amiga counts as Unix", 0x0114, 0x20, 0x21},
};

TEST_F(Extractor, MapsAttributesByHostSystem)
{
    Archive archive;
    for (const AttributeCase& c : kAttributeCases) {
        Entry e = FileEntry(std::string("f-") + std::to_string(archive.entries.size()));
        e.versionMadeBy = c.versionMadeBy;
        e.externalAttributes = c.external;
        archive.entries.push_back(e);
    }
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    for (size_t i = 0; i < std::size(kAttributeCases); ++i) {
        SCOPED_TRACE(kAttributeCases[i].name);
        EntryRecord record;
        ASSERT_EQ(extractor->QueryEntry(static_cast<int32_t>(i), record), ZipOk);
        EXPECT_EQ(record.attributes, kAttributeCases[i].attributes);
        ASSERT_EQ(extractor->ExtractEntry(static_cast<int32_t>(i), record.name), ZipOk);
        const std::wstring path = std::wstring(kBase) + L"\\" + record.name;
        if (record.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders carry only FILE_ATTRIBUTE_DIRECTORY: the "Unix directory r-x" row, recorded
            // as 0x31, is made as a plain folder without the read-only bit.
            EXPECT_EQ(winmodel::Attributes(path), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        } else {
            // Written files carry the entry's bits and, as every new file, the archive bit.
            EXPECT_EQ(winmodel::Attributes(path), record.attributes | FILE_ATTRIBUTE_ARCHIVE);
            EXPECT_EQ(Content(record.name), "x");
        }
    }
}

// ---- times --------------------------------------------------------------------------------------

TEST_F(Extractor, TimesComeFromTheDosTimeAndTheLocalExtendedTimestamp)
{
    const long bias = -480;  // UTC+8
    winmodel::SetTimeZoneBiasMinutes(bias);
    // The entries' DOS time, local 2021-03-04 10:20:30 at UTC+8, as UTC ticks; it is the fallback
    // for any time the extended timestamp does not give.
    const long long dos = LocalToUtcTicks(2021, 3, 4, 10, 20, 30, bias);
    // Unix seconds used as modification, access and creation times.
    const int32_t m = 1600000000, a = 1600000100, c = 1600000200;

    struct TimeCase {
        const char* name;
        std::string localExtra, centralExtra;
        long long write, access, creation;
    };
    // An unrelated 300-byte block ahead of the timestamp shows the walk skips blocks of other IDs.
    const std::string pad300 = ziptest::ExtraBlock(0x9999, std::string(300, 'p'));
    std::string cut = ziptest::ExtendedTimestamp(7, {m, a, c});
    // Flags 7 announce three values but the last six bytes are dropped: all of the creation time
    // and two bytes of the access time, so only the modification time is whole.
    cut.resize(cut.size() - 6);  // the access time is cut, the creation time gone
    const TimeCase cases[] = {
        {"DOS time only", "", "", dos, dos, dos},
        {"all three", ziptest::ExtendedTimestamp(7, {m, a, c}), "", UnixTicks(m), UnixTicks(a), UnixTicks(c)},
        {"flags 1: modification only", ziptest::ExtendedTimestamp(1, {m}), "", UnixTicks(m), dos, dos},
        {"flags 2: access only", ziptest::ExtendedTimestamp(2, {a}), "", dos, UnixTicks(a), dos},
        {"behind a 300-byte block", pad300 + ziptest::ExtendedTimestamp(3, {m, a}), "", UnixTicks(m), UnixTicks(a), dos},
        {"central extra field only: not used", "", ziptest::ExtendedTimestamp(1, {m}), dos, dos, dos},
        {"the first block ends the walk", ziptest::ExtendedTimestamp(1, {m}) + ziptest::ExtendedTimestamp(3, {a, c}), "",
         UnixTicks(m), dos, dos},
        {"values announced beyond the field", cut, "", UnixTicks(m), dos, dos},
        {"a negative Unix time", ziptest::ExtendedTimestamp(1, {-86400}), "", UnixTicks(-86400), dos, dos},
        {"a block header only", std::string("UT\x00\x00", 4), "", dos, dos, dos},
        {"a block size that runs past the field", ziptest::ExtraBlock(0x0001, "abc").substr(0, 4) + "\xFF", "", dos, dos, dos},
    };
    Archive archive;
    for (const TimeCase& t : cases) {
        Entry e = FileEntry("t" + std::to_string(archive.entries.size()));
        e.localExtra = t.localExtra;
        e.centralExtra = t.centralExtra;
        archive.entries.push_back(e);
    }
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EntryRecord record;
        ASSERT_EQ(extractor->QueryEntry(static_cast<int32_t>(i), record), ZipOk);
        EXPECT_EQ(Ticks(record.lastWriteTime), cases[i].write);
        EXPECT_EQ(Ticks(record.lastAccessTime), cases[i].access);
        EXPECT_EQ(Ticks(record.creationTime), cases[i].creation);
        ASSERT_EQ(extractor->ExtractEntry(static_cast<int32_t>(i), record.name), ZipOk);
        // The times are read back through the platform file API to show extraction sets on the
        // file the same three times the record reports.
        winapi::ScopedFile file(CreateFileW((std::wstring(kBase) + L"\\" + record.name).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME creation, access, write;
        ASSERT_TRUE(GetFileTime(file.Get(), &creation, &access, &write));
        EXPECT_EQ(Ticks(write), cases[i].write);
        EXPECT_EQ(Ticks(access), cases[i].access);
        EXPECT_EQ(Ticks(creation), cases[i].creation);
    }
}

// A DOS date packs years since 1980 in bits 9 to 15, month in 5 to 8 and day in 0 to 4; a DOS time
// packs hour in 11 to 15, minute in 5 to 10 and seconds halved in 0 to 4. So the first row's 15 is
// 30 seconds, and 29 in the third row is 58.
TEST_F(Extractor, DosTimesConvertInTwoSecondStepsAndInvalidDatesGiveTheExtractionTime)
{
    struct DosCase {
        uint16_t date, time;
        int year, month, day, hour, minute, second;  // 0 year: not a date
    };
    const DosCase cases[] = {
        {static_cast<uint16_t>((41 << 9) | (3 << 5) | 4), static_cast<uint16_t>((10 << 11) | (20 << 5) | 15), 2021, 3, 4, 10, 20, 30},
        {static_cast<uint16_t>((0 << 9) | (1 << 5) | 1), 0, 1980, 1, 1, 0, 0, 0},
        {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<uint16_t>((23 << 11) | (59 << 5) | 29), 2107, 12, 31, 23, 59, 58},
        {static_cast<uint16_t>((40 << 9) | (2 << 5) | 29), 0, 2020, 2, 29, 0, 0, 0},
        {static_cast<uint16_t>((41 << 9) | (0 << 5) | 4), 0, 0, 0, 0, 0, 0, 0},    // month 0
        {static_cast<uint16_t>((41 << 9) | (13 << 5) | 4), 0, 0, 0, 0, 0, 0, 0},   // month 13
        {static_cast<uint16_t>((41 << 9) | (2 << 5) | 29), 0, 0, 0, 0, 0, 0, 0},   // 2021-02-29
        {static_cast<uint16_t>((41 << 9) | (3 << 5) | 0), 0, 0, 0, 0, 0, 0, 0},    // day 0
        {static_cast<uint16_t>((41 << 9) | (3 << 5) | 4), static_cast<uint16_t>((24 << 11)), 0, 0, 0, 0, 0, 0},
        {static_cast<uint16_t>((41 << 9) | (3 << 5) | 4), static_cast<uint16_t>((60 << 5)), 0, 0, 0, 0, 0, 0},
        {static_cast<uint16_t>((41 << 9) | (3 << 5) | 4), static_cast<uint16_t>(30), 0, 0, 0, 0, 0, 0},  // second 60
    };
    Archive archive;
    for (const DosCase& c : cases) {
        SCOPED_TRACE(c.date);
        // DosTimeToFileTime gives the local time with no zone shift, as the bias 0 comparison
        // shows, and zero ticks for any invalid date or time.
        const FILETIME local = DosTimeToFileTime(c.date, c.time);
        if (c.year == 0) {
            EXPECT_EQ(Ticks(local), 0);
        } else {
            EXPECT_EQ(Ticks(local), LocalToUtcTicks(c.year, c.month, c.day, c.hour, c.minute, c.second, 0));
        }
        Entry e = FileEntry("d" + std::to_string(archive.entries.size()));
        e.dosDateTime = (static_cast<uint32_t>(c.date) << 16) | c.time;
        archive.entries.push_back(e);
    }
    // With a bias of 60 the records' UTC times are one hour later than the local DOS time, as
    // LocalToUtcTicks with 60 computes.
    winmodel::SetTimeZoneBiasMinutes(60);
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    FILETIME now;
    // Taken before the queries: an invalid date must yield a time at or after this.
    GetSystemTimeAsFileTime(&now);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EntryRecord record;
        ASSERT_EQ(extractor->QueryEntry(static_cast<int32_t>(i), record), ZipOk);
        const DosCase& c = cases[i];
        if (c.year != 0) {
            EXPECT_EQ(Ticks(record.lastWriteTime), LocalToUtcTicks(c.year, c.month, c.day, c.hour, c.minute, c.second, 60));
        } else {
            EXPECT_GE(Ticks(record.lastWriteTime), Ticks(now));
            // The upper bound allows ten minutes: 600 seconds at 10,000,000 FILETIME ticks each.
            EXPECT_LE(Ticks(record.lastWriteTime), Ticks(now) + 600LL * 10000000LL);
        }
        // The creation time follows the write time in every row, the fallback included.
        EXPECT_EQ(Ticks(record.creationTime), Ticks(record.lastWriteTime));
    }
}

// ---- extraction ---------------------------------------------------------------------------------

TEST_F(Extractor, ReplacesHiddenTargetsButNotReadOnlyOrLockedOnes)
{
    struct TargetCase {
        const char* name;
        DWORD attributes;
        bool locked;
        ZipResult result;
    };
    const TargetCase cases[] = {
        {"plain", FILE_ATTRIBUTE_ARCHIVE, false, ZipOk},
        {"hidden", FILE_ATTRIBUTE_HIDDEN, false, ZipOk},
        {"system", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN, false, ZipOk},
        {"read-only", FILE_ATTRIBUTE_READONLY, false, ZipFileUnavailable},
        {"in use", FILE_ATTRIBUTE_ARCHIVE, true, ZipFileUnavailable},
    };
    Archive archive;
    archive.entries = {FileEntry("kivo.exe", "new program")};
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh world holding the old program with the case's attributes,
        // optionally kept open.
        Fresh();
        winmodel::MakeFile(L"C:\\install\\kivo.exe", "old program");
        winmodel::SetAttributes(L"C:\\install\\kivo.exe", c.attributes);
        if (c.locked) winmodel::HoldFileOpen(L"C:\\install\\kivo.exe");
        ZipExtractor* extractor = Open(archive);
        ASSERT_NE(extractor, nullptr);
        EXPECT_EQ(extractor->ExtractEntry(0, L"kivo.exe"), c.result);
        // A replaced file holds the new content with only the archive bit, so hidden and system
        // are dropped; a refused one keeps both its old content and its old attributes.
        EXPECT_EQ(Content(L"kivo.exe"), c.result == ZipOk ? "new program" : "old program");
        EXPECT_EQ(winmodel::Attributes(L"C:\\install\\kivo.exe"),
                  c.result == ZipOk ? static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE) : c.attributes);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(Extractor, WriteFailuresAndRefusedMovesCleanUp)
{
    // 100000 bytes is more than the 40000-byte write limit set below, so writing the new file
    // fails partway.
    const std::string data(100000, 'd');
    Archive archive;
    archive.entries = {FileEntry("f.bin", data)};

    winmodel::MakeFile(L"C:\\install\\f.bin", "old");
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    winmodel::SetWriteLimit(40000);
    EXPECT_EQ(extractor->ExtractEntry(0, L"f.bin"), ZipWriteFailed);
    EXPECT_EQ(Content(L"f.bin"), "old");
    EXPECT_TRUE(Leftovers().empty());
    // -1 lifts the limit for the rest of the test.
    winmodel::SetWriteLimit(-1);

    // Fails the next MoveFileExW, the step that puts the finished file in place: the old file
    // stays and the written one is removed.
    winmodel::FailCall("MoveFileExW", winmodel::CallsNamed("MoveFileExW") + 1);
    EXPECT_EQ(extractor->ExtractEntry(0, L"f.bin"), ZipFileUnavailable);
    EXPECT_EQ(Content(L"f.bin"), "old");
    EXPECT_TRUE(Leftovers().empty());

    // A name already taken beside the target: the next name is tried.
    winmodel::FailCall("CreateFileW", winmodel::CallsNamed("CreateFileW") + 1, ERROR_FILE_EXISTS);
    // The same extractor, after two failed extractions of entry 0, still extracts it in full.
    EXPECT_EQ(extractor->ExtractEntry(0, L"f.bin"), ZipOk);
    EXPECT_EQ(Content(L"f.bin"), data);
    // Any other failure to create it ends the entry.
    winmodel::FailCall("CreateFileW", winmodel::CallsNamed("CreateFileW") + 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(extractor->ExtractEntry(0, L"f.bin"), ZipFileUnavailable);
    EXPECT_TRUE(Leftovers().empty());
}

// Entries of one folder look for its folders once; a folder that went away between two entries is
// made again, as for any entry.
TEST_F(Extractor, FoldersOfARunOfEntriesAreLookedForOnceAndMadeAgainWhenGone)
{
    // The folders already exist, so the first extraction only has to find them.
    winmodel::MakeFolder(L"C:\\install\\sub\\deep");
    Archive archive;
    archive.entries = {FileEntry("sub/deep/a.txt", "a"), FileEntry("sub/deep/b.txt", "b"),
                       FileEntry("sub/deep/c.txt", "c")};
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    ASSERT_EQ(extractor->ExtractEntry(0, L"sub/deep/a.txt"), ZipOk);
    // Counted after the first entry, which looked for sub and sub\deep.
    const long looks = winmodel::CallsNamed("GetFileAttributesW");
    ASSERT_EQ(extractor->ExtractEntry(1, L"sub/deep/b.txt"), ZipOk);
    // Only the target's own look, for a read-only file in its place: the folder was there before.
    EXPECT_EQ(winmodel::CallsNamed("GetFileAttributesW"), looks + 1);

    // The folders vanish between entries two and three; the third extraction must make them again
    // instead of trusting what it found before.
    ASSERT_TRUE(DeleteFileW(L"C:\\install\\sub\\deep\\a.txt"));
    ASSERT_TRUE(DeleteFileW(L"C:\\install\\sub\\deep\\b.txt"));
    ASSERT_TRUE(RemoveDirectoryW(L"C:\\install\\sub\\deep"));
    ASSERT_TRUE(RemoveDirectoryW(L"C:\\install\\sub"));
    EXPECT_EQ(extractor->ExtractEntry(2, L"sub/deep/c.txt"), ZipOk);
    EXPECT_EQ(Content(L"sub\\deep\\c.txt"), "c");
    EXPECT_TRUE(Leftovers().empty());
}

// In a folder the extraction made, targets are not looked for: nothing was there. What the
// extraction itself puts there, a read-only file or a folder, is still refused as anywhere else.
TEST_F(Extractor, TargetsInFoldersItMadeAreLookedForOnlyOnceSomethingIsInTheWay)
{
    // A read-only file whose entry comes before another entry of the same name.
    Entry readOnly = FileEntry("new/ro.txt", "first");
    readOnly.versionMadeBy = 0x0014;  // MS-DOS: the external attributes are DOS attributes
    readOnly.externalAttributes = 0x21;
    Archive archive;
    // The later entries collide with earlier ones: a second ro.txt over the read-only one, and a
    // file new/x where a folder new/x was just made.
    archive.entries = {FileEntry("new/a.txt", "a"), FileEntry("new/b.txt", "b"), readOnly,
                       FileEntry("new/ro.txt", "second"), FolderEntry("new/x/"), FileEntry("new/x", "file")};
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    // Counted before anything is extracted, so the new folder's creation is inside the count.
    const long looks = winmodel::CallsNamed("GetFileAttributesW");
    ASSERT_EQ(extractor->ExtractEntry(0, L"new/a.txt"), ZipOk);
    ASSERT_EQ(extractor->ExtractEntry(1, L"new/b.txt"), ZipOk);
    // The base folder and the new folder, twice each (with and without its separator); no target.
    EXPECT_EQ(winmodel::CallsNamed("GetFileAttributesW"), looks + 3);
    // Writes ro.txt read-only; the next entry of that name must look for it even in a folder the
    // extraction made.
    ASSERT_EQ(extractor->ExtractEntry(2, L"new/ro.txt"), ZipOk);
    // Refused before anything is written.
    const long creates = winmodel::CallsNamed("CreateFileW");
    EXPECT_EQ(extractor->ExtractEntry(3, L"new/ro.txt"), ZipFileUnavailable);
    EXPECT_EQ(Content(L"new\\ro.txt"), "first");
    ASSERT_EQ(extractor->ExtractEntry(4, L"new/x/"), ZipOk);
    EXPECT_EQ(extractor->ExtractEntry(5, L"new/x"), ZipFileUnavailable);
    EXPECT_EQ(winmodel::CallsNamed("CreateFileW"), creates);
    EXPECT_TRUE(Leftovers().empty());
    // The same again in a folder made fresh, where nothing read-only came first.
    Archive other;
    // A fresh folder where the only thing in the way is the folder made just before the file.
    other.entries = {FolderEntry("fresh/x/"), FileEntry("fresh/x", "file")};
    extractor = Open(other);
    ASSERT_NE(extractor, nullptr);
    ASSERT_EQ(extractor->ExtractEntry(0, L"fresh/x/"), ZipOk);
    const long freshCreates = winmodel::CallsNamed("CreateFileW");
    EXPECT_EQ(extractor->ExtractEntry(1, L"fresh/x"), ZipFileUnavailable);
    EXPECT_EQ(winmodel::CallsNamed("CreateFileW"), freshCreates);
    EXPECT_TRUE(Leftovers().empty());
}

// Every platform call of an extraction made to fail in turn: either the new file is in place, or
// the old one is, untouched.
TEST_F(Extractor, EveryFailingCallLeavesTheOldOrTheNewFile)
{
    Archive archive;
    archive.entries = {FolderEntry("bin/"), FileEntry("bin/a.dll", std::string(40000, 'a')),
                       FileEntry("readme.txt", "read me")};
    archive.entries[1].method = 8;
    const std::string bytes = ziptest::Build(archive);
    // Opens a new handle, extracts every entry whose query succeeds, ignores all results and
    // closes; on a failed open it does nothing.
    auto run = [&]() {
        std::optional<ZipHandle> handle = OpenZipHandle();
        if (!handle) return;
        for (int32_t i = 0; i < 3; ++i) {
            EntryRecord record;
            if (handle->extractor->QueryEntry(i, record) == ZipOk) (void)handle->extractor->ExtractEntry(i, record.name);
        }
        handle->extractor->Close();
    };
    auto prepare = [&]() {
        // Reset gives every run the same starting world: the archive plus an old dll and an old
        // readme to replace.
        winmodel::Reset();
        winmodel::MakeCurrentDirectory(kBase);
        winmodel::MakeFile(L"C:\\install\\update.zip", bytes);
        winmodel::MakeFile(L"C:\\install\\bin\\a.dll", "old dll");
        winmodel::MakeFile(L"C:\\install\\readme.txt", "old readme");
    };
    prepare();
    run();
    ASSERT_EQ(Content(L"bin\\a.dll"), std::string(40000, 'a'));
    // The clean run's call count bounds the loop, so each of its platform calls is made to fail
    // once, one run per call.
    const long calls = winmodel::CallCount();
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        prepare();
        winmodel::FailNthCall(n);
        run();
        // The failed call's name from the log, or empty when the run stopped before making n
        // calls.
        const std::string failed =
            winmodel::CallLog().size() >= static_cast<size_t>(n) ? std::string(winmodel::CallLog()[n - 1]) : "";
        const std::string dll = Content(L"bin\\a.dll");
        const std::string readme = Content(L"readme.txt");
        // Each target is whole: old or new, never partly written.
        EXPECT_TRUE(dll == "old dll" || dll == std::string(40000, 'a')) << failed;
        EXPECT_TRUE(readme == "old readme" || readme == "read me") << failed;
        // Only a failed clean-up may leave the written file beside its target.
        if (failed != "DeleteFileW" && failed != "SetFileAttributesW" && failed != "CloseHandle") {
            EXPECT_TRUE(Leftovers().empty()) << failed;
        }
    }
}

TEST_F(Extractor, OpensOnceWithABaseFolder)
{
    Archive archive;
    archive.entries = {FileEntry("a.txt")};
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    EntryRecord first;
    ASSERT_EQ(extractor->QueryEntry(0, first), ZipOk);
    // A second Open on an open extractor is refused with ZipAlreadyOpen without disturbing the
    // archive.
    EXPECT_EQ(extractor->Open(), ZipAlreadyOpen);
    EXPECT_EQ(extractor->Close(), ZipOk);
    EntryRecord record;
    EXPECT_EQ(extractor->QueryEntry(0, record), ZipFileUnavailable);  // closed: no archive
    // Opened again on another archive, it forgets the record it cached from the first.
    Archive other;
    other.entries = {FileEntry("b.txt")};
    winmodel::MakeFile(L"C:\\install\\update.zip", ziptest::Build(other));
    // update.zip now holds a different archive; index 0 must come from it, not from the record
    // cached before Close.
    ASSERT_EQ(extractor->Open(), ZipOk);
    ASSERT_EQ(extractor->QueryEntry(0, record), ZipOk);
    EXPECT_STREQ(record.name, L"b.txt");
    extractor->Close();

    // A new, unopened extractor; failing its GetCurrentDirectoryW makes Open fail.
    ZipExtractor fresh;
    winmodel::FailCall("GetCurrentDirectoryW", winmodel::CallsNamed("GetCurrentDirectoryW") + 1);
    EXPECT_EQ(fresh.Open(), ZipFileUnavailable);

    // A base folder that has no room left for its separator.
    const std::wstring deep = L"C:\\" + std::wstring(128, L'd') + L"\\" + std::wstring(127, L'e');
    winmodel::MakeCurrentDirectory(deep);
    ASSERT_EQ(winmodel::CurrentDirectory().size(), 259u);
    EXPECT_EQ(fresh.Open(), ZipFileUnavailable);

    // No update.zip in the current folder gives no handle, and neither does a file that is not an
    // archive; either way no file handle is left open.
    winmodel::MakeCurrentDirectory(L"C:\\nothing-here");
    EXPECT_FALSE(OpenZipHandle().has_value());
    winmodel::MakeFile(L"C:\\nothing-here\\update.zip", "not an archive");
    EXPECT_FALSE(OpenZipHandle().has_value());
    EXPECT_EQ(winmodel::OpenFileHandles(), 0);
}

TEST_F(Extractor, PathsLongerThan259UnitsAreRefused)
{
    // C:\install\ is 11 units: a 248-unit name makes a 259-unit path.
    const std::string fits = std::string(100, 'a') + "/" + std::string(147, 'b');
    // fits is 100 + 1 + 147 = 248 units, so one more unit makes a 260-unit path.
    const std::string tooLong = fits + "c";
    Archive archive;
    archive.entries = {FileEntry(fits, "fits"), FileEntry(tooLong, "long")};
    ZipExtractor* extractor = Open(archive);
    ASSERT_NE(extractor, nullptr);
    EntryRecord record;
    ASSERT_EQ(extractor->QueryEntry(0, record), ZipOk);
    EXPECT_EQ(extractor->ExtractEntry(0, record.name), ZipOk);
    EXPECT_EQ(Content(std::wstring(record.name)), "fits");
    ASSERT_EQ(extractor->QueryEntry(1, record), ZipOk);
    EXPECT_EQ(extractor->ExtractEntry(1, record.name), ZipNameRefused);
    // A name of 300 units that is not in the archive is refused the same way.
    EXPECT_EQ(extractor->ExtractEntry(1, std::wstring(300, L'x').c_str()), ZipNameRefused);
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
