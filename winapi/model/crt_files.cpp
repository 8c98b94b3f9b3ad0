// Linux model only: the C runtime's files (_wfopen_s, _access, _unlink) over the model's
// sandbox, with the names and refusals of the Microsoft runtime. Narrow names are in the ANSI
// code page.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_sharing.h"
#include "paths.h"
#include "world.h"

using namespace winmodel;

namespace {

std::wstring WidenAnsi(const char* text) { return DecodeText(CP_ACP, text); }

}  // namespace

errno_t _wfopen_s(FILE** file, const wchar_t* name, const wchar_t* mode)
{
    if (!file) return EINVAL;
    *file = nullptr;
    if (MODEL_CALL_FAILS("_wfopen_s")) return EACCES;
    if (!name || !mode) return EINVAL;
    const std::string narrowMode = ToUtf8(mode);  // the mode's letters are ASCII
    ResolvedPath r = Resolve(name);
    if (!r.ok || r.isPipe) return ENOENT;
    if (narrowMode.find_first_of("wa") != std::string::npos) {
        DWORD attributes = Attributes(r.full);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return EACCES;
    }
    *file = std::fopen(r.host.c_str(), narrowMode.c_str());
    const int error = *file ? 0 : errno;
    // A file opened for writing may be new.
    if (narrowMode.find_first_of("wa+") != std::string::npos) ForgetFolder(ParentHost(r.host));
    return error;
}

int _access(const char* name, int)
{
    if (MODEL_CALL_FAILS("_access")) {
        errno = EACCES;
        return -1;
    }
    if (!name) return -1;
    if (Exists(WidenAnsi(name))) return 0;
    errno = ENOENT;
    return -1;
}

int _unlink(const char* name)
{
    if (MODEL_CALL_FAILS("_unlink")) {
        errno = EACCES;
        return -1;
    }
    if (!name) return -1;
    std::wstring wide = WidenAnsi(name);
    // DeleteFileW would count as a second platform call; the runtime's unlink is one call.
    ResolvedPath r = Resolve(wide);
    const DWORD attributes = r.ok && !r.isPipe ? Attributes(r.full) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ||
        OpenedWithoutShare(r.key, FILE_SHARE_DELETE)) {
        errno = EACCES;
        return -1;
    }
    if (::unlink(r.host.c_str()) != 0) return -1;
    NoteRemoved(r.host);
    DropMeta(r.host, false);
    return 0;
}
