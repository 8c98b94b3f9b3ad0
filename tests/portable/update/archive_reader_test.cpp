// The archive reader on hand-built archives: where it finds the end record, what it accepts, how
// it walks the central directory, compares local headers and delivers data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/archive_folder.h"
#include "tests/support/zip_builder.h"
#include "update/archive_reader.h"

using namespace update;
using ziptest::Archive;
using ziptest::DeflatedEntry;
using ziptest::Entry;
using ziptest::FileEntry;

namespace {

// Builds deterministic pseudo-random bytes, so the same size and seed always give the same string.
// Each step is a linear congruential update of a 32-bit state. The seed is folded into the
// starting state, so different seeds give different sequences.
std::string Pattern(size_t size, unsigned seed = 1)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // The cast keeps only the low byte of x >> 23, which is bits 23 to 30 of the state; these
        // vary more than the low bits of such a generator.
        c = static_cast<char>(x >> 23);
    }
    return data;
}

// Holds at most one reader at a time in reader_. Open replaces it, and ReadAll works on whichever
// reader is current.
class ArchiveReading : public ziptest::ArchiveFolder {
protected:
    // Closes the reader before the base TearDown runs, so its source no longer holds the archive
    // when the base fixture cleans up.
    void TearDown() override
    {
        CloseArchiveReader(reader_);
        ArchiveFolder::TearDown();
    }

    ArchiveReader* Open(const std::string& bytes)
    {
        // The previous reader must let go of the archive before PlaceArchive writes new bytes over
        // it.
        CloseArchiveReader(reader_);
        PlaceArchive(bytes);
        // A refused archive leaves reader_ null, and Open returns nullptr; the open cases test
        // exactly that.
        reader_ = OpenArchiveReader(OpenArchiveSource());
        return reader_.get();
    }

    // Reads the current entry to its end in chunks; the sizes of the reads, or a negative code as
    // the last element.
    std::vector<int> ReadAll(std::string* data, uint32_t chunk = kEntryBufferSize, const char* password = nullptr)
    {
        std::vector<int> sizes;
        data->clear();
        // Any failing open collapses to the single element StatusBadArchive, whatever code it
        // really had. A case that expects another code, such as a wrong password, therefore learns
        // it from the first read.
        if (OpenEntryData(reader_.get(), password) != StatusOk) return {StatusBadArchive};
        std::vector<char> buffer(chunk);
        // The bound on the number of reads keeps a reader that never reports its end from hanging
        // the test.
        for (int guard = 0; guard < 100000; ++guard) {
            // The flag is reset before each read, so a stale true from an earlier read cannot end
            // the loop.
            bool reachedEnd = false;
            const int n = ReadEntryData(reader_.get(), buffer.data(), chunk, &reachedEnd);
            sizes.push_back(n);
            if (n < 0) break;
            data->append(buffer.data(), static_cast<size_t>(n));
            // A read of 0 also stops the loop even when the end was not reported. The empty entry
            // relies on this and yields {0}.
            if (reachedEnd || n == 0) break;
        }
        return sizes;
    }

    std::unique_ptr<ArchiveReader> reader_;
};

// ---- the end record -----------------------------------------------------------------------------

struct OpenCase {
    // Shown through SCOPED_TRACE when a case fails.
    const char* name;
    Archive archive;
    bool opens;
    uint32_t entryCount;
    // Expected reader->bytesBeforeArchive: how far the archive sits behind the start of the file.
    uint32_t bytesBefore;
    // Whether the first central record can be read right after opening.
    bool currentValid;
};

OpenCase Opens(const char* name, const Archive& archive, uint32_t entryCount, uint32_t bytesBefore, bool currentValid)
{
    return {name, archive, true, entryCount, bytesBefore, currentValid};
}

// A refused archive is never inspected, so its expected counts are zero and go unchecked.
OpenCase Refused(const char* name, const Archive& archive) { return {name, archive, false, 0, 0, false}; }

