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

namespace {

// Where an absolute path starts, and what follows.
struct PathRoot {
    std::wstring name;         // "C:" or "\\server\share"
    std::wstring hostFolder;   // the sandbox folder of that root: "C" or "UNC/SERVER/SHARE"
    std::wstring rest;         // the path after the root
};

enum class RootFound { None, Absolute, Relative };

// The root of a path; a relative one ("name") has none of its own, and a drive-relative one
// ("C:name") stands against the current directory when that is on the drive.
RootFound FindRoot(const std::wstring& path, PathRoot& root)
{
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // UNC: \\server\share\rest
        size_t serverEnd = path.find_first_of(L"\\/", 2);
        if (serverEnd == std::wstring::npos) return RootFound::None;
        size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
        std::wstring server = path.substr(2, serverEnd - 2);
        std::wstring share = path.substr(serverEnd + 1, shareEnd == std::wstring::npos ? std::wstring::npos : shareEnd - serverEnd - 1);
        if (server.empty() || share.empty()) return RootFound::None;
        root.name = L"\\\\" + server + L"\\" + share;
        root.hostFolder = L"UNC/" + UpperCase(server) + L"/" + UpperCase(share);
        root.rest = shareEnd == std::wstring::npos ? L"" : path.substr(shareEnd);
        return RootFound::Absolute;
    }
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
        root.name = std::wstring(1, static_cast<wchar_t>(std::towupper(path[0]))) + L":";
        root.hostFolder = root.name.substr(0, 1);
        root.rest = path.substr(2);
        if (root.rest.empty() || !IsSeparator(root.rest[0])) {
            if (UpperCase(CurrentDrive()) == root.name)
                root.rest = World().currentDirectory.substr(2) + L"\\" + root.rest;
            else
                root.rest = L"\\" + root.rest;
        }
        return RootFound::Absolute;
    }
    if (IsSeparator(path[0])) {
        root.name = CurrentDrive();
        root.hostFolder = root.name.substr(0, 1);
        root.rest = path;
        return RootFound::Absolute;
    }
    return RootFound::Relative;
}

// One name of a path, as a range of the text after its root.
struct PathPart {
    size_t begin;
    size_t length;
};

// The names of the text after a root: ".." takes the name before it away, "." and empty names go,
// and Win32 drops trailing dots and blanks. False for a name with a character Windows refuses.
bool SplitNames(const std::wstring& rest, std::vector<PathPart>& parts)
{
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
            if (HasInvalidCharacter(component, length)) return false;
            parts.push_back(PathPart{pos, length});
        }
        if (next == std::wstring::npos) break;
        pos = next + 1;
    }
    return true;
}

// The normalised Windows path: the root and its names, one backslash apart; a bare root ends in
// one ("C:\").
std::wstring JoinNames(const PathRoot& root, const std::vector<PathPart>& parts)
{
    std::wstring full;
    full.reserve(root.name.size() + root.rest.size() + 1);
    full = root.name;
    for (const PathPart& part : parts) full.append(1, L'\\').append(root.rest, part.begin, part.length);
    if (parts.empty()) full += L'\\';
    return full;
}

// The walk down the sandbox's folders to the real spelling of a path. Each name is looked up in
// what the model knows of the folder it is in; once a name is missing, the rest is spelled as
// given; below a name told apart on disk, every name is looked up on disk.
struct HostWalk {
    std::string host;
    bool certain = true;
    bool missing = false;
    bool directory = false;

    void Descend(const wchar_t* name, size_t length, const std::wstring& upperName)
    {
        if (!certain) {
            DescendOnDisk(name, length);
            return;
        }
        const FolderMirror* mirror = missing || !directory ? nullptr : MirrorOf(host);
        if (!mirror) {
            // Not a folder (or one that cannot be read): nothing below it.
            DescendMissing(name, length);
            return;
        }
        auto it = mirror->entries.find(upperName);
        if (it == mirror->entries.end() && !mirror->oddNames) {
            DescendMissing(name, length);
        } else if (it == mirror->entries.end() || it->second.uncertain) {
            // Told apart on disk; from here on the call looks on disk too.
            certain = false;
            DescendOnDisk(name, length);
        } else {
            directory = it->second.directory;
            host.append(1, '/').append(it->second.name);
        }
    }

    void DescendMissing(const wchar_t* name, size_t length)
    {
        missing = true;
        directory = false;
        host += '/';
        AppendUtf8(host, name, length);
    }

    void DescendOnDisk(const wchar_t* name, size_t length)
    {
        const std::string folder = host;
        host.append(1, '/').append(MatchOnDisk(folder, std::wstring(name, length)));
    }
};

// The real path of a normalised one, with what the walk learnt of it and of its folder. The
// upper-cased names are read off the key.
void FindOnHost(const PathRoot& root, const std::vector<PathPart>& parts, ResolvedPath& result)
{
    HostWalk walk;
    walk.host.reserve(World().sandbox.size() + 2 * result.full.size() + 8);
    walk.host = World().sandbox;
    walk.host += '/';
    AppendUtf8(walk.host, root.hostFolder.data(), root.hostFolder.size());
    walk.missing = !MirrorOf(walk.host);  // a drive that was never made
    walk.directory = !walk.missing;
    std::wstring upperName;
    size_t offset = root.name.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        upperName.assign(result.key, offset + 1, parts[i].length);
        offset += 1 + parts[i].length;
        if (i + 1 == parts.size()) {
            result.parentSeen = walk.certain;
            result.parentExists = !walk.missing;
            result.parentDirectory = walk.directory;
        }
        walk.Descend(root.rest.data() + parts[i].begin, parts[i].length, upperName);
    }
    result.host = std::move(walk.host);
    result.seen = walk.certain;
    result.exists = !walk.missing;
    result.directory = walk.directory;
}

ResolvedPath ResolvePipe(const std::wstring& path)
{
    ResolvedPath result;
    result.ok = true;
    result.isPipe = true;
    result.pipeName = UpperCase(path.substr(9));
    result.full = path;
    return result;
}

}  // namespace

ResolvedPath Resolve(const std::wstring& input)
{
    TrimMeta();
    std::wstring path = input;
    if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    if (path.empty()) return ResolvedPath{};
    if (IsPipePath(path)) return ResolvePipe(path);
    PathRoot root;
    switch (FindRoot(path, root)) {
    case RootFound::None:
        return ResolvedPath{};
    case RootFound::Relative:
        return Resolve(World().currentDirectory + L"\\" + path);
    case RootFound::Absolute:
        break;
    }
    ResolvedPath result;
    std::vector<PathPart> parts;
    parts.reserve(16);
    if (!SplitNames(root.rest, parts)) return result;
    result.ok = true;
    result.full = JoinNames(root, parts);
    result.key = UpperName(result.full);
    FindOnHost(root, parts, result);
    return result;
}

SandboxFolder::~SandboxFolder()
{
    if (fd >= 0) ::close(fd);
}

}  // namespace winmodel
