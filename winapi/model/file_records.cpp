// Linux model only: the attributes and times of the sandbox's files and folders. Linux has no
// place for them, so each file keeps its record in an extended attribute, as Wine keeps its DOS
// attributes; where the file system takes none, the model keeps it in memory.
#include "file_records.h"

#include <sys/xattr.h>

#include <cerrno>
#include <iterator>
#include <vector>

#include "world.h"

namespace winmodel {

namespace {

constexpr const char kMetaAttribute[] = "user.winmodel.meta";
constexpr size_t kMetaSize = 4 + 3 * 8 + 1;
// Records in use stay in memory, up to this many; then they are written to their files.
constexpr size_t kMetaKept = 256;

void PutLittle(unsigned char*& out, unsigned long long value, int bytes)
{
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<unsigned char>(value >> (8 * i));
}

unsigned long long GetLittle(const unsigned char*& in, int bytes)
{
    unsigned long long value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<unsigned long long>(*in++) << (8 * i);
    return value;
}

void PutTime(unsigned char*& out, const FILETIME& time)
{
    PutLittle(out, (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime, 8);
}

FILETIME GetTime(const unsigned char*& in)
{
    const unsigned long long value = GetLittle(in, 8);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// The record's bytes as the extended attribute holds them.
void EncodeMeta(const FileMeta& meta, unsigned char (&bytes)[kMetaSize])
{
    unsigned char* out = bytes;
    PutLittle(out, meta.attributes, 4);
    PutTime(out, meta.creation);
    PutTime(out, meta.access);
    PutTime(out, meta.write);
    PutLittle(out, meta.timesSet ? 1 : 0, 1);
}

// The record as the file keeps it; where the file system refuses, in memory.
void SaveMeta(const std::string& host, const FileMeta& meta)
{
    unsigned char bytes[kMetaSize];
    EncodeMeta(meta, bytes);
    if (::setxattr(host.c_str(), kMetaAttribute, bytes, sizeof bytes, 0) == 0) {
        World().metaKept.erase(host);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        World().metaKept[host] = meta;
    }
}

bool LoadMeta(const std::string& host, FileMeta& meta)
{
    auto kept = World().metaKept.find(host);
    if (kept != World().metaKept.end()) {
        meta = kept->second;
        return true;
    }
    unsigned char bytes[kMetaSize];
    if (::getxattr(host.c_str(), kMetaAttribute, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return false;
    const unsigned char* in = bytes;
    meta.attributes = static_cast<DWORD>(GetLittle(in, 4));
    meta.creation = GetTime(in);
    meta.access = GetTime(in);
    meta.write = GetTime(in);
    meta.timesSet = GetLittle(in, 1) != 0;
    return true;
}

// The record of a file or folder seen for the first time: made now, archived if a file.
FileMeta FirstSightRecord(bool directory)
{
    FileMeta record;
    record.attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    record.creation = record.access = record.write = Now();
    return record;
}

CachedMeta& CachedMetaFor(const std::string& host, bool directory)
{
    WorldState& w = World();
    auto it = w.meta.find(host);
    if (it == w.meta.end()) {
        CachedMeta cached;
        if (!LoadMeta(host, cached.record)) {
            // A file made outside the model has the attributes and times of its first sight.
            cached.record = FirstSightRecord(directory);
            cached.unsaved = true;
        }
        it = w.meta.emplace(host, cached).first;
    }
    return it->second;
}

}  // namespace

FILETIME Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Writes the records in use to their files when there are many; called where no record is held
// by reference (at the start of Resolve).
void TrimMeta()
{
    WorldState& w = World();
    if (w.meta.size() < kMetaKept) return;
    for (const auto& [host, cached] : w.meta)
        if (cached.unsaved) SaveMeta(host, cached.record);
    w.meta.clear();
}

// The record of a file or folder by its real path, to read it, or to change it.
const FileMeta& MetaFor(const std::string& host, bool directory) { return CachedMetaFor(host, directory).record; }

FileMeta& ChangeMeta(const std::string& host, bool directory)
{
    CachedMeta& cached = CachedMetaFor(host, directory);
    cached.unsaved = true;
    return cached.record;
}

// A record for a path that now holds another file or folder.
void PutMeta(const std::string& host, const FileMeta& record, bool unsaved)
{
    CachedMeta& cached = World().meta[host];
    cached.record = record;
    cached.unsaved = unsaved;
}

// When the last handle to a file closes, its record goes to the file through that handle.
void SaveMetaOnClose(const HandleObject& object)
{
    auto it = World().meta.find(object.host);
    if (it == World().meta.end() || !it->second.unsaved || object.fd < 0) return;
    for (const auto& [handle, other] : World().handles)
        if (&other != &object && other.kind == HandleKind::File && other.host == object.host) return;
    unsigned char bytes[kMetaSize];
    EncodeMeta(it->second.record, bytes);
    if (::fsetxattr(object.fd, kMetaAttribute, bytes, sizeof bytes, 0) == 0) it->second.unsaved = false;
}

// The record goes with the file; a folder's go with everything below it.
void DropMeta(const std::string& host, bool folder)
{
    WorldState& w = World();
    w.meta.erase(host);
    w.metaKept.erase(host);
    if (!folder) return;
    const std::string below = host + "/";
    auto under = [&](const std::string& path) { return path.compare(0, below.size(), below) == 0; };
    for (auto it = w.meta.begin(); it != w.meta.end();) it = under(it->first) ? w.meta.erase(it) : std::next(it);
    for (auto it = w.metaKept.begin(); it != w.metaKept.end();) it = under(it->first) ? w.metaKept.erase(it) : std::next(it);
}

// A record for a file or folder just made: nothing is read.
FileMeta& FreshMeta(const std::string& host, bool directory)
{
    WorldState& w = World();
    w.metaKept.erase(host);
    CachedMeta& cached = w.meta[host];
    cached.record = FirstSightRecord(directory);
    cached.unsaved = true;
    return cached.record;
}

// Before a folder is moved: the records below it are written to their files, which take them
// along.
void FlushMetaBelow(const std::string& folder)
{
    WorldState& w = World();
    const std::string below = folder + "/";
    for (auto it = w.meta.begin(); it != w.meta.end();) {
        if (it->first.compare(0, below.size(), below) != 0) {
            ++it;
            continue;
        }
        if (it->second.unsaved) SaveMeta(it->first, it->second.record);
        it = w.meta.erase(it);
    }
}

// After it was moved: records the file system refused move in memory.
void MoveKeptMetaBelow(const std::string& from, const std::string& to)
{
    WorldState& w = World();
    const std::string below = from + "/";
    std::vector<std::pair<std::string, FileMeta>> moved;
    for (auto it = w.metaKept.begin(); it != w.metaKept.end();) {
        if (it->first.compare(0, below.size(), below) != 0) {
            ++it;
            continue;
        }
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = w.metaKept.erase(it);
    }
    for (auto& [path, meta] : moved) w.metaKept[path] = meta;
}

}  // namespace winmodel