std::vector<OpenCase> OpenCases()
{
    std::vector<OpenCase> cases;
    Archive one;
    one.entries = {FileEntry("a.txt", "alpha")};

    // An archive holding only an end record opens with zero entries. It has no current entry, yet
    // currentIndex is still 0.
    cases.push_back(
        Opens("only an end record", Archive{}, /*entryCount=*/0, /*bytesBefore=*/0, /*currentValid=*/false));
    cases.push_back(Opens("one entry", one, /*entryCount=*/1, /*bytesBefore=*/0, /*currentValid=*/true));
    Archive before = one;
    // With 100 bytes of 'x' ahead of the archive, every stored offset is short by 100. The reader
    // reports that gap as bytesBeforeArchive.
    before.before = std::string(100, 'x');
    cases.push_back(
        Opens("100 bytes before the archive", before, /*entryCount=*/1, /*bytesBefore=*/100, /*currentValid=*/true));
    Archive comment = one;
    comment.comment = std::string(2000, 'c');
    cases.push_back(
        Opens("comment of 2000 bytes", comment, /*entryCount=*/1, /*bytesBefore=*/0, /*currentValid=*/true));
    Archive longest = one;
    // The signature sits comment length + 22 bytes from the end: 65513 + 22 = 65535. The next case
    // shows that the search reaches back no further than that.
    longest.comment = std::string(65513, 'c');
    cases.push_back(
        Opens("comment of 65513 bytes", longest, /*entryCount=*/1, /*bytesBefore=*/0, /*currentValid=*/true));
    Archive tooLong = one;
    tooLong.comment = std::string(65514, 'c');
    // The comment length field could hold 65514, but the signature then lies 65536 bytes from the
    // end, one byte past the search.
    cases.push_back(Refused("comment of 65514 bytes: end record out of reach", tooLong));

    // A copy of the end record inside the comment is found first; it is consistent, so the open
    // works with the wrong bytes before the archive, and no record is where it points.
    Archive copy = one;
    {
        // Build(one) has no comment, so its last 22 bytes are exactly its end record. That record
        // becomes the comment of the new archive.
        std::string bytes = ziptest::Build(one);
        copy.comment = bytes.substr(bytes.size() - 22);
    }
    cases.push_back(
        Opens("consistent end record copy in the comment", copy, /*entryCount=*/1, /*bytesBefore=*/22, /*currentValid=*/false));
    Archive junkCopy = one;
    // The signature is found first. The bytes after it do not form a consistent record, and the
    // whole open is refused rather than the search going on to the real record.
    junkCopy.comment = std::string("PK\x05\x06\x01\x00", 6) + std::string(30, 'z');
    cases.push_back(Refused("end signature in the comment, then junk", junkCopy));

    Archive disk = one;
    disk.thisDisk = 1;
    cases.push_back(Refused("this disk 1", disk));
    Archive centralDisk = one;
    centralDisk.centralDisk = 1;
    cases.push_back(Refused("central directory on disk 1", centralDisk));
    Archive counts = one;
    counts.entriesHere = 2;
    cases.push_back(Refused("entry counts differ", counts));
    Archive beyond = one;
    // An offset of 1000 in an archive of a few dozen bytes puts the directory after the end
    // record.
    beyond.centralOffset = 1000;
    cases.push_back(Refused("central directory beyond the end record", beyond));
    Archive wraps = one;
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits. The reader must refuse it
    // rather than accept the small sum.
    wraps.centralOffset = 0xFFFFFFF0u;
    wraps.centralSize = 0x20;
    cases.push_back(Refused("offset and size wrap around 32 bits", wraps));
    return cases;
}

TEST_F(ArchiveReading, OpensWhatTheEndRecordAllows)
{
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        ArchiveReader* reader = Open(ziptest::Build(c.archive));
        ASSERT_EQ(reader != nullptr, c.opens);
        if (!reader) continue;
        EXPECT_EQ(reader->entryCount, c.entryCount);
        EXPECT_EQ(reader->bytesBeforeArchive, c.bytesBefore);
        EXPECT_EQ(reader->currentValid, c.currentValid);
        // The index starts at 0 for every archive that opens, even one with no entries.
        EXPECT_EQ(reader->currentIndex, 0);
    }
}

