// Linux model only: the current directory, which relative paths resolve against.
#include "paths.h"
#include "world.h"

namespace winmodel {

namespace {

// Keeps a resolved folder as the current directory: without a trailing separator, but for a
// drive root (C:\).
void KeepCurrentDirectory(const std::wstring& full)
{
    World().currentDirectory = full.size() > 3 && full.back() == L'\\' ? full.substr(0, full.size() - 1) : full;
}

}  // namespace

void MakeCurrentDirectory(const std::wstring& windowsPath)
{
    MakeFolder(windowsPath);
    KeepCurrentDirectory(Resolve(windowsPath).full);
}

std::wstring CurrentDirectory() { return World().currentDirectory; }

}  // namespace winmodel

using namespace winmodel;

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    MODEL_CALL("GetCurrentDirectoryW", 0);
    const std::wstring& cwd = World().currentDirectory;
    if (size <= cwd.size() || !buffer) return static_cast<DWORD>(cwd.size() + 1);
    std::copy(cwd.begin(), cwd.end(), buffer);
    buffer[cwd.size()] = 0;
    return static_cast<DWORD>(cwd.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR name)
{
    MODEL_CALL("SetCurrentDirectoryW", FALSE);
    ResolvedPath r = Resolve(name ? name : L"");
    if (!r.ok || r.isPipe) return Fail(ERROR_INVALID_NAME);
    // The current directory, with its trailing separator, must stay below MAX_PATH.
    if (r.full.size() + 1 >= MAX_PATH) return Fail(206 /* ERROR_FILENAME_EXCED_RANGE */);
    HostInfo info = InspectResolved(r);
    if (!info.exists) return Fail(ERROR_FILE_NOT_FOUND);
    if (!info.directory) return Fail(267 /* ERROR_DIRECTORY */);
    KeepCurrentDirectory(r.full);
    return TRUE;
}
