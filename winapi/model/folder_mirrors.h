// Linux model only: the model's memory of the sandbox's real folders (folder_mirrors.cpp).
#pragma once

#include <string>
#include <unordered_map>

namespace winmodel {

// What the model knows of one real folder: its entries by upper-cased name. Read from the disk
// once, then kept current by the model's own changes (see ForgetFolders in steering.h).
struct FolderEntry {
    std::string name;         // as on disk
    bool directory = false;
    bool uncertain = false;   // a symbolic link, a type readdir does not tell, or several names
                              // that differ only in letter case: looked up on disk each time
};
struct FolderMirror {
    std::string folder;       // real path
    std::unordered_map<std::wstring, FolderEntry> entries;
    bool oddNames = false;    // names that are not UTF-8 as the model writes it: a name not found
                              // among the entries is looked up on disk
    unsigned long long lastUse = 0;
};

// The folder as the model knows it, read from the disk when it is not known; null when it is not
// a folder that can be read.
FolderMirror* MirrorOf(const std::string& folder);
// The folder if the model knows it already; null otherwise.
FolderMirror* KnownMirror(const std::string& folder);
// An entry of a real folder whose name equals the wanted one without regard to case, looked up
// on disk: a name that exists as spelled, else the first that matches, else the name as given.
std::string MatchOnDisk(const std::string& folder, const std::wstring& wanted);
// The model's own changes to the names in the sandbox.
void NoteCreated(const std::string& host, bool directory);
void NoteRemoved(const std::string& host);
void ForgetFolder(const std::string& hostFolder);

}  // namespace winmodel
