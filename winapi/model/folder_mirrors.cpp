// Linux model only: what the model knows of the sandbox's real folders, so that a path is
// resolved without asking the disk for each of its names. A folder is read once, then kept current
// by the model's own changes; the few used last are kept.
#include "folder_mirrors.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "paths.h"
#include "world.h"

namespace winmodel {

// An extraction works in a handful of folders at a time; the drive and the folders above its
// target count among them.
constexpr size_t kFoldersKept = 16;

// What the model knows of a real folder, read when it is not known; none when it is not a
// folder that can be read. The folder used least recently makes room for a new one.
FolderMirror* MirrorOf(const std::string& folder)
{
    WorldState& w = World();
    if (FolderMirror* known = KnownMirror(folder)) {
        known->lastUse = ++w.folderUses;
        return known;
    }
    std::vector<FolderMirror>& folders = w.folders;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return nullptr;
    FolderMirror mirror;
    mirror.folder = folder;
    mirror.lastUse = ++w.folderUses;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry known;
        known.name = name;
        known.directory = entry->d_type == DT_DIR;
        known.uncertain = entry->d_type != DT_DIR && entry->d_type != DT_REG;
        const std::wstring wide = FromUtf8(name);
        if (ToUtf8(wide) != name) mirror.oddNames = true;
        auto [it, added] = mirror.entries.emplace(UpperName(wide), known);
        if (!added) it->second.uncertain = true;
    }
    ::closedir(dir);
    if (folders.size() < kFoldersKept) {
        folders.push_back(std::move(mirror));
        return &folders.back();
    }
    auto oldest = std::min_element(folders.begin(), folders.end(),
                                   [](const FolderMirror& a, const FolderMirror& b) { return a.lastUse < b.lastUse; });
    *oldest = std::move(mirror);
    return &*oldest;
}

FolderMirror* KnownMirror(const std::string& folder)
{
    for (FolderMirror& mirror : World().folders)
        if (mirror.folder == folder) return &mirror;
    return nullptr;
}

// Finds an entry of a real folder whose name equals the wanted one without regard to case, on
// disk: a name that exists as spelled, else the first that matches.
std::string MatchOnDisk(const std::string& folder, const std::wstring& wanted)
{
    std::string exact = ToUtf8(wanted);
    struct stat st;
    if (::lstat((folder + "/" + exact).c_str(), &st) == 0) return exact;
    std::wstring upper = UpperCase(wanted);
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (UpperCase(FromUtf8(entry->d_name)) == upper) {
                std::string found = entry->d_name;
                ::closedir(dir);
                return found;
            }
        }
        ::closedir(dir);
    }
    return exact;
}

void NoteCreated(const std::string& host, bool directory)
{
    FolderMirror* mirror = KnownMirror(ParentHost(host));
    if (!mirror) return;
    const std::string name = LeafOf(host);
    FolderEntry entry;
    entry.name = name;
    entry.directory = directory;
    auto [it, added] = mirror->entries.emplace(UpperName(FromUtf8(name)), entry);
    // Another spelling of the same name was there already: tell them apart on disk.
    if (!added && it->second.name != name) it->second.uncertain = true;
    if (!added && it->second.name == name) it->second.directory = directory;
}

void NoteRemoved(const std::string& host)
{
    // A folder that goes takes what is known below it along.
    std::vector<FolderMirror>& folders = World().folders;
    const std::string below = host + "/";
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const FolderMirror& m) {
                                     return m.folder == host || m.folder.compare(0, below.size(), below) == 0;
                                 }),
                  folders.end());
    FolderMirror* mirror = KnownMirror(ParentHost(host));
    if (!mirror) return;
    auto it = mirror->entries.find(UpperName(FromUtf8(LeafOf(host))));
    if (it == mirror->entries.end()) return;
    // With several spellings only the disk knows which are left.
    if (it->second.uncertain)
        ForgetFolder(mirror->folder);
    else
        mirror->entries.erase(it);
}

void ForgetFolder(const std::string& hostFolder)
{
    std::vector<FolderMirror>& folders = World().folders;
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const FolderMirror& m) { return m.folder == hostFolder; }),
                  folders.end());
}

void ForgetFolders() { World().folders.clear(); }

}  // namespace winmodel
