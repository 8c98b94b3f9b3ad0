// Linux model only: the steering calls that set up and read the sandbox's files for tests. They
// are no platform calls: they are not counted and never fail on purpose.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "gathered_writes.h"
#include "paths.h"
#include "world.h"

namespace winmodel {

// Gathered writes are flushed first, as in every reader here, so a test that looks at the host
// folder directly sees what the model has written.
std::string SandboxRoot()
{
    FlushGatheredWrites();
    return World().sandbox;
}

std::string HostPath(const std::wstring& windowsPath)
{
    FlushGatheredWrites();
    return Resolve(windowsPath).host;
}

void MakeFolder(const std::wstring& windowsPath)
{
    ResolvedPath r = Resolve(windowsPath);
    std::error_code ignored;
    std::filesystem::create_directories(r.host, ignored);
    // Any folder on the way may be new.
    ForgetFolders();
}

void MakeFile(const std::wstring& windowsPath, const std::string& bytes)
{
    ResolvedPath r = Resolve(windowsPath);
    // Makes the parent folder first. The slice keeps the last backslash: "X:\a\b.txt" gives
    // "X:\a\".
    MakeFolder(r.full.substr(0, r.full.find_last_of(L'\\') + 1));
    // Resolves again because MakeFolder forgot the folders read so far, so the first result may be
    // stale.
    r = Resolve(windowsPath);
    int fd = ::open(r.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    // Notes the creation only when the path did not exist before the open.
    if (!r.exists) NoteCreated(r.host, false);
    ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
    (void)ignored;
    ::close(fd);
    (void)MetaFor(r.host, false);
}

bool ReadWholeFile(const std::wstring& windowsPath, std::string* bytes)
{
    FlushGatheredWrites();
    ResolvedPath r = Resolve(windowsPath);
    // A pipe or an unresolvable path reads as a missing file, and the buffer is left untouched.
    if (!r.ok || r.isPipe) return false;
    int fd = ::open(r.host.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bytes->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return true;
}

bool Exists(const std::wstring& windowsPath)
{
    FlushGatheredWrites();
    ResolvedPath r = Resolve(windowsPath);
    return r.ok && !r.isPipe && InspectResolved(r).exists;
}

DWORD Attributes(const std::wstring& windowsPath)
{
    FlushGatheredWrites();
    ResolvedPath r = Resolve(windowsPath);
    HostInfo info = InspectResolved(r);
    if (!r.ok || !info.exists) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = MetaFor(r.host, info.directory).attributes;
    // Stored attributes of 0 are reported as FILE_ATTRIBUTE_NORMAL.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

void SetAttributes(const std::wstring& windowsPath, DWORD attributes)
{
    ResolvedPath r = Resolve(windowsPath);
    HostInfo info = InspectResolved(r);
    // The NORMAL bit is never stored, and the DIRECTORY bit follows the host. For example, setting
    // 0x81 on a folder stores 0x11.
    ChangeMeta(r.host, info.directory).attributes =
        (attributes & ~FILE_ATTRIBUTE_NORMAL) | (info.directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

const std::vector<std::wstring>& RebootDeletions() { return World().rebootDeletions; }

void SetWriteLimit(long long bytes)
{
    World().writeLimit = bytes;
    // The count restarts, so the limit applies to bytes written from this call on.
    World().written = 0;
}

}  // namespace winmodel