TEST_F(ArchiveReading, RefusesWhatIsNoArchive)
{
    // The inputs are an empty file, two bytes, a bare 4-byte signature (too short for a 22-byte
    // record), plain text, and 5000 pseudo-random bytes.
    for (const std::string& bytes : {std::string(), std::string("PK"), std::string("PK\x05\x06", 4),
                                     std::string("MZ this is a program, not an archive"), Pattern(5000)}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(Open(bytes), nullptr);
    }
    // The reader is closed first so that the archive can be deleted. A missing archive then fails
    // already at OpenArchiveSource.
    CloseArchiveReader(reader_);
    DeleteFileW(Path(L"update.zip").c_str());
    EXPECT_EQ(OpenArchiveSource(), nullptr);
}

// Around every window edge: the signature may lie whole in a window, across its lower edge, or
// in the 4 bytes two windows share.
TEST_F(ArchiveReading, FindsTheEndRecordAcrossWindowEdges)
{
    Archive archive;
    archive.entries = {FileEntry("a", "x")};
    std::vector<size_t> lengths;
    // The comment lengths cluster at the start, around 1000 and around 2030 bytes, and up to the
    // longest reachable comment. This moves the signature across several fixed distances from the
    // end of the file.
    for (size_t n = 0; n < 16; ++n) lengths.push_back(n);
    for (size_t n = 995; n < 1015; ++n) lengths.push_back(n);
    for (size_t n = 2015; n < 2040; ++n) lengths.push_back(n);
    for (size_t n = 65500; n <= 65513; ++n) lengths.push_back(n);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        // A zero-filled comment cannot contain a stray signature.
        archive.comment = std::string(n, '\0');
        ArchiveReader* reader = Open(ziptest::Build(archive));
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(reader->currentValid);
        uint32_t position = 0;
        ASSERT_TRUE(FindEndRecord(*reader->source, &position));
        // The record starts 22 + n bytes before the end. For n = 1000 in a file of F bytes, that
        // is F - 1022.
        EXPECT_EQ(position, ziptest::Build(archive).size() - 22 - n);
    }
}

// ---- walking ------------------------------------------------------------------------------------

TEST_F(ArchiveReading, WalksTheCentralDirectoryWithNames)
{
    Archive archive;
    // Four bytes of prefix make every offset depend on bytesBeforeArchive.
    archive.before = "stub";
    archive.entries = {FileEntry("first.txt", "1"), DeflatedEntry("dir/second.bin", Pattern(300)),
                       FileEntry("third", "")};
    // The extra block and comment on the second central record must be skipped when stepping. A
    // wrong skip would show up as a wrong name for the third entry.
    archive.entries[1].centralExtra = ziptest::ExtraBlock(0x7875, "ux-block");
    archive.entries[1].comment = "a comment that is skipped";
    ArchiveReader* reader = Open(ziptest::Build(archive));
    ASSERT_NE(reader, nullptr);

    const char* names[] = {"first.txt", "dir/second.bin", "third"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            ASSERT_TRUE(StepToNextEntry(reader));
        }
        EXPECT_EQ(reader->currentIndex, i);
        ASSERT_TRUE(reader->currentValid);
        char name[260] = {};
        CentralEntryInfo info;
        // A sentinel, so the test sees that the offset was written.
        uint32_t offset = 0xDEAD;
        ASSERT_EQ(ReadCentralEntry(reader, &info, &offset, name, sizeof name), StatusOk);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(info.method, archive.entries[i].method);
        EXPECT_EQ(info.uncompressedSize, archive.entries[i].data.size());
        EXPECT_EQ(offset, reader->currentLocalHeaderOffset);
    }
    // Stepping past the last entry fails and leaves the index on the last entry. Rewinding returns
    // it to 0.
    EXPECT_FALSE(StepToNextEntry(reader));  // no entry after the last
    EXPECT_EQ(reader->currentIndex, 2);
    EXPECT_EQ(RewindToFirstEntry(reader), StatusOk);
    EXPECT_EQ(reader->currentIndex, 0);
}

