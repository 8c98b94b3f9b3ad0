// Linux model only: making, removing and listing folders.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "paths.h"
#include "world.h"

using namespace winmodel;

// Makes and removes folders, and lists a folder's entries that match a wildcard, over the
// sandbox's real folders. Each call resolves the Windows name, checks the host and the model's
// records, then calls the host and keeps the folder mirrors and records in step. A listing gathers
// every match into a find handle at once; FindNextFileW walks that list and FindClose drops it.
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    MODEL_CALL("CreateDirectoryW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    if (!r.ok || r.isPipe) return Fail(ERROR_INVALID_NAME);
    if (InspectResolved(r).exists) return Fail(ERROR_ALREADY_EXISTS);
    HostInfo parent = InspectParent(r);
    if (!parent.exists || !parent.directory) return Fail(ERROR_PATH_NOT_FOUND);
    const AtPath at = At(r.host);
    if (::mkdirat(at.folder, at.path, 0755) != 0) return Fail(ERROR_ACCESS_DENIED);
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
    if (!info.directory) return Fail(267 /* ERROR_DIRECTORY */);
    // Any rmdir failure, whatever the cause, is reported as DIR_NOT_EMPTY.
    if (::rmdir(r.host.c_str()) != 0) return Fail(ERROR_DIR_NOT_EMPTY);
    NoteRemoved(r.host);
    DropMeta(r.host, info.directory);
    return TRUE;
}

namespace {

// * for any run of units, ? for one; letter case does not count.
bool MatchesPattern(const std::wstring& name, size_t n, const std::wstring& pattern, size_t p)
{
    // A '*' tries each split point, the empty run included. Callers upper-case both sides, which
    // is what makes letter case not count.
    for (; p < pattern.size(); ++p, ++n) {
        if (pattern[p] == L'*') {
            for (size_t rest = n; rest <= name.size(); ++rest)
                if (MatchesPattern(name, rest, pattern, p + 1)) return true;
            return false;
        }
        if (n >= name.size() || (pattern[p] != L'?' && pattern[p] != name[n])) return false;
    }
    // "A?" matches "AB" but not "ABC", since the name must be used up.
    return n == name.size();
}

void FillFound(const std::pair<std::wstring, DWORD>& entry, LPWIN32_FIND_DATAW found)
{
    *found = WIN32_FIND_DATAW{};
    found->dwFileAttributes = entry.second;
    // The name is cut to 259 units so that the zero left by clearing the struct ends it.
    const size_t length = std::min(entry.first.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy(entry.first.begin(), entry.first.begin() + static_cast<std::ptrdiff_t>(length), found->cFileName);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    MODEL_CALL("FindFirstFileW", INVALID_HANDLE_VALUE);
    const std::wstring text = pattern ? pattern : L"";
    const size_t separator = text.find_last_of(L"\\/");
    // Without a separator the folder is "."; "C:\d\*.txt" gives "C:\d\" and the pattern "*.TXT".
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
    if (DIR* dir = ::opendir(r.host.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::wstring wide = FromUtf8(name);
            // "." and ".." are never listed.
            if (!MatchesPattern(UpperCase(wide), 0, leaf, 0)) continue;
            const std::string host = r.host + "/" + name;
            const bool directory = Inspect(host).directory;
            const DWORD attributes = MetaFor(host, directory).attributes;
            object.found.emplace_back(wide, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
        }
        ::closedir(dir);
    }
    // A listing with no match makes no handle and gives FILE_NOT_FOUND.
    if (object.found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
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
    // Once the list is used up, each call gives NO_MORE_FILES.
    if (object->foundPos >= object->found.size()) return Fail(ERROR_NO_MORE_FILES);
    FillFound(object->found[object->foundPos++], found);
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    MODEL_CALL("FindClose", FALSE);
    auto it = World().handles.find(find);
    // A handle of another kind is refused and stays open.
    if (it == World().handles.end() || it->second.kind != HandleKind::Find) return Fail(ERROR_INVALID_HANDLE);
    World().handles.erase(it);
    return TRUE;
}
