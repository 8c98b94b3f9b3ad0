#include "update/install_journal.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "update/sharing_retry.h"

namespace update {

namespace {

constexpr char kHeader[] = "FENNOWICK INSTALL JOURNAL ";
constexpr char kListHeader[] = "FENNOWICK SET-ASIDE FILES 1";
constexpr size_t kWriteChunk = 65536;
// Two paths of 259 units at 4 bytes each and the rest fit well within this; a longer line is no
// line of ours.
constexpr size_t kMaxLine = 4096;

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool HasPrefix(const wchar_t* text, size_t length, const wchar_t* prefix)
{
    const size_t n = std::wcslen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(text[i]) != prefix[i]) return false;
    return true;
}

bool HasSuffix(const wchar_t* text, size_t length, const wchar_t* suffix)
{
    const size_t n = std::wcslen(suffix);
    return length >= n && HasPrefix(text + length - n, n, suffix);
}

// UTF-16 (or, on the Linux model, UTF-32) units as UTF-8; a lone surrogate is kept as its own
// three bytes so that every name comes back as it went in.
void AppendUtf8(std::string& out, const std::wstring& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

bool DecodeUtf8(const std::string& bytes, std::wstring& out)
{
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
        if (extra > 3 || i + extra >= bytes.size()) return false;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        i += extra + 1;
        if (c > 0x10FFFF) return false;
        if (c >= 0x10000 && sizeof(wchar_t) == 2) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return true;
}

std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// A commit or rollback record: its kind and the CRC-32 of every byte before it.
std::string RecordLine(const char* kind, uint32_t crc) { return kind + ("\t" + Hex32(crc)); }

uint32_t Crc(uint32_t crc, const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The journal's lines, one at a time, from the start of the file.
class LineReader {
public:
    explicit LineReader(HANDLE file) : file_(file) {}

    // False at the end of the file (or on a failed read, see failed()); the line without its \n.
    // A last line without \n is no whole line: it ends the file.
    bool Next(std::string& line)
    {
        line.clear();
        for (;;) {
            if (offset_ == length_) {
                if (!Fill()) return false;
            }
            const char* start = buffer_ + offset_;
            const void* newline = std::memchr(start, '\n', length_ - offset_);
            const size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) : length_ - offset_;
            line.append(start, take);
            offset_ += take;
            if (line.size() > kMaxLine) return false;
            if (newline) {
                ++offset_;
                return true;
            }
        }
    }
    bool failed() const { return failed_; }

private:
    bool Fill()
    {
        if (first_) {
            first_ = false;
            if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
                failed_ = true;
                return false;
            }
        }
        DWORD got = 0;
        if (!ReadFile(file_, buffer_, static_cast<DWORD>(sizeof buffer_), &got, nullptr)) {
            failed_ = true;
            return false;
        }
        offset_ = 0;
        length_ = got;
        return got > 0;
    }

    HANDLE file_;
    char buffer_[65536];
    size_t offset_ = 0;
    size_t length_ = 0;
    bool first_ = true;
    bool failed_ = false;
};

// Splits at tabs.
size_t SplitTabs(const std::string& line, std::string* fields, size_t most)
{
    size_t count = 0;
    size_t start = 0;
    while (count < most) {
        const size_t tab = line.find('\t', start);
        fields[count++] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (tab == std::string::npos) return count;
        start = tab + 1;
    }
    return most + 1;  // more fields than any line of ours has
}

bool ParseNumber(const std::string& text, int base, uint32_t* value)
{
    if (text.empty() || text.size() > 8) return false;
    uint32_t result = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || digit >= base) return false;
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    *value = result;
    return true;
}

// A journal names only what lies in the install folder; a line that says otherwise is no line of
// ours, and acting on it could move or delete anything the launcher may touch.
bool NamesInside(const JournalLine& line)
{
    return IsInsideInstallFolder(line.path) &&
           (line.kind == JournalLine::Folder ||
            (IsInsideInstallFolder(line.target) && IsInsideInstallFolder(line.aside)));
}

bool ParseListLine(const std::string& line, int version, JournalLine& parsed)
{
    std::string fields[5];
    const size_t count = SplitTabs(line, fields, 5);
    if (count == 2 && fields[0] == "D") {
        parsed.kind = JournalLine::Folder;
        parsed.index = -1;
        parsed.target.clear();
        parsed.aside.clear();
        return DecodeUtf8(fields[1], parsed.path) && NamesInside(parsed);
    }
    uint32_t index = 0;
    const size_t fileFields = version == 1 ? 4 : 5;
    if (count == fileFields && fields[0] == "F" && ParseNumber(fields[1], 10, &index) && index < 65536) {
        parsed.kind = JournalLine::File;
        parsed.index = static_cast<int32_t>(index);
        parsed.aside.clear();
        parsed.replaces = version == 1;
        if (version > 1 && (!DecodeUtf8(fields[4], parsed.aside) || parsed.aside.empty())) return false;
        if (!DecodeUtf8(fields[2], parsed.path) || !DecodeUtf8(fields[3], parsed.target)) return false;
        // Version 1 names no set-aside file: one beside the temporary file, the same at every
        // launch, lets a target in use (the running launcher) be moved aside all the same.
        if (version == 1) parsed.aside = SetAsideNameFor(parsed.path.substr(0, parsed.path.find_last_of(L'\\') + 1), parsed.index, 0);
        return NamesInside(parsed);
    }
    return false;
}