TEST_F(ArchiveReading, StopsAtAnUnreadableCentralRecord)
{
    Archive archive;
    archive.entries = {FileEntry("a", "1"), FileEntry("b", "2"), FileEntry("c", "3")};
    std::string bytes = ziptest::Build(archive);
    // Spoil the signature of the second central record.
    const size_t second = bytes.find(std::string("PK\x01\x02", 4), bytes.find(std::string("PK\x01\x02", 4)) + 1);
    // Changing the fourth signature byte makes the record unreadable while its length stays the
    // same.
    bytes[second + 3] = 0x09;
    ArchiveReader* reader = Open(bytes);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(StepToNextEntry(reader));  // moves onto it ...
    EXPECT_FALSE(reader->currentValid);    // ... which cannot be read
    EXPECT_FALSE(StepToNextEntry(reader)); // and goes no further
    EXPECT_EQ(reader->currentIndex, 1);
    // The call fails as BadArchive even though no outputs are requested, so the state of the entry
    // is checked before any output.
    EXPECT_EQ(ReadCentralEntry(reader, nullptr, nullptr, nullptr, 0), StatusBadArchive);
}

TEST_F(ArchiveReading, NamesAreReadOnlyIntoBuffersThatTakeThem)
{
    Archive archive;
    // 259 characters plus the terminator fill the 260-byte buffer exactly. 260 characters do not
    // fit, and the empty name is the third case.
    archive.entries = {FileEntry(std::string(259, 'n'), "1"), FileEntry(std::string(260, 'm'), "2"),
                       FileEntry("", "3")};
    ArchiveReader* reader = Open(ziptest::Build(archive));
    ASSERT_NE(reader, nullptr);

    char name[260];
    // Filling the buffer with '#' reveals every byte the call writes.
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(ReadCentralEntry(reader, nullptr, nullptr, name, sizeof name), StatusOk);
    // This depends on a terminator written at index 259.
    EXPECT_EQ(std::string(name), std::string(259, 'n'));

    ASSERT_TRUE(StepToNextEntry(reader));
    std::memset(name, '#', sizeof name);
    CentralEntryInfo info;
    info.method = 77;
    uint32_t offset = 77;
    // The name does not fit. The call fails with BadArgument before writing any output, so the
    // sentinels 77 and '#' stay.
    EXPECT_EQ(ReadCentralEntry(reader, &info, &offset, name, sizeof name), StatusBadArgument);
    EXPECT_EQ(name[0], '#');  // untouched, like every other output
    EXPECT_EQ(info.method, 77u);
    EXPECT_EQ(offset, 77u);
    // Without a name buffer the record itself reads.
    EXPECT_EQ(ReadCentralEntry(reader, &info, nullptr, nullptr, 0), StatusOk);
    // The length is reported even though no buffer could take the name.
    EXPECT_EQ(info.nameLength, 260u);

    ASSERT_TRUE(StepToNextEntry(reader));
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(ReadCentralEntry(reader, nullptr, nullptr, name, sizeof name), StatusOk);
    // An empty name is written as the terminator alone.
    EXPECT_EQ(name[0], 0);
}

