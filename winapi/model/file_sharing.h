// Linux model only: the sharing rules of files (file_sharing.cpp), by a file's key (the
// upper-cased full path of ResolvedPath).
#pragma once

#include <string>

#include "api.h"

namespace winmodel {

// The sharing rule of CreateFile: every open handle must share what the new one asks for, and the
// new share mode must allow what the open handles already do.
bool SharingConflict(const std::wstring& key, DWORD access, DWORD share);
// Whether a handle open on the file (by its key), or another process (HoldFileOpen), withholds the
// given sharing: a delete, for example, needs FILE_SHARE_DELETE from every holder. An image lock
// (LockImage) is not a sharing matter: see the calls that write, delete or replace.
bool OpenedWithoutShare(const std::wstring& key, DWORD shareNeeded);
bool IsImageLocked(const std::wstring& key);
bool IsShareLocked(const std::wstring& key);   // HoldFileOpen or HoldFileOpenBriefly
// Another program keeps everyone from writing the file: it holds it without sharing, or runs it.
inline bool WritesRefused(const std::wstring& key) { return IsShareLocked(key) || IsImageLocked(key); }

}  // namespace winmodel