// Reads the header and the list; visit (when given) sees each line of a list that turns out whole
// only as it is read, so callers that act on lines check the journal first.
JournalState ReadJournal(HANDLE file, const std::function<bool(const JournalLine&)>* visit, bool* stopped,
                         uint32_t* endCrc = nullptr)
{
    LineReader reader(file);
    std::string line;
    auto unreadableOr = [&](JournalState state) { return reader.failed() ? JournalState::Unreadable : state; };
    if (!reader.Next(line)) return unreadableOr(JournalState::Damaged);
    if (line.compare(0, std::strlen(kHeader), kHeader) != 0) return JournalState::Damaged;
    int version = 0;
    for (int known = kOldestJournalVersion; known <= kJournalVersion; ++known)
        if (line == kHeader + std::to_string(known)) version = known;
    if (version == 0) return JournalState::OtherVersion;
    uint32_t crc = Crc(0, line + "\n");
    uint32_t lines = 0;
    JournalLine parsed;
    for (;;) {
        if (!reader.Next(line)) return unreadableOr(JournalState::Damaged);
        if (line.compare(0, 2, "E\t") == 0) break;
        if (!ParseListLine(line, version, parsed)) return JournalState::Damaged;
        crc = Crc(crc, line + "\n");
        ++lines;
        if (visit && !(*visit)(parsed)) {
            *stopped = true;
            return JournalState::Open;
        }
    }
    std::string fields[3];
    uint32_t count = 0, listCrc = 0;
    if (SplitTabs(line, fields, 3) != 3 || !ParseNumber(fields[1], 10, &count) || !ParseNumber(fields[2], 16, &listCrc) ||
        count != lines || listCrc != crc)
        return JournalState::Damaged;
    crc = Crc(crc, line + "\n");
    // A commit record cut short by a power loss is no commit record: nothing moved before it was
    // whole on the disk.
    if (!reader.Next(line)) return unreadableOr(JournalState::Open);
    if (line != RecordLine("C", crc)) return JournalState::Open;
    crc = Crc(crc, line + "\n");
    if (endCrc) *endCrc = crc;
    // Likewise a rollback record cut short: the moves are taken back or finished again.
    if (version == 1 || !reader.Next(line)) return unreadableOr(JournalState::Committed);
    return line == RecordLine("R", crc) ? JournalState::RolledBack : JournalState::Committed;
}

// Phase one read the list back through the same handle: a record goes at the end, whole on the
// disk before anything acts on it.
bool AppendRecord(HANDLE file, const char* kind, uint32_t crc)
{
    if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return false;
    const std::string record = RecordLine(kind, crc) + "\n";
    DWORD written = 0;
    return WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
           written == record.size() && FlushFileBuffers(file);
}

}  // namespace

