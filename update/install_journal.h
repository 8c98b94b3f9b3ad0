// The installation's journal: a file of ours in the install folder that lists, before anything is
// written, every folder an installation makes and every temporary file it writes beside its
// target, and later says that all of them are complete (the commit record). With it a launch that
// ends at any point leaves the next one what it needs to undo the installation (before the
// commit record) or to finish it (after). A versioned text format, read by later launchers:
//
//   FENNOWICK INSTALL JOURNAL 2
//   D<TAB>folder                                  a folder the installation makes, outermost first
//   F<TAB>entry index<TAB>temporary file<TAB>target<TAB>set-aside name
//                                                 in the order the files move into place; a
//                                                 file in a folder the installation makes is
//                                                 written in its place: its temporary file is
//                                                 its target
//   E<TAB>number of D and F lines<TAB>CRC-32      the list is whole
//   C<TAB>CRC-32                                  the commit record, appended once all is written
//   R<TAB>CRC-32                                  after it: every move was taken back, and the
//                                                 installation is undone as one without a commit
//
// Paths are relative to the install folder and stay inside it (a line that names anything else
// makes the journal damaged), in UTF-8, with \ between folders; each CRC-32 (eight
// hex digits) covers every byte before its line. The journal is written whole under a temporary
// name, flushed and renamed into place, so that under its own name it always holds a whole list.
//
// A target that is there when its file moves in is first renamed to its set-aside name beside it:
// a file in use (a running program, a loaded library) can be renamed, though not replaced or
// deleted. Where a temporary or set-aside name would not fit beside a deep target, both are in
// the install folder itself. Version 1, written by earlier launchers, has no set-aside names (its
// F lines end with the target) and no R record: its reader gives each line the set-aside name of
// stamp 0 beside the temporary file, so that a target in use (the running launcher, say) is moved
// aside as well, and its moves are finished, never taken back.
//
// Set-aside files that are still held once an installation is finished are listed in a second
// file of ours, ~fwaside.lst ("FENNOWICK SET-ASIDE FILES 1", then A<TAB>path lines), and every
// later launch deletes those that are free by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace update {

inline constexpr wchar_t kJournalName[] = L"~fwinstall.jnl";
inline constexpr wchar_t kJournalTempName[] = L"~fwinstall.jnl.tmp";
inline constexpr wchar_t kSetAsideListName[] = L"~fwaside.lst";
inline constexpr wchar_t kSetAsideListTempName[] = L"~fwaside.lst.tmp";
inline constexpr int kJournalVersion = 2;
inline constexpr int kOldestJournalVersion = 1;

// The files of ours, in any folder: the journal, the list of set-aside files, temporary files
// (~fw*.tmp, the temporary names of both among them) and files set aside (~fw*.old). Letter case
// does not count.
bool IsNameOfOurs(const wchar_t* leaf, size_t length);
// A name relative to the install folder that stays inside it: not empty, no leading separator, no
// drive or stream (no colon anywhere), no ".." component.
bool IsInsideInstallFolder(const std::wstring& name);

// The temporary file of entry index beside its target, in the target's folder (empty or ending
// with \): ~fw<5 hex digits>.tmp.
std::wstring TemporaryNameFor(const std::wstring& folder, int32_t index);
// The name the target of entry index is moved aside to, beside it: ~fw<5 hex digits>-<8 hex
// digits of stamp>.old. The stamp differs from one installation to the next, so that a file an
// earlier one set aside and that is still held never stands in the way.
std::wstring SetAsideNameFor(const std::wstring& folder, int32_t index, uint32_t stamp);

struct JournalLine {
    enum Kind { Folder, File } kind = Folder;
    int32_t index = -1;   // File: the entry
    std::wstring path;    // Folder: the folder; File: the temporary file
    std::wstring target;  // File: where it moves
    std::wstring aside;   // File: where the target moves first
    bool replaces = false;  // File of a version 1 journal: its move cannot be taken back
};

// Builds a journal under its temporary name, held open until the installation ends: others can
// then neither open it nor take it over (it is shared for deletion only, which its rename needs).
class JournalWriter {
public:
    // Makes the file anew; false when it is there already (another launcher is installing, or a
    // killed one left it) or cannot be made.
    bool Create();
    bool AddFolder(const std::wstring& folder);
    bool AddFile(int32_t index, const std::wstring& temp, const std::wstring& target, const std::wstring& aside);
    // Ends the list, flushes the file and renames it into place.
    bool Seal();
    // Appends the commit record and flushes it.
    bool Commit();
    // The open journal, for reading it back.
    HANDLE Handle() const { return file_.Get(); }
    void Close() { file_.Reset(); }

private:
    bool Append(const std::string& line);
    bool FlushBuffer();

    winapi::ScopedFile file_;
    std::string buffer_;
    uint32_t crc_ = 0;
    uint32_t lines_ = 0;
    bool failed_ = false;
};

enum class JournalState {
    Unreadable,    // a read failed: try again later
    OtherVersion,  // written by a launcher of another version, for it to finish
    Damaged,       // not a whole journal of ours
    Open,        // the list is whole, without a commit record
    Committed,
    RolledBack,  // committed, then every move taken back: undone as an open one
};

// Reads the journal through file from its start and tells what it holds.
JournalState CheckJournal(HANDLE file);
// Appends the record that every move of a committed journal was taken back, and flushes it; file
// is open for reading and writing.
bool AppendRollbackRecord(HANDLE file);

// The set-aside files an earlier launch could not delete, relative to the install folder; present
// tells whether there is a list. False when it is there but cannot be read; a list that is not
// ours counts as empty.
bool ReadSetAsideList(std::vector<std::wstring>* paths, bool* present);
// Writes the list anew (under a temporary name, then renamed into place); an empty one is deleted.
bool WriteSetAsideList(const std::vector<std::wstring>& paths);
// Calls visit for each line of the list, in order, until visit returns false; false when the file
// could not be read through to the end of the list or visit stopped.
bool WalkJournal(HANDLE file, const std::function<bool(const JournalLine&)>& visit);

}  // namespace update
