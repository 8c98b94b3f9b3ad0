#include "launcher/link_scheme.h"

#include <iterator>
#include <string>

#include "launcher/launcher_records.h"
#include "launcher/main_application.h"
#include "winapi/bounded_format.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace launcher {

namespace {

constexpr wchar_t kSchemeCommandKey[] = L"tessaluvian\\shell\\open\\command";
constexpr wchar_t kCommandFormat[] = L"\"%s\" \"%s\"";
constexpr wchar_t kCommandArgument[] = L"%1";

// The pipe message, its terminating zero byte included, must fit this buffer.
constexpr size_t kMessageBytes = 10240;

// The payload with its terminator in the ANSI code page, exactly: the byte count, or 0 when it does
// not fit or the code page would change it. A replaced character makes another link, and best fit
// would turn full-width quotes, backslashes and slashes into the ASCII ones that whoever parses the
// message splits on.
int ConvertPayload(const std::wstring& payload, char (&message)[kMessageBytes])
{
    // Windows' UTF-8 option: every character fits, and that code page takes no default character and
    // no best-fit flag; only a lone surrogate could be changed.
    if (GetACP() == CP_UTF8) {
        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, payload.c_str(),
                                   -1,  // the whole payload with its terminator
                                   message, static_cast<int>(std::size(message)),
                                   nullptr,   // no default character
                                   nullptr);  // nor a report of its use
    }
    BOOL usedDefault = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, payload.c_str(),
                                          -1,  // the whole payload with its terminator
                                          message, static_cast<int>(std::size(message)),
                                          nullptr,  // the code page's default character
                                          &usedDefault);
    return usedDefault ? 0 : bytes;
}

}  // namespace

void WriteRegFun()
{
    wchar_t launcherPath[MAX_PATH] = {};
    const DWORD pathLength = GetModuleFileNameW(nullptr,  // the launcher itself
                                                launcherPath, static_cast<DWORD>(std::size(launcherPath)));
    if (pathLength == 0) {
        std::printf("GetModuleFileName failed w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
        return;
    }

    // A path cut by GetModuleFileNameW, or one too long for the command, would register a command
    // that does not start the launcher: keep the registration as it is.
    if (pathLength >= std::size(launcherPath)) return;
    wchar_t command[MAX_PATH] = {};
    if (!winapi::FormatBounded(command, std::size(command), kCommandFormat, launcherPath, kCommandArgument)) return;

    winapi::ScopedRegKey key;
    DWORD disposition = 0;  // received, not read
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kSchemeCommandKey,
                        0,        // reserved
                        nullptr,  // no class
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr,  // default security
                        key.Receive(), &disposition) != ERROR_SUCCESS) {
        return;
    }

    // The whole buffer is stored, zero units after the command included (520 bytes).
    if (RegSetValueExW(key.Get(), L"",  // the default value
                       0,               // reserved
                       REG_SZ, reinterpret_cast<const BYTE*>(command), static_cast<DWORD>(sizeof command)) ==
        ERROR_SUCCESS) {
        return;
    }
    WriteRecord(kRegistryFailureRecord);
}

int SendLinkToRunningInstance(const std::wstring& payload)
{
    // Converted before the pipe is opened: a link that cannot arrive as it is (too long, or not
    // carried unchanged by the code page) is refused before the running copy sees a connection.
    char message[kMessageBytes] = {};
    const int messageBytes = ConvertPayload(payload, message);
    if (messageBytes <= 0) return 1;

    // One attempt: a busy pipe is not waited for.
    winapi::ScopedFile pipe(CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE,
                                        0,        // not shared
                                        nullptr,  // default security
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));  // no template
    if (!pipe) return 1;

    // A message that did not arrive whole is a failed hand-off.
    DWORD written = 0;
    if (!WriteFile(pipe.Get(), message, static_cast<DWORD>(messageBytes), &written,
                   nullptr))  // not overlapped
        return 1;
    return written == static_cast<DWORD>(messageBytes) ? 0 : 1;
}

}  // namespace launcher
