// Linux model only: GetFileAttributesW and SetFileAttributesW over the files' records.
#include "paths.h"
#include "world.h"

using namespace winmodel;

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
        // Whether the parent exists decides between ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND.
        SetLastError(InspectParent(r).exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = MetaFor(r.host, info.directory).attributes;
    // A record with no attributes set reads back as FILE_ATTRIBUTE_NORMAL.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes)
{
    MODEL_CALL("SetFileAttributesW", FALSE);
    if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
    ResolvedPath r = Resolve(name);
    HostInfo info = InspectResolved(r);
    if (!r.ok || !info.exists) return Fail(ERROR_FILE_NOT_FOUND);
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
    // Only the settable bits are kept, and the directory bit follows the host, so it can be
    // neither set nor cleared: READONLY with DIRECTORY on a file stores READONLY alone.
    ChangeMeta(r.host, info.directory).attributes = (attributes & settable) | (info.directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return TRUE;
}