bool IsInsideInstallFolder(const std::wstring& name)
{
    if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return false;
    for (size_t start = 0;;) {
        const size_t end = name.find_first_of(L"\\/", start);
        const size_t length = (end == std::wstring::npos ? name.size() : end) - start;
        if (length == 2 && name.compare(start, 2, L"..") == 0) return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

bool IsNameOfOurs(const wchar_t* leaf, size_t length)
{
    if (!HasPrefix(leaf, length, L"~fw")) return false;
    return HasSuffix(leaf, length, L".tmp") || HasSuffix(leaf, length, L".old") ||
           (length == std::size(kJournalName) - 1 && HasPrefix(leaf, length, kJournalName)) ||
           (length == std::size(kSetAsideListName) - 1 && HasPrefix(leaf, length, kSetAsideListName));
}

std::wstring TemporaryNameFor(const std::wstring& folder, int32_t index)
{
    wchar_t leaf[16] = {};
    std::swprintf(leaf, std::size(leaf), L"~fw%05x.tmp", static_cast<unsigned>(index) & 0xFFFFF);
    return folder + leaf;
}

std::wstring SetAsideNameFor(const std::wstring& folder, int32_t index, uint32_t stamp)
{
    wchar_t leaf[32] = {};
    std::swprintf(leaf, std::size(leaf), L"~fw%05x-%08x.old", static_cast<unsigned>(index) & 0xFFFFF, static_cast<unsigned>(stamp));
    return folder + leaf;
}

bool JournalWriter::Create()
{
    file_.Reset(CreateFileW(kJournalTempName,
                            GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_DELETE,  // for its own rename; nobody else reads or writes it
                            nullptr,            // no security attributes
                            CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL,
                            nullptr));  // no template
    if (!file_) return false;
    buffer_.clear();
    crc_ = 0;
    lines_ = 0;
    failed_ = false;
    return Append(kHeader + std::to_string(kJournalVersion));
}

bool JournalWriter::AddFolder(const std::wstring& folder)
{
    std::string line = "D\t";
    AppendUtf8(line, folder);
    ++lines_;
    return Append(line);
}

bool JournalWriter::AddFile(int32_t index, const std::wstring& temp, const std::wstring& target, const std::wstring& aside)
{
    std::string line = "F\t" + std::to_string(index) + "\t";
    AppendUtf8(line, temp);
    line += '\t';
    AppendUtf8(line, target);
    line += '\t';
    AppendUtf8(line, aside);
    ++lines_;
    return Append(line);
}

bool JournalWriter::Append(const std::string& line)
{
    if (failed_) return false;
    const std::string whole = line + "\n";
    crc_ = Crc(crc_, whole);
    buffer_ += whole;
    return buffer_.size() < kWriteChunk || FlushBuffer();
}

bool JournalWriter::FlushBuffer()
{
    if (failed_) return false;
    if (!buffer_.empty()) {
        DWORD written = 0;
        if (!WriteFile(file_.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &written, nullptr) ||
            written != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }
    return !failed_;
}

bool JournalWriter::Seal()
{
    if (!Append("E\t" + std::to_string(lines_) + "\t" + Hex32(crc_)) || !FlushBuffer()) return false;
    // Whole on the disk before it has its name: under that name it is always whole.
    if (!FlushFileBuffers(file_.Get())) return false;
    // A scanner may look at the new file for a moment.
    for (SharingRetry retry; !MoveFileExW(kJournalTempName, kJournalName, 0);)
        if (!retry.PauseAfter(GetLastError())) return false;
    return true;
}

bool JournalWriter::Commit() { return AppendRecord(file_.Get(), "C", crc_); }

JournalState CheckJournal(HANDLE file) { return ReadJournal(file, nullptr, nullptr); }

bool AppendRollbackRecord(HANDLE file)
{
    uint32_t crc = 0;
    return ReadJournal(file, nullptr, nullptr, &crc) == JournalState::Committed && AppendRecord(file, "R", crc);
}

bool ReadSetAsideList(std::vector<std::wstring>* paths, bool* present)
{
    paths->clear();
    *present = false;
    winapi::ScopedFile file(CreateFileW(kSetAsideListName,
                                        GENERIC_READ,
                                        0,        // one launcher at a time changes it
                                        nullptr,  // no security attributes
                                        OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL,
                                        nullptr));  // no template
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    *present = true;
    LineReader reader(file.Get());
    std::string line;
    if (!reader.Next(line) || line != kListHeader) return !reader.failed();
    std::wstring path;
    while (reader.Next(line)) {
        // A line that is not whole or not ours names nothing: the deletion at the next start
        // still removes what it named.
        if (line.compare(0, 2, "A\t") == 0 && DecodeUtf8(line.substr(2), path) && !path.empty()) paths->push_back(path);
    }
    return !reader.failed();
}

bool WriteSetAsideList(const std::vector<std::wstring>& paths)
{
    if (paths.empty()) return DeleteFileW(kSetAsideListName) || GetLastError() == ERROR_FILE_NOT_FOUND;
    std::string text = std::string(kListHeader) + "\n";
    for (const std::wstring& path : paths) {
        text += "A\t";
        AppendUtf8(text, path);
        text += '\n';
    }
    {
        winapi::ScopedFile file(CreateFileW(kSetAsideListTempName,
                                            GENERIC_WRITE,
                                            0,        // nobody reads it half written
                                            nullptr,  // no security attributes
                                            CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL,
                                            nullptr));  // no template
        DWORD written = 0;
        if (!file || !WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            file.Reset();
            (void)DeleteFileW(kSetAsideListTempName);
            return false;
        }
    }
    if (MoveFileExW(kSetAsideListTempName, kSetAsideListName, MOVEFILE_REPLACE_EXISTING)) return true;
    (void)DeleteFileW(kSetAsideListTempName);
    return false;
}

bool WalkJournal(HANDLE file, const std::function<bool(const JournalLine&)>& visit)
{
    bool stopped = false;
    const JournalState state = ReadJournal(file, &visit, &stopped);
    return !stopped &&
           (state == JournalState::Open || state == JournalState::Committed || state == JournalState::RolledBack);
}

}  // namespace update
