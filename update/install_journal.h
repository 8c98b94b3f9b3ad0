// The installation's journal: a file of ours in the install folder that lists, before anything is
// written, every folder an installation makes and every temporary file it writes beside its
// target, and later says that all of them are complete (the commit record). With it a launch that
// ends at any point leaves the next one what it needs to undo the installation (before the
// commit record) or to finish it (after). A versioned text format, read by later launchers:
//
//   FENNOWICK INSTALL JOURNAL 1
//   D<TAB>folder                                  a folder the installation makes, outermost first
//   F<TAB>entry index<TAB>temporary file<TAB>target    in the order the files move into place
//   E<TAB>number of D and F lines<TAB>CRC-32      the list is whole
//   C<TAB>CRC-32                                  the commit record, appended once all is written
//
// Paths are relative to the install folder, in UTF-8, with \ between folders; each CRC-32 (eight
// hex digits) covers every byte before its line. The journal is written whole under a temporary
// name, flushed and renamed into place, so that under its own name it always holds a whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace update {

inline constexpr wchar_t kJournalName[] = L"~fwinstall.jnl";
inline constexpr wchar_t kJournalTempName[] = L"~fwinstall.jnl.tmp";
inline constexpr int kJournalVersion = 1;

// The names of ours that no entry of an update may take, in any folder: the journal, temporary
// files (~fw*.tmp, the journal's temporary name among them) and files set aside (~fw*.old).
// Letter case does not count.
bool IsNameOfOurs(const wchar_t* leaf, size_t length);

// The temporary file of entry index beside its target, in the target's folder (empty or ending
// with \): ~fw<5 hex digits>.tmp.
std::wstring TemporaryNameFor(const std::wstring& folder, int32_t index);

struct JournalLine {
    enum Kind { Folder, File } kind = Folder;
    int32_t index = -1;   // File: the entry
    std::wstring path;    // Folder: the folder; File: the temporary file
    std::wstring target;  // File: where it moves
};

// Builds a journal under its temporary name, held open until the installation ends: others can
// then neither open it nor take it over (it is shared for deletion only, which its rename needs).
class JournalWriter {
public:
    // Makes the file anew; false when it is there already (another launcher is installing, or a
    // killed one left it) or cannot be made.
    bool Create();
    bool AddFolder(const std::wstring& folder);
    bool AddFile(int32_t index, const std::wstring& temp, const std::wstring& target);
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
};

// Reads the journal through file from its start and tells what it holds.
JournalState CheckJournal(HANDLE file);
// Calls visit for each line of the list, in order, until visit returns false; false when the file
// could not be read through to the end of the list or visit stopped.
bool WalkJournal(HANDLE file, const std::function<bool(const JournalLine&)>& visit);

}  // namespace update