// A central record, or a local header, that runs past the end of the file: the fields cut off
// count as failed reads, never as zeros taken for values.
TEST_F(ArchiveReading, FieldsCutOffByTheEndOfTheFileFail)
{
    // The directory claims 10 bytes just before the end record; its record runs through the end
    // record and past the end of the file.
    std::string bytes("PK\x01\x02" "ABCDEF", 10);
    // A hand-built end record. The first Put32 after the signature zeroes both 16-bit disk
    // numbers. Then come both entry counts of 1, a directory size of 10 at offset 0, and no
    // comment. The counts agree, so the archive opens.
    std::string end;
    ziptest::Put32(end, 0x06054b50);
    ziptest::Put32(end, 0);
    ziptest::Put16(end, 1);
    ziptest::Put16(end, 1);
    ziptest::Put32(end, 10);
    ziptest::Put32(end, 0);
    ziptest::Put16(end, 0);
    ArchiveReader* reader = Open(bytes + end);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->currentValid);
    // A central record needs 46 bytes, but only the 10 directory bytes and the 22-byte end record
    // remain. The read runs past the end of the file and fails as an I/O error.
    EXPECT_EQ(RewindToFirstEntry(reader), StatusIoError);

    // A local header offset that points into the last bytes of the file.
    Archive archive;
    archive.entries = {FileEntry("a", "data")};
    std::string good = ziptest::Build(archive);
    const size_t record = good.find(std::string("PK\x01\x02", 4));
    // Only 10 bytes remain after this offset, against the 30 bytes of a local header's fixed part.
    const uint32_t offset = static_cast<uint32_t>(good.size() - 10);
    // Writes the new offset little-endian into the local header offset field, which sits 42 bytes
    // into the central record.
    for (int i = 0; i < 4; ++i) good[record + 42 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    reader = Open(good);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->currentValid);
    EXPECT_EQ(CheckLocalHeader(reader, nullptr), StatusIoError);
    // OpenEntryData turns the I/O failure of the local header into BadArchive.
    EXPECT_EQ(OpenEntryData(reader, nullptr), StatusBadArchive);
}

// ---- local headers ------------------------------------------------------------------------------

struct LocalCase {
    const char* name;
    Entry entry;
    ReaderStatus status;
};

std::vector<LocalCase> LocalCases()
{
    std::vector<LocalCase> cases;
    const Entry base = DeflatedEntry("file.txt", Pattern(1000));
    cases.push_back({"matching", base, StatusOk});
    Entry e = base;
    e.localMethod = 0;
    cases.push_back({"method differs", e, StatusBadArchive});
    e = base;
    e.localName = "file.tx";
    cases.push_back({"name length differs", e, StatusBadArchive});
    e = base;
    e.localName = "FILE.TXT";
    // Local and central names are compared only by length, so a name with other letters passes.
    cases.push_back({"same length, other letters: not compared", e, StatusOk});
    e = base;
    e.localCrc = 1;
    cases.push_back({"CRC differs", e, StatusBadArchive});
    e = base;
    e.localCompressedSize = 3;
    cases.push_back({"compressed size differs", e, StatusBadArchive});
    e = base;
    e.localCrc = 1;
    e.localFlags = 0x8;
    // With bit 3 set in the local flags, the local CRC is not compared.
    cases.push_back({"CRC differs under local bit 3", e, StatusOk});
    e = base;
    e.dataDescriptor = true;
    // With a data descriptor, a local header with zero CRC and zero sizes still matches.
    cases.push_back({"zero CRC and sizes with a data descriptor", e, StatusOk});
    e = base;
    e.method = 12;
    e.storedBytes = "not bzip2";
    // The two headers agree, yet the entry is refused, so method 12 itself is not accepted.
    cases.push_back({"method 12 on both sides", e, StatusBadArchive});
    e = base;
    e.localExtra = ziptest::ExtendedTimestamp(1, {1});
    // A local extra field that the central record does not carry is not treated as a difference.
    cases.push_back({"a local extra field of its own", e, StatusOk});
    return cases;
}

