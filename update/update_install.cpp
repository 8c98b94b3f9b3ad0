#include "update/update_install.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "update/install_journal.h"
#include "update/sharing_retry.h"
#include "update/zip_extractor.h"
#include "winapi/scoped_handle.h"
#include "winapi/winapi.h"

namespace update {

namespace {

// In the order they are deleted.
const char* const kLeftovers[] = {
    "temp\\Updater.exe", "temp\\update.td0", "temp\\update.td1", "temp\\update.td2", "temp\\update.td3", "temp\\update.td",
};

// What became of an update that was tried.
enum class Outcome {
    Applied,    // installed, or nothing in it to install: update.zip goes
    Permanent,  // the archive itself is bad: nothing installed, update.zip goes
    Staged,     // the platform failed (a write, a full disk, a read of update.zip): tried again later
};

constexpr DWORD kNotAFolder = 267;  // ERROR_DIRECTORY

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool IsMissingFile(const wchar_t* path)
{
    return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError());
}

// A second try for the one step whose failure would leave the staged update behind.
void DeleteStagedArchive()
{
    if (_unlink("update.zip") != 0) (void)_unlink("update.zip");
}

// ---- names ----------------------------------------------------------------------------------------

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The name as the file system takes it: no empty or "." components, \ between the others. Empty
// when it names the base folder itself.
std::wstring CanonicalName(const wchar_t* name)
{
    std::wstring canonical;
    const wchar_t* component = name;
    for (;;) {
        size_t length = 0;
        while (component[length] != 0 && !IsSeparator(component[length])) ++length;
        if (length > 0 && !(length == 1 && component[0] == L'.')) {
            if (!canonical.empty()) canonical += L'\\';
            canonical.append(component, length);
        }
        if (component[length] == 0) return canonical;
        component += length + 1;
    }
}

// Letter case as file names ignore it, for the scripts whose case pairs lie at fixed distances;
// a pair elsewhere that this misses shows as a move that can never succeed (see MoveIntoPlace).
wchar_t FoldCase(wchar_t c)
{
    const uint32_t u = static_cast<uint32_t>(c);
    if (u >= 'a' && u <= 'z') return static_cast<wchar_t>(u - 32);
    if (u < 0xE0) return c;
    if (u <= 0xFE && u != 0xF7) return static_cast<wchar_t>(u - 32);  // Latin-1
    if (u == 0xFF) return static_cast<wchar_t>(0x178);
    if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149) {
        // Latin Extended-A: pairs, even first, except between 0x139 and 0x148 and from 0x179.
        const bool oddFirst = (u >= 0x139 && u <= 0x148) || u >= 0x179;
        const bool lower = oddFirst ? (u % 2 == 0) : (u % 2 == 1);
        return lower && u != 0x17F ? static_cast<wchar_t>(u - 1) : c;
    }
    if (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) return static_cast<wchar_t>(u - 32);  // Greek
    if (u >= 0x430 && u <= 0x44F) return static_cast<wchar_t>(u - 32);               // Cyrillic
    if (u >= 0x450 && u <= 0x45F) return static_cast<wchar_t>(u - 80);
    if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<wchar_t>(u - 32);             // full width
    return c;
}

