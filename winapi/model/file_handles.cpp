// Linux model only: file handles: opening a file (CreateFileW, which hands pipes to pipes.cpp),
// reading, writing, seeking, sizes, times, flushing and closing, and what the end of a process
// does to the handles it left open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_sharing.h"
#include "gathered_writes.h"
#include "paths.h"
#include "world.h"

namespace winmodel {

namespace {

// What closing a handle does on the host: a file's record goes to the file, its descriptor closes.
void ReleaseHost(HandleObject& object)
{
    // The record is saved before the descriptor closes because SaveMetaOnClose writes it through
    // that descriptor and does nothing once fd is negative.
    if (object.kind == HandleKind::File) SaveMetaOnClose(object);
    if (object.fd >= 0) ::close(object.fd);
    // Marking the descriptor gone keeps a second release from closing it again or saving through
    // it.
    object.fd = -1;
}

}  // namespace

// Only file handles are counted; pipes and other kinds are left out.
long OpenFileHandles()
{
    long count = 0;
    for (auto& [handle, object] : World().handles)
        if (object.kind == HandleKind::File) ++count;
    return count;
}

void EndOfProcess()
{
    // Pending gathered writes go out first, while the descriptors they were gathered for are still
    // open.
    FlushGatheredWrites();
    WorldState& w = World();
    // SaveMetaOnClose saves a record only when no other file handle names the same path, so each
    // released handle stops counting as a file and the last of several handles on one file still
    // writes its record.
    for (auto& [handle, object] : w.handles) {
        ReleaseHost(object);
        object.kind = HandleKind::Other;  // its record is saved; the next ones need not wait for it
    }
    w.handles.clear();
    w.openKeys.clear();
}

// Pipes live in pipes.cpp; CreateFileW hands them over.
HANDLE OpenPipeClient(const ResolvedPath& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL WritePipe(HandleObject& pipe, LPCVOID buffer, DWORD toWrite, LPDWORD written);

}  // namespace winmodel

using namespace winmodel;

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
    // Pipes leave before the disposition is checked, so their dispositions follow the pipe code's
    // own rules.
    if (r.isPipe) return OpenPipeClient(r, access, share, disposition, flagsAndAttributes);
    // Dispositions form the contiguous range CREATE_NEW to TRUNCATE_EXISTING; a value such as 0 or
    // 6 fails here.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A missing or non-folder parent is reported before anything about the file itself.
    HostInfo parent = InspectParent(r);
    if (!parent.exists || !parent.directory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HostInfo info = InspectResolved(r);
    // A folder never opens through this call, whatever the disposition.
    if (info.directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A read-only file opens for deletion (a rename needs that), not for writing.
    bool wantsWrite = access & (GENERIC_WRITE | GENERIC_ALL);
    // Only these four attribute bits are kept for the new record; flags and other attributes in
    // the same argument are dropped.
    DWORD requested = flagsAndAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE);
    bool truncate = false;
    if (info.exists) {
        DWORD attributes = MetaFor(r.host, false).attributes;
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // For example, an existing read-only file opened with GENERIC_READ and OPEN_EXISTING
        // succeeds, but the same open with GENERIC_WRITE, or with CREATE_ALWAYS, is refused.
        if ((attributes & FILE_ATTRIBUTE_READONLY) &&
            (wantsWrite || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Overwriting a hidden or system file must name those attributes again.
        if (disposition == CREATE_ALWAYS &&
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~requested) {
            // An existing hidden file overwritten with CREATE_ALWAYS and no requested attributes
            // leaves HIDDEN set after masking, so it is refused; naming FILE_ATTRIBUTE_HIDDEN lets
            // it through.
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // OPEN_EXISTING and OPEN_ALWAYS keep the contents; only CREATE_ALWAYS and
        // TRUNCATE_EXISTING empty the file.
        truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Sharing is checked only after the existence rules, so a missing file reports not found even
    // when its name is locked.
    if (SharingConflict(r.key, access, share)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    const AtPath at = At(r.host);
    // The host file is always opened for reading and writing; the requested access is enforced by
    // the model's own checks against object.access in the read and write calls. CREATE_NEW relies
    // on the existence check above, since O_CREAT alone would reuse a file.
    int fd = ::openat(at.folder, at.path, O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        // Any host failure to open maps to ERROR_ACCESS_DENIED.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!info.exists) NoteCreated(r.host, false);
    if (!info.exists || truncate) {
        // A truncated file keeps its creation time.
        FileMeta& record = info.exists ? ChangeMeta(r.host, false) : FreshMeta(r.host, false);
        record.attributes = requested | FILE_ATTRIBUTE_ARCHIVE;
        record.timesSet = false;
    }
    HandleObject object;
    object.kind = HandleKind::File;
    object.fd = fd;
    object.key = r.key;
    object.host = r.host;
    object.access = access;
    object.share = share;
    // An existing file opened with CREATE_ALWAYS or OPEN_ALWAYS still returns a handle, but the
    // last error says ERROR_ALREADY_EXISTS.
    SetLastError(info.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                             : ERROR_SUCCESS);
    return NewHandle(object);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED)
{
    // The count is zeroed first so every failure leaves it 0, even after some bytes were read
    // before an error.
    if (read) *read = 0;
    MODEL_CALL("ReadFile", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->access & (GENERIC_READ | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    DWORD total = 0;
    // Short host reads are repeated until toRead bytes arrive; a zero-byte read is the end of the
    // file and ends the call successfully with a smaller count.
    while (total < toRead) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + total, toRead - total);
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
    // Gathered writes belong to one handle at a time; a write to any other handle, even an invalid
    // one, flushes them first.
    if (w.gatheredHandle != file) FlushGatheredWrites();
    HandleObject* object = FindHandle(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (object->kind == HandleKind::Pipe) return WritePipe(*object, buffer, toWrite, written);
    if (object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    // A negative limit means none. With limit 100, 90 bytes written so far and 20 asked, 110
    // exceeds 100, so the call fails with ERROR_DISK_FULL and writes nothing. The total counts
    // writes to every file.
    if (w.writeLimit >= 0 && w.written + toWrite > w.writeLimit) return Fail(ERROR_DISK_FULL);
    if (!GatherWrite(file, object->fd, static_cast<const char*>(buffer), toWrite)) return Fail(ERROR_WRITE_FAULT);
    w.written += toWrite;
    // The write time is stamped only while no explicit times were set, so times from SetFileTime
    // survive later writes.
    if (!MetaFor(object->host, false).timesSet) ChangeMeta(object->host, false).write = Now();
    if (written) *written = toWrite;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    MODEL_CALL("SetFilePointer", INVALID_SET_FILE_POINTER);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) {
        SetLastError(object ? 1 /* ERROR_INVALID_FUNCTION */ : ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the low part is taken unsigned: high 1 and low 0 give 0x100000000. Without
    // one, the low part is sign-extended, so -1 moves back one byte.
    long long move = distanceHigh ? (static_cast<long long>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                                  : static_cast<long long>(distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The base is 0, the current position or the end of the file.
    off_t base = whence == SEEK_SET ? 0 : ::lseek(object->fd, 0, whence);
    // From position 10, FILE_CURRENT with -20 gives -10, which fails and leaves the position where
    // it was.
    if (base + move < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    off_t position = ::lseek(object->fd, static_cast<off_t>(base + move), SEEK_SET);
    // Position 0x100000010 writes 1 to the high part and returns 0x10; setting ERROR_SUCCESS lets
    // a caller tell a low part of 0xFFFFFFFF from a failure.
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<long long>(position) >> 32);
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
    // A size of 0x140000000 gives a high part of 1 and a low part of 0x40000000.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(st.st_size) >> 32);
    return static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write)
{
    MODEL_CALL("SetFileTime", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
    FileMeta& meta = ChangeMeta(object->host, false);
    if (creation) meta.creation = *creation;
    if (access) meta.access = *access;
    if (write) meta.write = *write;
    // The times become explicit even when all three pointers are null, which stops WriteFile from
    // stamping the write time.
    meta.timesSet = true;
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    MODEL_CALL("GetFileTime", FALSE);
    HandleObject* object = FindHandle(file);
    if (!object || object->kind != HandleKind::File) return Fail(ERROR_INVALID_HANDLE);
    // The times come from the model's record, not from the host's stat data.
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

BOOL CloseHandle(HANDLE handle)
{
    MODEL_CALL("CloseHandle", FALSE);
    auto it = World().handles.find(handle);
    if (it == World().handles.end()) return Fail(ERROR_INVALID_HANDLE);
    // The entry stays in the map while it is released; SaveMetaOnClose skips it by address and
    // saves only when no other file handle names the same path.
    ReleaseHost(it->second);
    World().handles.erase(it);
    return TRUE;
}
