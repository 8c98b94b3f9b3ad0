// Linux model only: deleting, moving and copying files by name. A move takes the file's record,
// the handles open on it and its image lock along.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "file_sharing.h"
#include "paths.h"
#include "world.h"

using namespace winmodel;

BOOL DeleteFileW(LPCWSTR name)
{
    MODEL_CALL("DeleteFileW", FALSE);
    if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
    ResolvedPath r = Resolve(name);
    if (!r.ok || r.isPipe) return Fail(ERROR_INVALID_NAME);
    HostInfo info = InspectResolved(r);
    if (!info.exists) return Fail(InspectParent(r).exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (info.directory) return Fail(ERROR_ACCESS_DENIED);
    if (MetaFor(r.host, false).attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    if (OpenedWithoutShare(r.key, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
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
        if (target || !doomed.ok || doomed.isPipe) return Fail(ERROR_INVALID_PARAMETER);
        World().rebootDeletions.push_back(doomed.full);
        return TRUE;
    }
    ResolvedPath from = Resolve(existing ? existing : L"");
    ResolvedPath to = Resolve(target ? target : L"");
    if (!from.ok || !to.ok || from.isPipe || to.isPipe) return Fail(ERROR_INVALID_NAME);
    HostInfo source = InspectResolved(from);
    if (!source.exists) return Fail(ERROR_FILE_NOT_FOUND);
    if (OpenedWithoutShare(from.key, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
    HostInfo destination = InspectResolved(to);
    HostInfo toParent = InspectParent(to);
    if (!toParent.exists || !toParent.directory) return Fail(ERROR_PATH_NOT_FOUND);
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
    const FileMeta meta = inMemory ? MetaFor(from.host, source.directory) : FileMeta{};
    // Keep the target's own spelling when the name only changes letter case.
    std::string hostTarget = to.host;
    bool targetRemoved = false;
    if (destination.exists && from.key != to.key) {
        targetRemoved = ::unlink(to.host.c_str()) == 0;
        // Only the disk knows what became of a target that could not be removed.
        if (!targetRemoved) ForgetFolder(ParentHost(to.host));
    }
    if (!destination.exists) hostTarget = ParentHost(to.host) + "/" + ToUtf8(to.full.substr(to.full.find_last_of(L'\\') + 1));
    if (source.directory && from.host != hostTarget) FlushMetaBelow(from.host);
    const AtPath moved = At(from.host);
    const AtPath place = At(hostTarget);
    if (::renameat(moved.folder, moved.path, place.folder, place.path) != 0) {
        if (targetRemoved) NoteRemoved(to.host);
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (from.host != hostTarget) {
        NoteRemoved(from.host);
        // A replaced target keeps its name in its folder.
        if (!destination.exists) NoteCreated(hostTarget, source.directory);
        if (source.directory) MoveKeptMetaBelow(from.host, hostTarget);
        DropMeta(from.host, source.directory);
    }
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
        for (auto& [handle, object] : World().handles) {
            if (object.kind != HandleKind::File || object.key != from.key) continue;
            object.key = to.key;
            object.host = hostTarget;
        }
    }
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
    if (SharingConflict(from.key, GENERIC_READ, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
    HostInfo destination = InspectResolved(to);
    HostInfo toParent = InspectParent(to);
    if (!toParent.exists || !toParent.directory) return Fail(ERROR_PATH_NOT_FOUND);
    if (destination.exists) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (destination.directory) return Fail(ERROR_ACCESS_DENIED);
        if (MetaFor(to.host, false).attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return Fail(ERROR_ACCESS_DENIED);
        if (SharingConflict(to.key, GENERIC_WRITE, 0)) return Fail(ERROR_SHARING_VIOLATION);
    }
    std::error_code error;
    std::filesystem::copy_file(from.host, to.host, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        // A copy that failed may have left a file or not.
        ForgetFolder(ParentHost(to.host));
        return Fail(ERROR_ACCESS_DENIED);
    }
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
    return CopyWide(existing ? from.c_str() : nullptr, target ? to.c_str() : nullptr, failIfExists);
}