TEST_F(ArchiveReading, ComparesTheLocalHeaderWithTheCentralRecord)
{
    for (const LocalCase& c : LocalCases()) {
        SCOPED_TRACE(c.name);
        Archive archive;
        // 33 bytes of prefix make the local header reachable only through bytesBeforeArchive.
        archive.before = std::string(33, 'b');
        archive.entries = {c.entry};
        ArchiveReader* reader = Open(ziptest::Build(archive));
        ASSERT_NE(reader, nullptr);
        LocalHeaderInfo local;
        EXPECT_EQ(CheckLocalHeader(reader, &local), c.status);
        // OpenEntryData follows CheckLocalHeader, and every local failure becomes BadArchive.
        EXPECT_EQ(OpenEntryData(reader, nullptr), c.status == StatusOk ? StatusOk : StatusBadArchive);
        if (c.status != StatusOk) continue;
        const uint32_t nameLength = static_cast<uint32_t>((c.entry.localName ? *c.entry.localName : c.entry.name).size());
        // The extra field follows the 30-byte fixed part and the name. For "file.txt" that is 30 +
        // 8 = 38.
        EXPECT_EQ(local.extraOffset, 30 + nameLength);
        EXPECT_EQ(local.extraLength, c.entry.localExtra.size());
        EXPECT_EQ(local.nameAndExtraLength, nameLength + c.entry.localExtra.size());
        std::string data;
        ReadAll(&data);
        EXPECT_EQ(data, c.entry.data);
        EXPECT_EQ(CloseEntryData(reader), StatusOk);
    }
}

// ---- data ---------------------------------------------------------------------------------------

TEST_F(ArchiveReading, StoredDataComesInBufferSizedPieces)
{
    Archive archive;
    archive.entries = {FileEntry("big", Pattern(40000))};
    ASSERT_NE(Open(ziptest::Build(archive)), nullptr);
    std::string data;
    // 40000 bytes arrive as 16384 + 16384 + 7232.
    EXPECT_EQ(ReadAll(&data), (std::vector<int>{16384, 16384, 7232}));
    EXPECT_EQ(data, archive.entries[0].data);
    EXPECT_EQ(CloseEntryData(reader_.get()), StatusOk);
}

struct DataCase {
    const char* name;
    Entry entry;
    std::vector<int> reads;    // sizes with a 16 KiB buffer; a negative last one is the failure
    ReaderStatus closeStatus;  // after the reads
};

std::vector<DataCase> DataCases()
{
    std::vector<DataCase> cases;
    // 5000 pseudo-random bytes followed by 25000 'a' make 30000 bytes. They come back as 16384 +
    // 13616.
    const std::string text = Pattern(30000, 7).substr(0, 5000) + std::string(25000, 'a');
    cases.push_back({"deflated", DeflatedEntry("d", text), {16384, 13616}, StatusOk});
    Entry e = DeflatedEntry("d", text);
    e.dataDescriptor = true;
    cases.push_back({"deflated with a data descriptor", e, {16384, 13616}, StatusOk});
    // An empty entry's first read returns 0 without reporting the end. ReadAll stops there.
    cases.push_back({"empty: no end reached", FileEntry("empty", ""), {0}, StatusOk});
    e = FileEntry("empty", "");
    e.crc = 0x12345678;
    // The CRC is compared at close, so even an entry with no data reports the mismatch there.
    cases.push_back({"empty with a CRC that is not 0", e, {0}, StatusCrcMismatch});
    e = FileEntry("s", "hello");
    e.crc = 0x1234;
    cases.push_back({"stored, wrong CRC", e, {5}, StatusCrcMismatch});
    e = DeflatedEntry("d", text);
    e.crc = 0x1234;
    cases.push_back({"deflated, wrong CRC", e, {16384, 13616}, StatusCrcMismatch});
    e = FileEntry("short", "0123456789");
    e.storedBytes = "01234";
    e.uncompressedSize = 10;
    // The failure comes as the only read result. Closing afterwards reports Ok.
    cases.push_back({"stored, compressed size too small", e, {StatusBadArchive}, StatusOk});
    e = DeflatedEntry("cut", text);
    e.storedBytes = ziptest::RawDeflate(text).substr(0, 40);
    // The zlib error codes come back unchanged as negative read results: Z_BUF_ERROR for a stream
    // cut short, Z_DATA_ERROR for bytes that are not deflate.
    cases.push_back({"deflated, stream cut short", e, {Z_BUF_ERROR}, StatusOk});
    e = DeflatedEntry("junk", text);
    e.storedBytes = std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
    cases.push_back({"deflated, not a deflate stream", e, {Z_DATA_ERROR}, StatusOk});
    e = DeflatedEntry("early", text);
    e.uncompressedSize = 40000;
    // The stream ends at 30000 bytes although the size says 40000. The reads stop at the stream's
    // end, and close compares only the CRC of what was read, which matches.
    cases.push_back({"deflate stream ends before the size", e, {16384, 13616}, StatusOk});
    e = DeflatedEntry("more", text);
    e.uncompressedSize = 100;
    // Reading stops at the stated 100 bytes. The CRC of those 100 bytes differs from the CRC of
    // the whole text, so close reports a mismatch.
    cases.push_back({"size ends before the stream: the rest is not read", e, {100}, StatusCrcMismatch});

    e = FileEntry("secret", Pattern(20000, 3));
    e.password = "pw";
    // The 12-byte encryption header is consumed and not delivered: 20000 bytes come as 16384 +
    // 3616.
    cases.push_back({"encrypted stored: 12 header bytes, then the data", e, {16384, 3616}, StatusOk});
    e = FileEntry("secret", "x");
    e.password = "pw";
    // The right check byte is the top byte of the CRC. XOR with 0xFF gives a byte that cannot
    // equal it.
    e.checkByte = static_cast<unsigned char>((ziptest::Crc("x") >> 24) ^ 0xFF);
    cases.push_back({"encrypted, wrong check byte", e, {StatusWrongPassword}, StatusOk});
    e = FileEntry("tiny", "0123456789");
    e.password = "pw";
    e.storedBytes = "";
    // A stored size of 5 cannot even hold the 12-byte encryption header.
    e.compressedSize = 5;
    cases.push_back({"encrypted, shorter than its header", e, {StatusBadArchive}, StatusOk});
    return cases;
}

