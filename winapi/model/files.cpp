// Linux model only: Windows paths over a real sandbox folder, file handles, attributes, times,
// folders, moves and copies, and the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <iterator>

#include "file_sharing.h"
#include "gathered_writes.h"
#include "paths.h"
#include "world.h"

namespace winmodel {

// Models the Windows file API over a real sandbox folder. Each call resolves a Windows name with
// Resolve into a host path and a key. It then checks the host with Inspect*, the model's own
// records (attributes and times, through MetaFor/ChangeMeta/PutMeta) and the sharing rules of
// other open handles, in that order. Only then does it call the host, and afterwards it tells the
// folder mirrors and records what changed. Open files, finds and pipes live as HandleObjects in
// World().handles. Writes pass through a gathered buffer tied to one handle, which is flushed when
// another handle writes and at process end.
long OpenFileHandles()
{
    // Only handles of kind File are counted; find and pipe handles are not.
    long count = 0;
    for (auto& [handle, object] : World().handles)
        if (object.kind == HandleKind::File) ++count;
    return count;
}

void EndOfProcess()
{
    // Runs before the loop below closes any descriptor, because gathered writes were taken
    // together with a handle's descriptor.
    FlushGatheredWrites();
    WorldState& w = World();
    for (auto& [handle, object] : w.handles) {
        if (object.kind == HandleKind::File) SaveMetaOnClose(object);
        if (object.fd >= 0) ::close(object.fd);
        object.fd = -1;
        object.kind = HandleKind::Other;  // its record is saved; the next ones need not wait for it
    }
    // The open keys are cleared along with the table, so no sharing check outlives the process.
    w.handles.clear();
    w.openKeys.clear();
}

// Pipes live in pipes.cpp; CreateFileW hands them over.
HANDLE OpenPipeClient(const ResolvedPath& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL WritePipe(HandleObject& pipe, LPCVOID buffer, DWORD toWrite, LPDWORD written);

}  // namespace winmodel

using namespace winmodel;

// The order of the checks decides the error code. A null name gives INVALID_PARAMETER and an
// unresolvable name gives INVALID_NAME. Pipe names go to OpenPipeClient before the disposition is
// checked. Then come a missing parent folder (PATH_NOT_FOUND), a folder as target (ACCESS_DENIED),
// the existence rules, and only then sharing.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    MODEL_CALL("CreateFileW", INVALID_HANDLE_VALUE);
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    ResolvedPath r = Resolve(name);
    if (!r.ok) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (r.isPipe) return OpenPipeClient(r, access, share, disposition, flagsAndAttributes);
    // Dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 or 6 are refused here.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HostInfo parent = InspectParent(r);
    if (!parent.exists || !parent.directory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HostInfo info = InspectResolved(r);
    if (info.directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A read-only file opens for deletion (a rename needs that), not for writing.
    bool wantsWrite = access & (GENERIC_WRITE | GENERIC_ALL);
    // Only these four attributes are taken from the flags. For example, HIDDEN with
    // FILE_FLAG_DELETE_ON_CLOSE keeps HIDDEN alone.
    DWORD requested = flagsAndAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE);
    bool truncate = false;
    if (info.exists) {
        // The attributes come from the model's record, not from the host file's mode.
        DWORD attributes = MetaFor(r.host, false).attributes;
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // A read-only file may still be opened for reading or OPEN_ALWAYS without write access;
        // any write access or any truncating disposition is refused.
        if ((attributes & FILE_ATTRIBUTE_READONLY) &&
            (wantsWrite || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Overwriting a hidden or system file must name those attributes again.
        if (disposition == CREATE_ALWAYS &&
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~requested) {
            // For example, an existing HIDDEN file opened with CREATE_ALWAYS and no attributes
            // gives HIDDEN & ~0 = HIDDEN, so it is refused. Passing FILE_ATTRIBUTE_HIDDEN again
            // clears the test.
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Only CREATE_ALWAYS and TRUNCATE_EXISTING empty the file; OPEN_ALWAYS and OPEN_EXISTING
        // keep its content.
        truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Sharing comes after the existence checks, so a missing file reports not-found rather than a
    // sharing violation.
    if (SharingConflict(r.key, access, share)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    const AtPath at = At(r.host);
    // The host file is always opened read-write whatever was requested. ReadFile and WriteFile
    // enforce the requested access from object.access instead. The 0644 mode matters only when the
    // file is created.
    int fd = ::openat(at.folder, at.path, O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        // Any host failure to open is reported as ACCESS_DENIED.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The mirror learns of the new name only once the host has created it.
    if (!info.exists) NoteCreated(r.host, false);
    if (!info.exists || truncate) {
        // A truncated file keeps its creation time.
        FileMeta& record = info.exists ? ChangeMeta(r.host, false) : FreshMeta(r.host, false);
        // The requested attributes are stored with ARCHIVE added, so READONLY becomes
        // READONLY|ARCHIVE. Clearing timesSet lets WriteFile stamp the write time again.
        record.attributes = requested | FILE_ATTRIBUTE_ARCHIVE;
        record.timesSet = false;
    }
    HandleObject object;
    object.kind = HandleKind::File;
    object.fd = fd;
    // The key is what sharing checks, DeleteFileW and MoveFileExW match open handles by.
    object.key = r.key;
    object.host = r.host;
    object.access = access;
    object.share = share;
    // Success still sets ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file, so a
    // caller can tell opening from creating.
    SetLastError(info.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                             : ERROR_SUCCESS);
    return NewHandle(object);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED)
{
    // The count is zeroed before anything can fail, so every failure leaves it at 0.
    if (read) *read = 0;
    MODEL_CALL("ReadFile", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    // Access is judged on the requested rights, since the descriptor itself is always read-write.
    if (!(object->access & (GENERIC_READ | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    DWORD total = 0;
    // Short host reads are repeated until toRead bytes arrive or end of file gives 0. Reading at
    // the end returns TRUE with a count of 0.
    while (total < toRead) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + total, toRead - total);
        // A host error fails the whole call, and the bytes already read are not reported.
        if (n < 0) return Fail(ERROR_READ_FAULT);
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED)
{
    if (written) *written = 0;
    MODEL_CALL("WriteFile", FALSE);
    WorldState& w = World();
    // A write to a different handle first flushes what the previous handle gathered, so writes
    // reach the disk in call order.
    if (w.gatheredHandle != file) FlushGatheredWrites();
    HandleObject* object = FindHandle(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    // Pipes are handed over before the File check, which would otherwise reject them.
    if (object->kind == HandleKind::Pipe) return WritePipe(*object, buffer, toWrite, written);
    if (object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    // A negative limit means no limit. The count covers all handles together. For example, with a
    // limit of 100, 90 written and 20 more asked, the call fails with nothing written.
    if (w.writeLimit >= 0 && w.written + toWrite > w.writeLimit) return Fail(ERROR_DISK_FULL);
    if (!GatherWrite(file, object->fd, static_cast<const char*>(buffer), toWrite)) return Fail(ERROR_WRITE_FAULT);
    w.written += toWrite;
    // Writes stamp the write time only until SetFileTime has set the times explicitly.
    if (!MetaFor(object->host, false).timesSet) ChangeMeta(object->host, false).write = Now();
    if (written) *written = toWrite;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    MODEL_CALL("SetFilePointer", INVALID_SET_FILE_POINTER);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) {
        // A known handle of another kind gets ERROR_INVALID_FUNCTION; an unknown one gets
        // INVALID_HANDLE.
        SetLastError(object ? 1 /* ERROR_INVALID_FUNCTION */ : ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the 64-bit distance is high<<32 joined with the low part taken as
    // unsigned: high 1 and low -1 give 0x1FFFFFFFF. Without it, the low part is sign-extended, so
    // -1 stays -1.
    long long move = distanceHigh ? (static_cast<long long>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                                  : static_cast<long long>(distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // For FILE_CURRENT and FILE_END, a zero seek reads the current or end offset as the base; the
    // final move is always absolute.
    off_t base = whence == SEEK_SET ? 0 : ::lseek(object->fd, 0, whence);
    // A target before offset 0 is refused with NEGATIVE_SEEK.
    if (base + move < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    off_t position = ::lseek(object->fd, static_cast<off_t>(base + move), SEEK_SET);
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<long long>(position) >> 32);
    // Success clears the error because a position whose low part is 0xFFFFFFFF looks like
    // INVALID_SET_FILE_POINTER; only GetLastError tells them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    MODEL_CALL("GetFileSize", INVALID_FILE_ATTRIBUTES);
    HandleObject* object = FindHandle(file);
    struct stat st;
    if (!object || object->kind != HandleKind::File || ::fstat(object->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    // The size is split in two: 5 GiB (0x140000000) gives a high part of 1 and 0x40000000
    // returned.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(st.st_size) >> 32);
    return static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write)
{
    MODEL_CALL("SetFileTime", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    // Times live only in the model's record, never on the host file; a null pointer leaves that
    // time as it was.
    FileMeta& meta = ChangeMeta(object->host, false);
    if (creation) meta.creation = *creation;
    if (access) meta.access = *access;
    if (write) meta.write = *write;
    // Once set, WriteFile stops overwriting the write time.
    meta.timesSet = true;
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    MODEL_CALL("GetFileTime", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    // Times are read from the model's record, as SetFileTime and WriteFile keep it.
    const FileMeta& meta = MetaFor(object->host, false);
    if (creation) *creation = meta.creation;
    if (access) *access = meta.access;
    if (write) *write = meta.write;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    MODEL_CALL("FlushFileBuffers", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    // Windows asks for write access; the model's files reach the host's cache at once, and the
    // model never loses it, so there is nothing more to do.
    if (!(object->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

// Closes a handle of any kind in the table. Only file handles save their record, and a descriptor
// is closed only if the handle holds one.
BOOL CloseHandle(HANDLE handle)
{
    MODEL_CALL("CloseHandle", FALSE);
    auto it = World().handles.find(handle);
    if (it == World().handles.end()) return Fail(ERROR_INVALID_HANDLE);
    if (it->second.kind == HandleKind::File) SaveMetaOnClose(it->second);
    if (it->second.fd >= 0) ::close(it->second.fd);
    World().handles.erase(it);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name)
{
    MODEL_CALL("GetFileAttributesW", INVALID_FILE_ATTRIBUTES);
    ResolvedPath r = Resolve(name ? name : L"");
    if (!r.ok || r.isPipe) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    HostInfo info = InspectResolved(r);
    if (!info.exists) {
        // A missing leaf under an existing parent gives FILE_NOT_FOUND; a missing parent gives
        // PATH_NOT_FOUND.
        SetLastError(InspectParent(r).exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = MetaFor(r.host, info.directory).attributes;
    // A record with no attributes is reported as FILE_ATTRIBUTE_NORMAL.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes)
{
    MODEL_CALL("SetFileAttributesW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    HostInfo info = InspectResolved(r);
    // An unresolvable name and a missing one both give FILE_NOT_FOUND.
    if (!r.ok || !info.exists) return Fail(ERROR_FILE_NOT_FOUND);
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
    // Bits outside the settable mask are dropped, and folders always keep DIRECTORY. For example,
    // READONLY|COMPRESSED on a folder stores READONLY|DIRECTORY.
    ChangeMeta(r.host, info.directory).attributes = (attributes & settable) | (info.directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    MODEL_CALL("CreateDirectoryW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    if (!r.ok || r.isPipe) return Fail(ERROR_INVALID_NAME);
    // Existence is tested before the parent, so an existing name wins over a missing path.
    if (InspectResolved(r).exists) return Fail(ERROR_ALREADY_EXISTS);
    HostInfo parent = InspectParent(r);
    if (!parent.exists || !parent.directory) return Fail(ERROR_PATH_NOT_FOUND);
    const AtPath at = At(r.host);
    if (::mkdirat(at.folder, at.path, 0755) != 0) return Fail(ERROR_ACCESS_DENIED);
    // Both the mirror and a new record learn of the folder only after mkdirat succeeds.
    NoteCreated(r.host, true);
    FreshMeta(r.host, true);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name)
{
    MODEL_CALL("RemoveDirectoryW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    HostInfo info = InspectResolved(r);
    if (!r.ok || !info.exists) return Fail(ERROR_FILE_NOT_FOUND);
    // A file named here gives ERROR_DIRECTORY (267).
    if (!info.directory) return Fail(267 /* ERROR_DIRECTORY */);
    // Any rmdir failure is reported as DIR_NOT_EMPTY.
    if (::rmdir(r.host.c_str()) != 0) return Fail(ERROR_DIR_NOT_EMPTY);
    // NoteRemoved also drops what the mirrors knew below the folder.
    NoteRemoved(r.host);
    DropMeta(r.host, info.directory);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name)
{
    MODEL_CALL("DeleteFileW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    if (!r.ok || r.isPipe) return Fail(ERROR_INVALID_NAME);
    HostInfo info = InspectResolved(r);
    if (!info.exists) return Fail(InspectParent(r).exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (info.directory) return Fail(ERROR_ACCESS_DENIED);
    // Read-only comes from the model's record, which the host file's mode does not reflect.
    if (MetaFor(r.host, false).attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    // Any open handle that did not share delete blocks the deletion.
    if (OpenedWithoutShare(r.key, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
    // A file locked as a running image is refused with ACCESS_DENIED even when no handle holds it.
    if (IsImageLocked(r.key)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(r.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    NoteRemoved(r.host);
    DropMeta(r.host, info.directory);
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags)
{
    MODEL_CALL("MoveFileExW", FALSE);
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Only the deletion at the next start is modelled: it is written down, nothing moves now.
        ResolvedPath doomed = Resolve(existing ? existing : L"");
        // A delayed deletion must have a null target; the full Windows name is recorded, not the
        // host path.
        if (target || !doomed.ok || doomed.isPipe) return Fail(ERROR_INVALID_PARAMETER);
        World().rebootDeletions.push_back(doomed.full);
        return TRUE;
    }
    ResolvedPath from = Resolve(existing ? existing : L"");
    ResolvedPath to = Resolve(target ? target : L"");
    if (!from.ok || !to.ok || from.isPipe || to.isPipe) return Fail(ERROR_INVALID_NAME);
    HostInfo source = InspectResolved(from);
    if (!source.exists) return Fail(ERROR_FILE_NOT_FOUND);
    // A source open without FILE_SHARE_DELETE cannot be moved.
    if (OpenedWithoutShare(from.key, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
    HostInfo destination = InspectResolved(to);
    HostInfo toParent = InspectParent(to);
    if (!toParent.exists || !toParent.directory) return Fail(ERROR_PATH_NOT_FOUND);
    // The same key on both sides is the file itself under another spelling, so it is renamed
    // rather than replaced.
    if (destination.exists && from.key != to.key) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        if (destination.directory || source.directory) return Fail(ERROR_ACCESS_DENIED);
        if (MetaFor(to.host, false).attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
        // A file open anywhere is not replaced, whatever it shares: it can only be moved away.
        if (OpenedWithoutShare(to.key, 0) || IsImageLocked(to.key)) return Fail(ERROR_ACCESS_DENIED);
    }
    // A record the file holds already travels with it: only one the model keeps in memory moves
    // here, and one it has not read is not read for the move.
    auto cached = World().meta.find(from.host);
    const bool inMemory = cached != World().meta.end() || World().metaKept.count(from.host) > 0;
    const bool unsaved = cached != World().meta.end() && cached->second.unsaved;
    // The record is copied before anything changes, because the source's record is dropped further
    // down.
    const FileMeta meta = inMemory ? MetaFor(from.host, source.directory) : FileMeta{};
    // Keep the target's own spelling when the name only changes letter case.
    std::string hostTarget = to.host;
    bool targetRemoved = false;
    if (destination.exists && from.key != to.key) {
        // Whether the unlink succeeded is kept so that a failed rename can still tell the mirror
        // the target is gone.
        targetRemoved = ::unlink(to.host.c_str()) == 0;
        // Only the disk knows what became of a target that could not be removed.
        if (!targetRemoved) ForgetFolder(ParentHost(to.host));
    }
    // A new target takes its leaf as the caller spelled it. For example, "C:\out\New.txt" gives
    // the parent's host path plus "/New.txt".
    if (!destination.exists) hostTarget = ParentHost(to.host) + "/" + ToUtf8(to.full.substr(to.full.find_last_of(L'\\') + 1));
    // Records below a folder that moves are flushed while their old paths still exist.
    if (source.directory && from.host != hostTarget) FlushMetaBelow(from.host);
    const AtPath moved = At(from.host);
    const AtPath place = At(hostTarget);
    if (::renameat(moved.folder, moved.path, place.folder, place.path) != 0) {
        if (targetRemoved) NoteRemoved(to.host);
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Mirrors and records change only when the host path really changed.
    if (from.host != hostTarget) {
        NoteRemoved(from.host);
        // A replaced target keeps its name in its folder.
        if (!destination.exists) NoteCreated(hostTarget, source.directory);
        if (source.directory) MoveKeptMetaBelow(from.host, hostTarget);
        DropMeta(from.host, source.directory);
    }
    // Only a record held in memory moves, with its unsaved flag; otherwise whatever the target had
    // is dropped.
    if (inMemory)
        PutMeta(hostTarget, meta, unsaved);
    else
        DropMeta(hostTarget, false);  // the target's old record, if any, is gone with it
    // Handles open on the file, and its image lock, follow it to its new name.
    if (from.key != to.key || from.host != hostTarget) {
        if (World().imageLocked.erase(from.key)) {
            World().imageLocked.insert(to.key);
            for (ProcessState& process : World().processes)
                if (!process.options.imagePath.empty() && Resolve(process.options.imagePath).key == from.key)
                    process.options.imagePath = to.full;
        }
        // Each file handle on the old key now names the new key and host path, so its later
        // writes, closes and sharing checks follow the file.
        for (auto& [handle, object] : World().handles) {
            if (object.kind != HandleKind::File || object.key != from.key) continue;
            object.key = to.key;
            object.host = hostTarget;
        }
    }
    return TRUE;
}

namespace {

// * for any run of units, ? for one; letter case does not count.
bool MatchesPattern(const std::wstring& name, size_t n, const std::wstring& pattern, size_t p)
{
    // Each '*' tries every split from n to the end of the name, the empty run included. For
    // example, "*.TXT" against "A.TXT" fails at rest 0 and matches at rest 1. Case is ignored only
    // because the callers upper-case both the name and the pattern.
    for (; p < pattern.size(); ++p, ++n) {
        if (pattern[p] == L'*') {
            for (size_t rest = n; rest <= name.size(); ++rest)
                if (MatchesPattern(name, rest, pattern, p + 1)) return true;
            return false;
        }
        if (n >= name.size() || (pattern[p] != L'?' && pattern[p] != name[n])) return false;
    }
    // The whole name must be used up: "A?" matches "AB" but not "ABC".
    return n == name.size();
}

void FillFound(const std::pair<std::wstring, DWORD>& entry, LPWIN32_FIND_DATAW found)
{
    *found = WIN32_FIND_DATAW{};
    found->dwFileAttributes = entry.second;
    // The name is cut to MAX_PATH-1 units, so the zero left by clearing the struct stays as its
    // end; times and sizes stay zero.
    const size_t length = std::min(entry.first.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy(entry.first.begin(), entry.first.begin() + static_cast<std::ptrdiff_t>(length), found->cFileName);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    MODEL_CALL("FindFirstFileW", INVALID_HANDLE_VALUE);
    const std::wstring text = pattern ? pattern : L"";
    const size_t separator = text.find_last_of(L"\\/");
    // Without a separator the pattern is searched in "."; otherwise the folder keeps its trailing
    // separator, as in "C:\dir\*.txt" giving "C:\dir\" and "*.TXT".
    const std::wstring folder = separator == std::wstring::npos ? L"." : text.substr(0, separator + 1);
    const std::wstring leaf = UpperCase(separator == std::wstring::npos ? text : text.substr(separator + 1));
    ResolvedPath r = Resolve(folder);
    const HostInfo info = InspectResolved(r);
    if (!r.ok || r.isPipe || !info.exists || !info.directory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HandleObject object;
    object.kind = HandleKind::Find;
    // Every match is read now into a list on the handle, in the host's readdir order. Later
    // changes to the folder do not show in it.
    if (DIR* dir = ::opendir(r.host.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::wstring wide = FromUtf8(name);
            if (!MatchesPattern(UpperCase(wide), 0, leaf, 0)) continue;
            const std::string host = r.host + "/" + name;
            const bool directory = Inspect(host).directory;
            // Attributes come from each entry's record, and an empty record is shown as NORMAL.
            const DWORD attributes = MetaFor(host, directory).attributes;
            object.found.emplace_back(wide, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
        }
        ::closedir(dir);
    }
    // With no match, no handle is made.
    if (object.found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The first match is returned at once; FindNextFileW continues from position 1.
    FillFound(object.found[0], found);
    object.foundPos = 1;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(std::move(object));
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW found)
{
    MODEL_CALL("FindNextFileW", FALSE);
    HandleObject* object = FindHandle(find);
    if (!object || object->kind != HandleKind::Find) return Fail(ERROR_INVALID_HANDLE);
    // Past the last match, every further call fails with NO_MORE_FILES.
    if (object->foundPos >= object->found.size()) return Fail(ERROR_NO_MORE_FILES);
    FillFound(object->found[object->foundPos++], found);
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    MODEL_CALL("FindClose", FALSE);
    auto it = World().handles.find(find);
    // Only find handles are accepted; a file handle passed here stays open.
    if (it == World().handles.end() || it->second.kind != HandleKind::Find) return Fail(ERROR_INVALID_HANDLE);
    World().handles.erase(it);
    return TRUE;
}

namespace {

BOOL CopyWide(LPCWSTR existing, LPCWSTR target, BOOL failIfExists)
{
    ResolvedPath from = Resolve(existing ? existing : L"");
    ResolvedPath to = Resolve(target ? target : L"");
    if (!from.ok || !to.ok || from.isPipe || to.isPipe) return Fail(ERROR_INVALID_NAME);
    HostInfo source = InspectResolved(from);
    if (!source.exists) return Fail(InspectParent(from).exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (source.directory) return Fail(ERROR_ACCESS_DENIED);
    // The source is checked as if it were opened for reading with read sharing.
    if (SharingConflict(from.key, GENERIC_READ, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
    HostInfo destination = InspectResolved(to);
    HostInfo toParent = InspectParent(to);
    if (!toParent.exists || !toParent.directory) return Fail(ERROR_PATH_NOT_FOUND);
    if (destination.exists) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (destination.directory) return Fail(ERROR_ACCESS_DENIED);
        // An existing target that is READONLY or HIDDEN in its record is refused.
        if (MetaFor(to.host, false).attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return Fail(ERROR_ACCESS_DENIED);
        // The target is checked as a writer that shares nothing.
        if (SharingConflict(to.key, GENERIC_WRITE, 0)) return Fail(ERROR_SHARING_VIOLATION);
    }
    std::error_code error;
    // Overwriting is allowed here because failIfExists was already handled above.
    std::filesystem::copy_file(from.host, to.host, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        // A copy that failed may have left a file or not.
        ForgetFolder(ParentHost(to.host));
        return Fail(ERROR_ACCESS_DENIED);
    }
    // The copy takes the source's record, adds ARCHIVE, gets a new creation time and is stored as
    // unsaved.
    if (!destination.exists) NoteCreated(to.host, false);
    FileMeta meta = MetaFor(from.host, false);
    meta.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    meta.creation = Now();
    PutMeta(to.host, meta, true);
    return TRUE;
}

}  // namespace

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists)
{
    MODEL_CALL("CopyFileA", FALSE);
    std::wstring from = existing ? DecodeText(CP_ACP, existing) : L"";
    std::wstring to = target ? DecodeText(CP_ACP, target) : L"";
    // A null name stays null, so CopyWide's own null handling applies to it.
    return CopyWide(existing ? from.c_str() : nullptr, target ? to.c_str() : nullptr, failIfExists);
}
