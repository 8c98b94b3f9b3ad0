// Linux model only: Windows paths resolved to real paths in the sandbox folder, without regard to
// letter case, as far as possible from what the model knows of the folders on the way.
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <iterator>
#include <vector>

#include "world.h"

namespace winmodel {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool HasInvalidCharacter(const wchar_t* component, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = component[i];
        if (c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*') return true;
    }
    return false;
}

// \\.\pipe\ in any letter case, as UpperCase sees it.
bool IsPipePath(const std::wstring& path)
{
    static const wchar_t kPrefix[] = L"\\\\.\\PIPE\\";
    const size_t length = std::size(kPrefix) - 1;
    if (path.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = path[i];
        if (static_cast<std::uint32_t>(c) >= 0x80) return UpperCase(path.substr(0, length)) == kPrefix;
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

std::wstring CurrentDrive()
{
    const std::wstring& cwd = World().currentDirectory;
    return cwd.size() >= 2 && cwd[1] == L':' ? cwd.substr(0, 2) : L"C:";
}

}  // namespace

AtPath At(const std::string& host)
{
    WorldState& w = World();
    if (w.sandboxFolder.fd < 0) w.sandboxFolder.fd = ::open(w.sandbox.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string& root = w.sandbox;
    if (w.sandboxFolder.fd >= 0 && host.size() > root.size() + 1 && host.compare(0, root.size(), root) == 0 &&
        host[root.size()] == '/')
        return AtPath{w.sandboxFolder.fd, host.c_str() + root.size() + 1};
    return AtPath{AT_FDCWD, host.c_str()};
}

HostInfo Inspect(const std::string& host)
{
    struct stat st;
    HostInfo info;
    if (::stat(host.c_str(), &st) == 0) {
        info.exists = true;
        info.directory = S_ISDIR(st.st_mode);
    }
    return info;
}

HostInfo InspectResolved(const ResolvedPath& r)
{
    if (!r.seen) return Inspect(r.host);
    HostInfo info;
    info.exists = r.exists;
    info.directory = r.directory;
    return info;
}

HostInfo InspectParent(const ResolvedPath& r)
{
    if (!r.parentSeen) return Inspect(ParentHost(r.host));
    HostInfo info;
    info.exists = r.parentExists;
    info.directory = r.parentDirectory;
    return info;
}

ResolvedPath Resolve(const std::wstring& input)
{
    TrimMeta();
    ResolvedPath result;
    std::wstring path = input;
    if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    if (path.empty()) return result;

    if (IsPipePath(path)) {
        result.ok = true;
        result.isPipe = true;
        result.pipeName = UpperCase(path.substr(9));
        result.full = path;
        return result;
    }

    std::wstring root;       // "C:" or "\\server\share"
    std::wstring hostRoot;   // sandbox folder of that root
    std::wstring rest;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // UNC: \\server\share\rest
        size_t serverEnd = path.find_first_of(L"\\/", 2);
        if (serverEnd == std::wstring::npos) return result;
        size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
        std::wstring server = path.substr(2, serverEnd - 2);
        std::wstring share = path.substr(serverEnd + 1, shareEnd == std::wstring::npos ? std::wstring::npos : shareEnd - serverEnd - 1);
        if (server.empty() || share.empty()) return result;
        root = L"\\\\" + server + L"\\" + share;
        hostRoot = L"UNC/" + UpperCase(server) + L"/" + UpperCase(share);
        rest = shareEnd == std::wstring::npos ? L"" : path.substr(shareEnd);
    } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
        root = std::wstring(1, static_cast<wchar_t>(std::towupper(path[0]))) + L":";
        hostRoot = root.substr(0, 1);
        rest = path.substr(2);
        if (rest.empty() || !IsSeparator(rest[0])) {
            // Drive-relative: against the current directory when it is on that drive.
            if (UpperCase(CurrentDrive()) == root)
                rest = World().currentDirectory.substr(2) + L"\\" + rest;
            else
                rest = L"\\" + rest;
        }
    } else if (IsSeparator(path[0])) {
        root = CurrentDrive();
        hostRoot = root.substr(0, 1);
        rest = path;
    } else {
        return Resolve(World().currentDirectory + L"\\" + path);
    }

    // The parts of rest, as ranges of it: ".." takes the part before it away, "." and empty parts
    // go, and Win32 drops trailing dots and blanks.
    struct Part {
        size_t begin;
        size_t length;
    };
    std::vector<Part> parts;
    parts.reserve(16);
    size_t pos = 0;
    while (pos <= rest.size()) {
        const size_t next = rest.find_first_of(L"\\/", pos);
        const wchar_t* component = rest.data() + pos;
        size_t length = (next == std::wstring::npos ? rest.size() : next) - pos;
        const bool dot = length == 1 && component[0] == L'.';
        const bool dots = length == 2 && component[0] == L'.' && component[1] == L'.';
        if (!dot && !dots)
            while (length > 0 && (component[length - 1] == L'.' || component[length - 1] == L' ')) --length;
        if (dots) {
            if (!parts.empty()) parts.pop_back();
        } else if (length > 0 && !dot) {
            if (HasInvalidCharacter(component, length)) return result;
            parts.push_back(Part{pos, length});
        }
        if (next == std::wstring::npos) break;
        pos = next + 1;
    }

    std::wstring full;
    full.reserve(root.size() + rest.size() + 1);
    full = root;
    for (const Part& part : parts) full.append(1, L'\\').append(rest, part.begin, part.length);
    if (parts.empty()) full += L'\\';
    result.ok = true;
    result.key = UpperName(full);
    result.full = std::move(full);

    // Each part is looked up in what the model knows of the folder it is in. Once a part is
    // missing, the rest is spelled as given. The upper-cased parts are read off the key.
    std::string host;
    host.reserve(World().sandbox.size() + 2 * result.full.size() + 8);
    host = World().sandbox;
    host += '/';
    AppendUtf8(host, hostRoot.data(), hostRoot.size());
    bool certain = true;
    bool missing = !MirrorOf(host);  // a drive that was never made
    bool directory = !missing;
    std::wstring upperPart;
    size_t offset = root.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        const wchar_t* part = rest.data() + parts[i].begin;
        const size_t partLength = parts[i].length;
        upperPart.assign(result.key, offset + 1, partLength);
        offset += 1 + partLength;
        if (i + 1 == parts.size()) {
            result.parentSeen = certain;
            result.parentExists = !missing;
            result.parentDirectory = directory;
        }
        if (!certain) {
            // Below a name told apart on disk, every name is.
            const std::string folder = host;
            host.append(1, '/').append(MatchOnDisk(folder, std::wstring(part, partLength)));
            continue;
        }
        const FolderMirror* mirror = missing || !directory ? nullptr : MirrorOf(host);
        if (!mirror) {
            // Not a folder (or one that cannot be read): nothing below it.
            missing = true;
            directory = false;
            host += '/';
            AppendUtf8(host, part, partLength);
            continue;
        }
        auto it = mirror->entries.find(upperPart);
        if (it == mirror->entries.end() && !mirror->oddNames) {
            missing = true;
            directory = false;
            host += '/';
            AppendUtf8(host, part, partLength);
        } else if (it == mirror->entries.end() || it->second.uncertain) {
            // Told apart on disk; from here on the call looks on disk too.
            certain = false;
            const std::string folder = host;
            host.append(1, '/').append(MatchOnDisk(folder, std::wstring(part, partLength)));
        } else {
            directory = it->second.directory;
            host.append(1, '/').append(it->second.name);
        }
    }
    result.host = std::move(host);
    result.seen = certain;
    result.exists = !missing;
    result.directory = directory;
    return result;
}

SandboxFolder::~SandboxFolder()
{
    if (fd >= 0) ::close(fd);
}

}  // namespace winmodel
