// Linux model only: the one list of the calls that the model counts and can make fail, by the
// names that the fault plan and the call record use. A model call names itself with MODEL_CALL
// (world.h), and a name that is not listed here does not compile; the steering calls that take a
// name refuse one that is not listed (steering.h). A new model call is added here first.
#pragma once

#include <iterator>
#include <string_view>

namespace winmodel {

inline constexpr std::string_view kModelCalls[] = {
    // Module and user interface (core.cpp)
    "GetModuleFileNameW", "GetModuleFileNameA", "GetModuleHandleW", "MessageBoxW", "GetAsyncKeyState",
    "ShellExecuteW", "GetDesktopWindow", "PostMessageW", "SHChangeNotify", "OutputDebugStringA",
    // File handles (file_handles.cpp)
    "CreateFileW", "ReadFile", "WriteFile", "SetFilePointer", "GetFileSize", "SetFileTime", "GetFileTime",
    "FlushFileBuffers", "CloseHandle",
    // Attributes (file_attributes.cpp)
    "GetFileAttributesW", "SetFileAttributesW",
    // Folders (folders.cpp)
    "CreateDirectoryW", "RemoveDirectoryW", "FindFirstFileW", "FindNextFileW", "FindClose",
    // Deleting, moving and copying files (file_moves.cpp)
    "DeleteFileW", "MoveFileExW", "CopyFileA",
    // The current directory (current_directory.cpp)
    "GetCurrentDirectoryW", "SetCurrentDirectoryW",
    // The C runtime's files (crt_files.cpp)
    "_wfopen_s", "_access", "_unlink",
    // Clock (clock.cpp)
    "SystemTimeToFileTime", "LocalFileTimeToFileTime", "Sleep",
    // Code pages and formatting (codepages.cpp, formatting.cpp)
    "CompareStringOrdinal", "MultiByteToWideChar", "WideCharToMultiByte", "wsprintfW", "_vsnwprintf_s",
    // Processes and security (processes.cpp)
    "CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW", "OpenProcess", "TerminateProcess",
    "GetExitCodeProcess", "WaitForSingleObject", "WaitForMultipleObjects", "OpenProcessToken",
    "LookupPrivilegeValueW", "AdjustTokenPrivileges",
    // Registry (registry.cpp)
    "RegOpenKeyExW", "RegCreateKeyExW", "RegQueryValueExA", "RegQueryValueExW", "RegSetValueExW",
    "RegSetValueExA", "RegDeleteTreeW", "RegCloseKey",
    // Shell folders, COM and the shell-link object (shell_links.cpp)
    "SHGetFolderLocation", "SHGetPathFromIDListW", "CoTaskMemFree", "ILFree", "CoInitialize", "CoUninitialize",
    "CoCreateInstance", "QueryInterface", "IShellLinkW::GetPath", "IShellLinkW::GetDescription",
    "IShellLinkW::SetDescription", "IShellLinkW::GetWorkingDirectory", "IShellLinkW::SetWorkingDirectory",
    "IShellLinkW::GetIconLocation", "IShellLinkW::SetIconLocation", "IShellLinkW::Resolve", "IShellLinkW::SetPath",
    "IPersistFile::Load", "IPersistFile::Save",
};
inline constexpr int kModelCallCount = static_cast<int>(std::size(kModelCalls));

// The place of a name in the list; -1 for a name that is not there.
constexpr int ModelCallIndex(std::string_view name)
{
    for (int i = 0; i < kModelCallCount; ++i)
        if (kModelCalls[i] == name) return i;
    return -1;
}

constexpr bool EachNameOnce()
{
    for (int i = 0; i < kModelCallCount; ++i)
        if (ModelCallIndex(kModelCalls[i]) != i) return false;
    return true;
}
static_assert(EachNameOnce(), "a name stands twice in the model's call table");

}  // namespace winmodel