uint64_t FoldedHash(const std::wstring& name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : name) {
        hash ^= static_cast<uint32_t>(FoldCase(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

bool EqualsFolded(const std::wstring& name, const wchar_t* expected)
{
    const size_t length = std::wcslen(expected);
    if (name.size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (FoldCase(name[i]) != FoldCase(expected[i])) return false;
    return true;
}

// Names no entry may take: the update's own archives and what lies below them, the temp folder as
// a file, and, in any component, a name of our prefix ~fw, the short (8.3) names of our files
// among them. A file or folder of such a name would stand where the launcher or the main
// application keeps theirs.
bool IsReservedName(const std::wstring& name, bool folder)
{
    // The component from start to the next separator or the end.
    auto component = [&name](size_t start) {
        const size_t end = name.find(L'\\', start);
        return name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    };
    for (size_t start = 0;;) {
        if (EqualsFolded(name.substr(start, 3), L"~fw")) return true;
        const size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    const std::wstring first = component(0);
    if (EqualsFolded(first, L"update.zip")) return true;
    if (!EqualsFolded(first, L"temp")) return false;
    return first.size() == name.size() ? !folder : EqualsFolded(component(first.size() + 1), L"update.zip");
}

// ---- phase one: the plan ----------------------------------------------------------------------

// Walks the central directory once, before anything is written: where every entry goes, which
// folders must be made, and whether each target can be replaced. Writes the list to the journal
// as it goes; memory holds one word per file and per folder, never the names.
class Planner {
public:
    // superseded: by entry index, the entries that a later entry for the same file replaces;
    // they are passed over.
    Planner(ZipExtractor& extractor, JournalWriter& journal, const std::vector<bool>& superseded)
        : extractor_(extractor), journal_(journal), superseded_(superseded)
    {
        // Set-aside names differ from one installation to the next.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        stamp_ = (GetTickCount() * 2654435761u) ^ now.dwLowDateTime ^ (GetCurrentProcessId() << 16);
    }

    bool Add(int32_t index)
    {
        EntryRecord record;
        const ZipResult queried = extractor_.QueryCentralEntry(index, record);
        if (extractor_.PlatformFailed()) return Fail(Outcome::Staged);
        if (queried == ZipNameRefused) return true;  // skipped, as the extractor refuses it
        if (queried != ZipOk) return Fail(Outcome::Permanent);
        const std::wstring name = CanonicalName(record.name);
        // A name that ends with a separator names a folder, whatever its attributes say, as
        // every zip tool takes it.
        const size_t length = std::wcslen(record.name);
        const bool folder = (record.attributes & FILE_ATTRIBUTE_DIRECTORY) || (length > 0 && IsSeparator(record.name[length - 1]));
        if (name.empty() || IsReservedName(name, folder) || !Fits(name)) return true;
        if (folder) return EnsureFolder(name);
        if (index < static_cast<int32_t>(superseded_.size()) && superseded_[static_cast<size_t>(index)]) return true;
        return AddFile(index, name);
    }

    // A file of the update where a folder of it goes, or the reverse.
    bool Finish()
    {
        for (uint64_t file : files_)
            if (folders_.count(file)) return Fail(Outcome::Permanent);
        return true;
    }

    // The entries that a later entry for the same file replaces; empty when there are none. The
    // earlier one would be written, moved in and set aside again for nothing, and one written
    // read-only would stand in the later one's way.
    std::vector<bool> Superseded() const
    {
        std::vector<std::pair<uint64_t, int32_t>> byTarget(files_.size());
        for (size_t i = 0; i < files_.size(); ++i) byTarget[i] = {files_[i], fileIndices_[i]};
        std::sort(byTarget.begin(), byTarget.end());
        std::vector<bool> superseded;
        for (size_t i = 0; i + 1 < byTarget.size(); ++i) {
            if (byTarget[i].first != byTarget[i + 1].first) continue;
            if (superseded.empty()) superseded.resize(static_cast<size_t>(fileIndices_.back()) + 1);  // the highest
            superseded[static_cast<size_t>(byTarget[i].second)] = true;
        }
        return superseded;
    }

    Outcome failure() const { return failure_; }
    bool empty() const { return lines_ == 0; }

private:
    enum class FolderState { Exists, Made };

    // Under the base folder, a path of at most 259 units; a longer one is refused like a name the
    // guard refuses.
    bool Fits(const std::wstring& name) const { return std::wcslen(extractor_.BaseFolder()) + name.size() < MAX_PATH; }

    bool Fail(Outcome outcome)
    {
        failure_ = outcome;
        return false;
    }

    // Each folder of the path from the outermost in: known, made by the update (a folder in one
    // that is made is made too, without a look), or looked for once.
    bool EnsureFolder(const std::wstring& folder)
    {
        bool parentMade = false;
        for (size_t end = 0; end != std::wstring::npos;) {
            end = folder.find(L'\\', end + 1);
            const std::wstring prefix = folder.substr(0, end);
            const uint64_t hash = FoldedHash(prefix);
            auto known = folders_.find(hash);
            if (known == folders_.end()) {
                FolderState state = FolderState::Made;
                if (!parentMade) {
                    const DWORD attributes = GetFileAttributesW(prefix.c_str());
                    if (attributes == INVALID_FILE_ATTRIBUTES && !IsMissing(GetLastError())) return Fail(Outcome::Staged);
                    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                        return Fail(Outcome::Permanent);  // a file where the update has a folder
                    if (attributes != INVALID_FILE_ATTRIBUTES) state = FolderState::Exists;
                }
                if (state == FolderState::Made && !Record(journal_.AddFolder(prefix))) return false;
                known = folders_.emplace(hash, state).first;
            }
            parentMade = known->second == FolderState::Made;
        }
        return true;
    }

    bool AddFile(int32_t index, const std::wstring& target)
    {
        const size_t separator = target.find_last_of(L'\\');
        const std::wstring folder = separator == std::wstring::npos ? std::wstring() : target.substr(0, separator);
        bool inMadeFolder = false;
        if (!folder.empty()) {
            if (!EnsureFolder(folder)) return false;
            inMadeFolder = folders_[FoldedHash(folder)] == FolderState::Made;
        }
        // Nothing is in a folder the update makes; elsewhere a target that is there must be one
        // the moves can replace, which is found out now rather than after everything is written.
        if (!inMadeFolder && !CheckReplaceable(target)) return false;
        if (!inMadeFolder && swept_.insert(FoldedHash(folder)).second) RemoveLeftovers(folder);
        files_.push_back(FoldedHash(target));
        fileIndices_.push_back(index);
        const std::wstring prefix = folder.empty() ? folder : folder + L"\\";
        // In a folder the update makes, nothing of the old version can be lost: the file is
        // written in its place (the first of its name), which spares a rename and the look for
        // a missing name that each costs (under Wine, a read of the whole folder). Its set-aside
        // name is never used.
        if (inMadeFolder && inPlace_.insert(files_.back()).second)
            return Record(journal_.AddFile(index, target, target, SetAsideNameFor(prefix, index, stamp_)));
        // The temporary and the set-aside file go beside the target, so that its moves stay in
        // one folder; where the target fits but they do not, in the install folder itself, whose
        // names are shorter. Where not even those fit, the update cannot be installed whole in
        // this folder, at this launch or any later one.
        const std::wstring ours = OursFit(prefix, index) ? prefix : std::wstring();
        if (!OursFit(ours, index)) return Fail(Outcome::Permanent);
        return Record(journal_.AddFile(index, TemporaryNameFor(ours, index), target, SetAsideNameFor(ours, index, stamp_)));
    }

    bool OursFit(const std::wstring& folder, int32_t index) const
    {
        return Fits(TemporaryNameFor(folder, index)) && Fits(SetAsideNameFor(folder, index, stamp_));
    }

    bool CheckReplaceable(const std::wstring& target)
    {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) || Fail(Outcome::Staged);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(Outcome::Permanent);
        // The target is moved aside, which a read-only file, a running program or a loaded library
        // allow; only a holder that does not share deletion stops it. Held for a moment, it is
        // looked at again, briefly: giving up here costs nothing but the wait for the next launch.
        SharingRetry retry(kLookRetryBudgetMs);
        for (;;) {
            winapi::ScopedFile probe(CreateFileW(target.c_str(),
                                                 DELETE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr,  // no security attributes
                                                 OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));  // no template
            if (probe) return true;
            if (!retry.PauseAfter(GetLastError())) return Fail(Outcome::Staged);
        }
    }

    // Temporary files that launchers before the journal left beside their targets when they were
    // ended; no journal names them, and every installation of ours is finished or undone by now.
    // One search of the folder, so no look for a name that is not there.
    void RemoveLeftovers(const std::wstring& folder)
    {
        const std::wstring prefix = folder.empty() ? folder : folder + L"\\";
        WIN32_FIND_DATAW found;
        winapi::ScopedFind search(FindFirstFileW((prefix + L"~fw*.tmp").c_str(), &found));
        if (!search) return;
        do {
            const size_t length = std::wcslen(found.cFileName);
            // The search also matches short names; only names of ours go, and not the list this
            // installation is writing.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsNameOfOurs(found.cFileName, length) ||
                (folder.empty() && EqualsFolded(found.cFileName, kJournalTempName)))
                continue;
            const std::wstring path = prefix + found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            (void)DeleteFileW(path.c_str());  // one held by someone stays; it harms nothing
        } while (FindNextFileW(search.Get(), &found));
    }

    bool Record(bool written)
    {
        ++lines_;
        return written || Fail(Outcome::Staged);
    }

    ZipExtractor& extractor_;
    JournalWriter& journal_;
    std::unordered_map<uint64_t, FolderState> folders_;
    const std::vector<bool>& superseded_;
    std::vector<uint64_t> files_;
    std::vector<int32_t> fileIndices_;  // the entry of each of files_
    std::unordered_set<uint64_t> swept_;
    std::unordered_set<uint64_t> inPlace_;
    size_t lines_ = 0;
    Outcome failure_ = Outcome::Staged;
    uint32_t stamp_ = 0;
};

// ---- phase two: the temporary files -------------------------------------------------------------

bool IsInPlace(const JournalLine& line) { return line.kind == JournalLine::File && line.path == line.target; }

// Makes the folders and writes every temporary file the journal lists, each checked and flushed.
// *created: how many of the files written in place (in folders the update makes) it made.
bool WriteTemporaries(HANDLE journal, ZipExtractor& extractor, Outcome* failure, size_t* created)
{
    *failure = Outcome::Staged;
    *created = 0;
    return WalkJournal(journal, [&](const JournalLine& line) {
        // Made since the plan by someone else, the folder is not the update's alone: what is in
        // it may not be ours to write in place or to remove. The next launch plans anew.
        if (line.kind == JournalLine::Folder) return CreateDirectoryW(line.path.c_str(), nullptr) != FALSE;
        const bool inPlace = IsInPlace(line);
        const ZipResult written = extractor.WriteEntryTo(line.index, line.path.c_str(), true, inPlace);
        // A file in place that could not be made is not ours.
        if (inPlace && written != ZipFileUnavailable) ++*created;
        if (written == ZipOk) return true;
        // The same result can come from the archive or from the platform: the cause decides.
        if (!extractor.PlatformFailed()) *failure = Outcome::Permanent;
        return false;
    });
}

// ---- recovery: finishing or undoing what a journal lists ----------------------------------------

bool IsFolderAt(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A move, tried again while the file is held for a moment.
bool MoveRetrying(const wchar_t* from, const wchar_t* to)
{
    SharingRetry retry;
    while (!MoveFileExW(from, to, 0))
        if (!retry.PauseAfter(GetLastError())) return false;
    return true;
}

// A temporary or set-aside file: gone once it is deleted or missing; one written read-only, as its
// entry has it, or set aside read-only is cleared first.
bool RemoveFileOfOurs(const wchar_t* path)
{
    SharingRetry retry;
    for (;;) {
        if (DeleteFileW(path) || IsMissing(GetLastError())) return true;
        if (GetLastError() == ERROR_ACCESS_DENIED && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(path))
            return true;
        if (!retry.PauseAfter(GetLastError())) return false;
    }
}

// How one file's step into place went.
enum class Step {
    Fresh,   // moved into a free place
    Aside,   // moved in once the target was set aside
    Before,  // done by an earlier try: its target may have been set aside
    Never,   // a folder took the target's place: the file was dropped
    Failed,
};

// Moves a temporary file to its target. A target that is there is renamed to its set-aside name
// first: a file in use can be renamed, though not replaced.
Step MoveIntoPlace(const JournalLine& line)
{
    if (IsInPlace(line)) return Step::Fresh;  // written there, in a folder the update made
    bool setAside = false;
    SharingRetry retry;
    for (;;) {
        if (MoveFileExW(line.path.c_str(), line.target.c_str(), 0)) return setAside ? Step::Aside : Step::Fresh;
        DWORD error = GetLastError();
        if (IsMissingFile(line.path.c_str())) return Step::Before;
        if (IsFolderAt(line.target.c_str())) {
            // This file can never go there.
            return RemoveFileOfOurs(line.path.c_str()) ? Step::Never : Step::Failed;
        }
        if (!setAside && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            // Once only: a set-aside name already taken holds the old file, or is not ours to
            // replace.
            if (MoveRetrying(line.target.c_str(), line.aside.c_str())) {
                setAside = true;
                continue;
            }
            error = GetLastError();
        }
        if (!retry.PauseAfter(error)) return Step::Failed;
    }
}

// Takes one file's step back: the new file returns to its temporary name, the set-aside one to its
// place. Each part shows in the folder, so that a step half taken back is finished again later.
bool TakeBack(const JournalLine& line)
{
    if (IsInPlace(line)) return true;  // it goes with the undoing
    if (IsMissingFile(line.path.c_str())) {
        if (GetFileAttributesW(line.target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (!IsMissing(GetLastError())) return false;
        } else if (!IsFolderAt(line.target.c_str()) && !MoveRetrying(line.target.c_str(), line.path.c_str())) {
            return false;
        }
    }
    if (IsMissingFile(line.aside.c_str())) return true;  // the target was not there
    return MoveRetrying(line.aside.c_str(), line.target.c_str());
}

// The full path of a name relative to the install folder, for Windows' deletion at its next start.
bool FullPathOf(const std::wstring& relative, std::wstring* full)
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);
    if (length == 0 || length >= std::size(folder)) return false;
    *full = folder;
    if (!IsSeparator(full->back())) *full += L'\\';
    *full += relative;
    return true;
}

// A name the list of set-aside files may hold: relative, inside the install folder, ~fw*.old.
bool IsSetAsideName(const std::wstring& name)
{
    if (!IsInsideInstallFolder(name)) return false;
    const std::wstring canonical = CanonicalName(name.c_str());
    if (canonical.empty()) return false;
    const size_t leaf = canonical.find_last_of(L'\\') + 1;
    const size_t length = canonical.size() - leaf;
    return length > 7 && IsNameOfOurs(canonical.c_str() + leaf, length) && EqualsFolded(canonical.substr(canonical.size() - 4), L".old");
}

// Set-aside files that earlier launches could not delete go once they are free.
void RemoveHeldSetAsides()
{
    std::vector<std::wstring> held;
    bool present = false;
    if (!ReadSetAsideList(&held, &present) || !present) return;
    std::vector<std::wstring> still;
    for (const std::wstring& path : held)
        if (IsSetAsideName(path) && !RemoveFileOfOurs(path.c_str())) still.push_back(path);
    if (still.size() != held.size() || held.empty()) (void)WriteSetAsideList(still);
}

// Once every file is in place, the files set aside go; one still in use (a running program, the
// launcher itself) stays, listed for a later launch and named to Windows for its next start. False
// when the journal could not be read through or the list not written: the journal stays, for
// another try.
bool RemoveSetAsides(HANDLE journal, const std::vector<bool>& mayHaveAside)
{
    std::vector<std::wstring> held;
    size_t fileLine = 0;
    const bool walked = WalkJournal(journal, [&](const JournalLine& line) {
        if (line.kind != JournalLine::File) return true;
        const bool look = fileLine < mayHaveAside.size() && mayHaveAside[fileLine];
        ++fileLine;
        if (!look || RemoveFileOfOurs(line.aside.c_str())) return true;
        held.push_back(line.aside);
        std::wstring full;
        if (FullPathOf(line.aside, &full)) (void)MoveFileExW(full.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return true;
    });
    if (!walked) return false;
    // The journal names them until the list does.
    if (held.empty()) return RemoveFileOfOurs(kSetAsideListTempName);
    std::vector<std::wstring> listed;
    bool present = false;
    if (!ReadSetAsideList(&listed, &present)) return false;
    listed.insert(listed.end(), held.begin(), held.end());
    return WriteSetAsideList(listed);
}

// Takes back the first `count` file steps, the last first (two entries may name one file).
bool TakeBackMoves(HANDLE journal, size_t count)
{
    std::vector<JournalLine> lines;
    const bool read = WalkJournal(journal, [&](const JournalLine& line) {
        if (line.kind == JournalLine::File) lines.push_back(line);
        return lines.size() < count;
    });
    if (!read && lines.size() < count) return false;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!TakeBack(*line)) return false;
    return true;
}

enum class MovesEnd { InPlace, TakenBack, Stuck };

// Moves every file of a committed journal into place. When one cannot go, every step is taken
// back and the journal says so: the old version is whole again and the installation is undone.
// Only a step that cannot be taken back either (or any failed step of a version 1 journal, which
// has no rollback record) leaves the journal committed, for a later launch to finish. untouched: nothing was moved yet, so that a
// file that moves into a free place set nothing aside.
MovesEnd FinishMoves(HANDLE journal, bool untouched)
{
    std::vector<bool> mayHaveAside;  // by file line, one bit each
    bool failed = false;
    bool replaced = false;  // a version 1 journal: its moves are only ever finished
    const bool walked = WalkJournal(journal, [&](const JournalLine& line) {
        if (line.kind != JournalLine::File) return true;
        const Step step = MoveIntoPlace(line);
        mayHaveAside.push_back(step == Step::Aside || step == Step::Before ||
                               (!untouched && step == Step::Fresh && !IsInPlace(line)));
        replaced = replaced || line.replaces;
        if (step != Step::Failed) return true;
        failed = true;
        return replaced;  // what a version 1 journal cannot take back, it finishes as far as it can
    });
    if (!failed && walked) return RemoveSetAsides(journal, mayHaveAside) ? MovesEnd::InPlace : MovesEnd::Stuck;
    if (!failed || replaced) return MovesEnd::Stuck;
    if (!TakeBackMoves(journal, mayHaveAside.size()) || !AppendRollbackRecord(journal)) return MovesEnd::Stuck;
    return MovesEnd::TakenBack;
}

bool RemoveMadeFolder(const wchar_t* path)
{
    if (RemoveDirectoryW(path)) return true;
    const DWORD error = GetLastError();
    // A folder that holds what is not ours stays; it is no longer the update's alone. A file in
    // its place is not a folder of ours at all.
    return IsMissing(error) || error == ERROR_DIR_NOT_EMPTY || error == kNotAFolder;
}

// A journal under its temporary name belongs to an installation that ended before its list was
// whole: nothing it names was written. Held open, it belongs to one still at work.
bool RemoveStaleTempJournal()
{
    winapi::ScopedFile stale(CreateFileW(kJournalTempName,
                                         DELETE,
                                         0,        // none: fails while its writer holds it
                                         nullptr,  // no security attributes
                                         OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL,
                                         nullptr));  // no template
    if (!stale) return IsMissing(GetLastError());
    stale.Reset();
    return DeleteFileW(kJournalTempName) || IsMissing(GetLastError());
}

enum class Recovery {
    None,      // no journal
    Finished,  // every file moved into place; the update went with the journal
    Undone,    // what it wrote is removed: the old version is whole, the update stays
    Waiting,   // a journal stays: held by another launcher, of another version, or a step failed
};

// Finishes (after the commit record) or undoes (before it, or once the moves were taken back) the
// installation a journal lists; each step is a move or a deletion that shows in the folder, so
// that this can stop anywhere and run again. What a launch knows of the installation it just
// tried: that it moved nothing yet after its commit record, or how many files it made in place
// before it failed (those after them, if any are there, are not its own).
struct KnownSoFar {
    bool justCommitted = false;
    size_t createdInPlace = SIZE_MAX;
};

Recovery RecoverInstallation(const KnownSoFar& known = {})
{
    if (!RemoveStaleTempJournal()) return Recovery::Waiting;
    winapi::ScopedFile journal;
    // A scanner may look at the journal for a moment; another launcher holds it for longer.
    for (SharingRetry retry; !journal;) {
        journal.Reset(CreateFileW(kJournalName,
                                  GENERIC_READ | GENERIC_WRITE,
                                  0,        // nobody else works on it meanwhile
                                  nullptr,  // no security attributes
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL,
                                  nullptr));  // no template
        if (!journal && !retry.PauseAfter(GetLastError()))
            return IsMissing(GetLastError()) ? Recovery::None : Recovery::Waiting;
    }

    const JournalState state = CheckJournal(journal.Get());
    if (state == JournalState::Unreadable || state == JournalState::OtherVersion) return Recovery::Waiting;
    bool undo = state == JournalState::Open || state == JournalState::RolledBack;
    if (state == JournalState::Committed) {
        const MovesEnd moves = FinishMoves(journal.Get(), known.justCommitted);
        if (moves == MovesEnd::Stuck) return Recovery::Waiting;
        undo = moves == MovesEnd::TakenBack;
    }
    if (undo) {
        bool done = true;
        std::vector<std::wstring> madeFolders;
        size_t inPlace = 0;
        const bool walked = WalkJournal(journal.Get(), [&](const JournalLine& line) {
            if (line.kind == JournalLine::Folder)
                madeFolders.push_back(line.path);
            else if ((!IsInPlace(line) || inPlace++ < known.createdInPlace) && !RemoveFileOfOurs(line.path.c_str()))
                done = false;
            return true;
        });
        // The innermost first.
        for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder)
            if (!RemoveMadeFolder(folder->c_str())) done = false;
        if (!done || !walked) return Recovery::Waiting;
    }
    // A damaged journal names nothing that can be trusted: it goes, and what it named stays.
    journal.Reset();
    if (!RemoveFileOfOurs(kJournalName)) return Recovery::Waiting;
    if (undo || state == JournalState::Damaged) return Recovery::Undone;
    // The update a finished journal installed; with an undone one it stays staged.
    DeleteStagedArchive();
    return Recovery::Finished;
}

// ---- the installation ---------------------------------------------------------------------------

Outcome Cause(const ZipExtractor& extractor) { return extractor.PlatformFailed() ? Outcome::Staged : Outcome::Permanent; }

// known: what the recovery of this installation, now and at the end of the launch, may take for
// granted.
Outcome InstallArchive(KnownSoFar& known)
{
    ZipExtractor extractor;
    if (extractor.Open() != ZipOk) return Cause(extractor);
    EntryRecord count;
    (void)extractor.QueryEntry(-1, count);

    JournalWriter journal;
    std::vector<bool> superseded;
    std::optional<Planner> plan;
    bool planned = true;
    // Planned once more, without the earlier ones, when two entries name one file; the list of
    // the first plan is not sealed and goes.
    for (int round = 0; round < 2; ++round) {
        // There already: another launcher installs at this moment, or one was killed while it
        // wrote the list and its journal could not be removed.
        if (!journal.Create()) return Outcome::Staged;
        plan.emplace(extractor, journal, superseded);
        for (int32_t i = 0; planned && i < count.index; ++i) planned = plan->Add(i);
        planned = planned && plan->Finish();
        if (!planned || round == 1 || (superseded = plan->Superseded()).empty()) break;
        journal.Close();
        (void)DeleteFileW(kJournalTempName);
    }
    if (!planned || plan->empty() || !journal.Seal()) {
        // Nothing was written but the list.
        journal.Close();
        (void)DeleteFileW(kJournalTempName);
        if (!planned) return plan->failure();
        return plan->empty() ? Outcome::Applied : Outcome::Staged;
    }

    Outcome outcome = Outcome::Staged;
    if (WriteTemporaries(journal.Handle(), extractor, &outcome, &known.createdInPlace)) {
        known.createdInPlace = SIZE_MAX;  // every one
        known.justCommitted = journal.Commit();
        outcome = known.justCommitted ? Outcome::Applied : Outcome::Staged;
    }
    // update.zip is closed before the journal's end may delete it.
    (void)extractor.Close();
    journal.Close();
    // The moves into place, or the removal of what was written: the same steps as after a launch
    // that ended here. Moves taken back leave the update for a later launch.
    if (RecoverInstallation(known) == Recovery::Undone && outcome == Outcome::Applied) outcome = Outcome::Staged;
    known.justCommitted = false;  // moved by now, where it could
    return outcome;
}

// Makes the staged copy reach the disk before the pending update is deleted: otherwise a power
// loss could leave neither a whole update.zip nor temp\update.zip.
bool FlushStagedCopy(const std::string& staged)
{
    wchar_t path[1024] = {};
    if (MultiByteToWideChar(CP_ACP, 0, staged.c_str(), -1, path, static_cast<int>(std::size(path))) == 0) return false;
    winapi::ScopedFile file(CreateFileW(path,
                                        GENERIC_WRITE,
                                        FILE_SHARE_READ,
                                        nullptr,  // no security attributes
                                        OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL,
                                        nullptr));  // no template
    return file && FlushFileBuffers(file.Get());
}

// The pending update goes once its copy is staged; a step that fails is tried once more, so that
// the same update is not staged and installed again at the next launch.
void StageCopy(const std::string& pending, const std::string& staged)
{
    if (!CopyFileA(pending.c_str(), staged.c_str(), FALSE)) return;
    if (!FlushStagedCopy(staged) && !FlushStagedCopy(staged)) return;
    if (_unlink(pending.c_str()) != 0) (void)_unlink(pending.c_str());
}

}  // namespace

bool GetModuleFolderAnsi(char (&folder)[1024])
{
    char path[1024] = {};
    const DWORD length = GetModuleFileNameA(GetModuleHandleW(nullptr), path, static_cast<DWORD>(std::size(path)));
    // A path that filled the buffer was cut: its folder may be another one.
    if (length == 0 || length >= std::size(path)) return false;
    const char* lastBackslash = std::strrchr(path, '\\');
    if (!lastBackslash) return false;
    const size_t folderLength = static_cast<size_t>(lastBackslash - path) + 1;
    std::memset(folder, 0, sizeof folder);
    std::memcpy(folder, path, folderLength);  // shorter than path, which fits
    return true;
}

void StageUpdate()
{
    ResetSharingRetries();
    // Files an earlier installation set aside while they were in use go once they are free.
    RemoveHeldSetAsides();
    // An installation that a launch left open is finished or undone before anything else; while
    // it stays open, a newer pending update waits in temp\ and does not replace the staged one.
    const bool noJournal = RecoverInstallation() != Recovery::Waiting;

    char folder[1024] = {};
    if (!GetModuleFolderAnsi(folder)) return;

    // Missing or undeletable leftovers are passed over.
    for (const char* leftover : kLeftovers) (void)_unlink((std::string(folder) + leftover).c_str());

    const std::string pending = std::string(folder) + "temp\\" + "update.zip";
    const std::string staged = std::string(folder) + "update.zip";
    if (!noJournal || _access(pending.c_str(), 0) != 0) return;
    // Only a copy that is there, on the disk, ends the pending state; otherwise the next launch
    // tries again.
    StageCopy(pending, staged);
}

void ApplyUpdateArchive()
{
    // An installation still open waits, and the update with it.
    if (RecoverInstallation() == Recovery::Waiting) return;
    if (_access("update.zip", 0) != 0) return;
    KnownSoFar known;
    Outcome outcome = InstallArchive(known);
    // A step that failed once is tried again now, as the next launch would; what stays open after
    // that waits for the next launch, with update.zip.
    const Recovery again = RecoverInstallation(known);
    // A set-aside file that could not be deleted only for a moment goes now; one in use stays.
    RemoveHeldSetAsides();
    if (again == Recovery::Waiting) return;
    if (again == Recovery::Undone && outcome == Outcome::Applied) outcome = Outcome::Staged;
    if (outcome != Outcome::Staged) DeleteStagedArchive();
}

}  // namespace update