TEST_F(ArchiveReading, DeliversDataAndReportsItsFailures)
{
    for (const DataCase& c : DataCases()) {
        SCOPED_TRACE(c.name);
        Archive archive;
        archive.entries = {c.entry};
        ASSERT_NE(Open(ziptest::Build(archive)), nullptr);
        std::string data;
        // A password is passed only to entries that have one.
        const std::vector<int> reads = ReadAll(&data, kEntryBufferSize, c.entry.password ? c.entry.password->c_str() : nullptr);
        EXPECT_EQ(reads, c.reads);
        // Data is compared only when the reads succeeded, close is expected to pass, and no size
        // overrides the data's own length. Otherwise what was read is legitimately shorter or
        // different.
        if (reads.back() >= 0 && c.closeStatus == StatusOk && !c.entry.uncompressedSize) {
            EXPECT_EQ(data, c.entry.data);
        }
        EXPECT_EQ(CloseEntryData(reader_.get()), c.closeStatus);
    }
}

// The check byte follows bit 3 of the central flags, whatever the local flags say.
TEST_F(ArchiveReading, CheckByteFollowsTheCentralFlags)
{
    struct FlagsCase {
        uint16_t central, local;
        bool fromTime;
    } cases[] = {
        {/*central=*/0x8, /*local=*/0x0, /*fromTime=*/true},
        {/*central=*/0x0, /*local=*/0x8, /*fromTime=*/false},
    };
    for (const FlagsCase& c : cases) {
        SCOPED_TRACE(c.central);
        Entry e = FileEntry("s", "secret data");
        e.password = "right";
        e.flags = c.central;
        // Bit 0 marks the entry as encrypted in the local header. The other bit-3 setting goes
        // there too, so local and central flags disagree.
        e.localFlags = static_cast<uint16_t>(c.local | 0x1);
        e.dosDateTime = ziptest::DosDateTime(2020, 1, 2, 13, 14, 16);
        // With bit 3 the check byte is the high byte of the DOS time field, which is bits 8 to 15
        // of dosDateTime. Otherwise it is the top byte of the CRC.
        const unsigned char fromTime = static_cast<unsigned char>((e.dosDateTime >> 8) & 0xFF);
        const unsigned char fromCrc = static_cast<unsigned char>(ziptest::Crc(e.data) >> 24);
        // If the two candidate bytes were equal, the test could not tell which one the reader
        // uses.
        ASSERT_NE(fromTime, fromCrc);
        e.checkByte = c.fromTime ? fromTime : fromCrc;
        Archive archive;
        archive.entries = {e};
        ASSERT_NE(Open(ziptest::Build(archive)), nullptr);
        std::string data;
        EXPECT_EQ(ReadAll(&data, kEntryBufferSize, "right"), std::vector<int>{11});
        EXPECT_EQ(data, "secret data");
        EXPECT_EQ(CloseEntryData(reader_.get()), StatusOk);
        // The other byte is a wrong password.
        Archive wrong = archive;
        // Swapping in the candidate the central flags do not select must read as a wrong password.
        wrong.entries[0].checkByte = c.fromTime ? fromCrc : fromTime;
        ASSERT_NE(Open(ziptest::Build(wrong)), nullptr);
        EXPECT_EQ(ReadAll(&data, kEntryBufferSize, "right"), std::vector<int>{StatusWrongPassword});
    }
}

