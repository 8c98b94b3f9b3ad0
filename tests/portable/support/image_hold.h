// Holds a file the way another program does, for the conformance tests: under Windows (Wine) for
// real, with a handle, a running copy of a small program or a loaded library; on the Linux model
// through its steering surface, which must then behave the same.
#pragma once

#include <string>

#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"
#ifndef _WIN32
#include "winapi/model/steering.h"
#endif

namespace testfiles {

enum class HoldKind {
    ShareNone,          // open for reading with share mode 0
    RunningProgram,     // the image of a running program
    LoadedLibrary,      // the image of a loaded library
};

// The bytes of a file that can be held as kind: under Windows a copy of the small program or
// library the build makes for this (FW_IMAGE_PROGRAM, FW_IMAGE_LIBRARY); on the model any bytes.
inline bool MakeHoldable([[maybe_unused]] HoldKind kind, const std::wstring& path)
{
#ifdef _WIN32
    if (kind == HoldKind::RunningProgram) return CopyFileW(L"" FW_IMAGE_PROGRAM, path.c_str(), FALSE) != FALSE;
    if (kind == HoldKind::LoadedLibrary) return CopyFileW(L"" FW_IMAGE_LIBRARY, path.c_str(), FALSE) != FALSE;
#endif
    winapi::ScopedFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.Get(), "MZ", 2, &written, nullptr);
}

// Holds path from Hold() until Release() or its end.
class FileHold {
public:
    FileHold(HoldKind kind, std::wstring path) : kind_(kind), path_(std::move(path)) {}
    ~FileHold() { Release(); }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    bool Hold()
    {
#ifdef _WIN32
        switch (kind_) {
        case HoldKind::ShareNone:
            handle_.Reset(CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return static_cast<bool>(handle_);
        case HoldKind::RunningProgram: {
            // The program makes <its path>.ready once it runs: its image is mapped by then.
            std::wstring command = L"\"" + path_ + L"\"";
            STARTUPINFOW startup = {};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process = {};
            if (!CreateProcessW(path_.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
                return false;
            CloseHandle(process.hThread);
            process_ = process.hProcess;
            const std::wstring ready = path_ + L".ready";
            for (int waited = 0; waited < 200; ++waited) {
                if (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) {
                    DeleteFileW(ready.c_str());
                    return true;
                }
                Sleep(50);
            }
            return false;
        }
        case HoldKind::LoadedLibrary:
            library_ = LoadLibraryW(path_.c_str());
            return library_ != nullptr;
        }
        return false;
#else
        if (kind_ == HoldKind::ShareNone)
            winmodel::HoldFileOpen(path_);
        else
            winmodel::LockImage(path_);
        held_ = true;
        return true;
#endif
    }

    void Release()
    {
#ifdef _WIN32
        handle_.Reset();
        if (process_) {
            TerminateProcess(process_, 0);
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
            process_ = nullptr;
        }
        if (library_) {
            FreeLibrary(library_);
            library_ = nullptr;
        }
#else
        if (!held_) return;
        held_ = false;
        // The lock went with the file when it was moved: wherever it is now, it ends.
        if (kind_ == HoldKind::ShareNone) {
            winmodel::HoldFileOpen(path_, false);
        } else {
            winmodel::LockImage(path_, false);
            if (!movedTo_.empty()) winmodel::LockImage(movedTo_, false);
        }
#endif
    }

    // The held file was moved there (the model's lock follows it; nothing to do on Windows).
    void MovedTo(const std::wstring& path) { movedTo_ = path; }

private:
    HoldKind kind_;
    std::wstring path_;
    std::wstring movedTo_;
#ifdef _WIN32
    winapi::ScopedFile handle_;
    HANDLE process_ = nullptr;
    HMODULE library_ = nullptr;
#else
    bool held_ = false;
#endif
};

}  // namespace testfiles
