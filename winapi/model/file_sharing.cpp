// Linux model only: who may open, delete or replace a file while others hold it: the share modes
// of open handles, files held by other programs (HoldFileOpen) and the images of running programs
// and loaded libraries (LockImage).
#include "file_sharing.h"

#include <set>

#include "paths.h"
#include "world.h"

namespace winmodel {

namespace {

void SetLock(std::set<std::wstring>& locks, const std::wstring& windowsPath, bool locked)
{
    std::wstring key = Resolve(windowsPath).key;
    if (locked)
        locks.insert(key);
    else
        locks.erase(key);
}

}  // namespace

bool SharingConflict(const std::wstring& key, DWORD access, DWORD share)
{
    bool wantsRead = access & (GENERIC_READ | GENERIC_ALL);
    bool wantsWrite = access & (GENERIC_WRITE | GENERIC_ALL);
    bool wantsDelete = access & DELETE;
    // Share mode 0 admits no other open; an image admits any but one for writing.
    if (IsShareLocked(key)) return true;
    if (IsImageLocked(key) && wantsWrite) return true;
    for (auto& [handle, object] : World().handles) {
        if (object.kind != HandleKind::File || object.key != key) continue;
        bool hasRead = object.access & (GENERIC_READ | GENERIC_ALL);
        bool hasWrite = object.access & (GENERIC_WRITE | GENERIC_ALL);
        bool hasDelete = object.access & DELETE;
        if ((wantsRead && !(object.share & FILE_SHARE_READ)) || (wantsWrite && !(object.share & FILE_SHARE_WRITE)) ||
            (wantsDelete && !(object.share & FILE_SHARE_DELETE)))
            return true;
        if ((hasRead && !(share & FILE_SHARE_READ)) || (hasWrite && !(share & FILE_SHARE_WRITE)) ||
            (hasDelete && !(share & FILE_SHARE_DELETE)))
            return true;
    }
    return false;
}

bool OpenedWithoutShare(const std::wstring& key, DWORD shareNeeded)
{
    for (auto& [handle, object] : World().handles)
        if (object.kind == HandleKind::File && object.key == key && !(object.share & shareNeeded)) return true;
    return IsShareLocked(key);
}

bool IsShareLocked(const std::wstring& key)
{
    if (World().locked.count(key)) return true;
    auto brief = World().lockedUntil.find(key);
    return brief != World().lockedUntil.end() && brief->second > ModelClock();
}

bool IsImageLocked(const std::wstring& key) { return World().imageLocked.count(key) > 0; }

void HoldFileOpen(const std::wstring& windowsPath, bool locked) { SetLock(World().locked, windowsPath, locked); }

void LockImage(const std::wstring& windowsPath, bool locked) { SetLock(World().imageLocked, windowsPath, locked); }

void HoldFileOpenBriefly(const std::wstring& windowsPath, DWORD milliseconds)
{
    World().lockedUntil[Resolve(windowsPath).key] = ModelClock() + milliseconds;
}

bool ImageLocked(const std::wstring& windowsPath) { return IsImageLocked(Resolve(windowsPath).key); }

}  // namespace winmodel