TEST_F(ArchiveReading, StreamsAreOpenedClosedAndCheckedForArguments)
{
    Archive archive;
    archive.entries = {FileEntry("a", "alpha"), FileEntry("b", "beta")};
    ArchiveReader* reader = Open(ziptest::Build(archive));
    ASSERT_NE(reader, nullptr);
    char buffer[8];
    // Preset to true, so the test sees the flag cleared even on a failed call.
    bool reachedEnd = true;
    // Reading before OpenEntryData, closing with nothing open, and any null reader are all
    // argument errors.
    EXPECT_EQ(ReadEntryData(reader, buffer, sizeof buffer, &reachedEnd), StatusBadArgument);
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(CloseEntryData(reader), StatusBadArgument);
    EXPECT_EQ(ReadEntryData(nullptr, buffer, sizeof buffer, nullptr), StatusBadArgument);
    EXPECT_EQ(OpenEntryData(nullptr, nullptr), StatusBadArgument);
    EXPECT_EQ(RewindToFirstEntry(nullptr), StatusBadArgument);
    EXPECT_FALSE(StepToNextEntry(nullptr));

    ASSERT_EQ(OpenEntryData(reader, nullptr), StatusOk);
    // A zero-length read returns 0 and leaves the stream open.
    EXPECT_EQ(ReadEntryData(reader, buffer, 0, &reachedEnd), 0);
    EXPECT_EQ(ReadEntryData(reader, buffer, 2, &reachedEnd), 2);
    EXPECT_FALSE(reachedEnd);
    // Closing part-way compares nothing.
    EXPECT_EQ(CloseEntryData(reader), StatusOk);

    // Opening the next entry's data closes the open stream first.
    ASSERT_EQ(OpenEntryData(reader, nullptr), StatusOk);
    // The first entry's stream is still open when the reader steps. The next OpenEntryData must
    // close it first.
    ASSERT_TRUE(StepToNextEntry(reader));
    ASSERT_EQ(OpenEntryData(reader, nullptr), StatusOk);
    EXPECT_EQ(ReadEntryData(reader, buffer, sizeof buffer, &reachedEnd), 4);
    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(std::string(buffer, 4), "beta");
    // Left open: closing the reader closes it.
}

TEST_F(ArchiveReading, EmptyArchiveHasNoCurrentEntry)
{
    ArchiveReader* reader = Open(ziptest::Build(Archive{}));
    ASSERT_NE(reader, nullptr);
    // It finds the end record's signature, and a record that runs past the end of the file.
    EXPECT_EQ(RewindToFirstEntry(reader), StatusIoError);
    EXPECT_FALSE(StepToNextEntry(reader));
    // With no current entry, opening its data or checking its local header is an argument error,
    // not an archive error.
    EXPECT_EQ(OpenEntryData(reader, nullptr), StatusBadArgument);
    EXPECT_EQ(CheckLocalHeader(reader, nullptr), StatusBadArgument);
}

}  // namespace
