#include "update/update_install.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "update/install_journal.h"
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

// Names no entry may take: the update's own archives and the names of ours.
bool IsReservedName(const std::wstring& name)
{
    if (EqualsFolded(name, L"update.zip") || EqualsFolded(name, L"temp\\update.zip")) return true;
    const size_t leaf = name.find_last_of(L'\\') + 1;  // 0 without a separator
    return IsNameOfOurs(name.c_str() + leaf, name.size() - leaf);
}

// ---- phase one: the plan ----------------------------------------------------------------------

// Walks the central directory once, before anything is written: where every entry goes, which
// folders must be made, and whether each target can be replaced. Writes the list to the journal
// as it goes; memory holds one word per file and per folder, never the names.
class Planner {
public:
    Planner(ZipExtractor& extractor, JournalWriter& journal) : extractor_(extractor), journal_(journal) {}

    bool Add(int32_t index)
    {
        EntryRecord record;
        const ZipResult queried = extractor_.QueryCentralEntry(index, record);
        if (extractor_.PlatformFailed()) return Fail(Outcome::Staged);
        if (queried == ZipNameRefused) return true;  // skipped, as the extractor refuses it
        if (queried != ZipOk) return Fail(Outcome::Permanent);
        const std::wstring name = CanonicalName(record.name);
        if (name.empty() || IsReservedName(name) || !Fits(name)) return true;
        // A name that ends with a separator names a folder, whatever its attributes say, as
        // every zip tool takes it.
        const size_t length = std::wcslen(record.name);
        if ((record.attributes & FILE_ATTRIBUTE_DIRECTORY) || IsSeparator(record.name[length - 1])) return EnsureFolder(name);
        // The temporary file beside the target must fit as well, as the extractor has it.
        if (!Fits(TemporaryNameFor(name.substr(0, name.find_last_of(L'\\') + 1), index))) return true;
        return AddFile(index, name);
    }

    // A file of the update where a folder of it goes, or the reverse.
    bool Finish()
    {
        for (uint64_t file : files_)
            if (folders_.count(file)) return Fail(Outcome::Permanent);
        return true;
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
        const std::wstring temp = TemporaryNameFor(folder.empty() ? folder : folder + L"\\", index);
        return Record(journal_.AddFile(index, temp, target));
    }

    bool CheckReplaceable(const std::wstring& target)
    {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) || Fail(Outcome::Staged);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(Outcome::Permanent);
        // A move does not replace a read-only file.
        if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(Outcome::Staged);
        // A move replaces only a file that nobody holds without sharing its deletion.
        winapi::ScopedFile probe(CreateFileW(target.c_str(),
                                             DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr,  // no security attributes
                                             OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL,
                                             nullptr));  // no template
        return probe || Fail(Outcome::Staged);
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
    std::vector<uint64_t> files_;
    std::unordered_set<uint64_t> swept_;
    size_t lines_ = 0;
    Outcome failure_ = Outcome::Staged;
};

// ---- phase two: the temporary files -------------------------------------------------------------

// Makes the folders and writes every temporary file the journal lists, each checked and flushed.
bool WriteTemporaries(HANDLE journal, ZipExtractor& extractor, Outcome* failure)
{
    *failure = Outcome::Staged;
    return WalkJournal(journal, [&](const JournalLine& line) {
        if (line.kind == JournalLine::Folder) {
            if (CreateDirectoryW(line.path.c_str(), nullptr)) return true;
            // Made since the plan by someone else: a folder is as good; a file is in the way.
            const DWORD attributes = GetFileAttributesW(line.path.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        }
        if (extractor.WriteEntryTo(line.index, line.path.c_str(), true) == ZipOk) return true;
        // The same result can come from the archive or from the platform: the cause decides.
        if (!extractor.PlatformFailed()) *failure = Outcome::Permanent;
        return false;
    });
}

// ---- recovery: finishing or undoing what a journal lists ----------------------------------------

bool MoveIntoPlace(const JournalLine& line)
{
    if (MoveFileExW(line.path.c_str(), line.target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Moved before this try.
    if (IsMissingFile(line.path.c_str())) return true;
    // A folder took the target's place since the plan: this file can never go there.
    const DWORD attributes = GetFileAttributesW(line.target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        (void)SetFileAttributesW(line.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(line.path.c_str()) != FALSE;
    }
    return false;
}

bool RemoveTemporary(const wchar_t* path)
{
    if (DeleteFileW(path) || IsMissing(GetLastError())) return true;
    // Written read-only, as its entry has it.
    return SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(path);
}

bool RemoveMadeFolder(const wchar_t* path)
{
    if (RemoveDirectoryW(path)) return true;
    const DWORD error = GetLastError();
    // A folder that holds what is not ours stays; it is no longer the update's alone.
    return IsMissing(error) || error == ERROR_DIR_NOT_EMPTY;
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

// Finishes (after the commit record) or undoes (before it) the installation a journal lists; each
// step is a move or a deletion that shows in the folder, so that this can stop anywhere and run
// again. True when no journal is left.
bool RecoverInstallation()
{
    if (!RemoveStaleTempJournal()) return false;
    winapi::ScopedFile journal(CreateFileW(kJournalName,
                                           GENERIC_READ,
                                           0,        // nobody else works on it meanwhile
                                           nullptr,  // no security attributes
                                           OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL,
                                           nullptr));  // no template
    if (!journal) return IsMissing(GetLastError());

    const JournalState state = CheckJournal(journal.Get());
    bool done = true;
    if (state == JournalState::Unreadable || state == JournalState::OtherVersion) return false;
    if (state == JournalState::Committed) {
        const bool walked = WalkJournal(journal.Get(), [&](const JournalLine& line) {
            if (line.kind == JournalLine::File && !MoveIntoPlace(line)) done = false;
            return true;
        });
        done = done && walked;
    } else if (state == JournalState::Open) {
        std::vector<std::wstring> madeFolders;
        const bool walked = WalkJournal(journal.Get(), [&](const JournalLine& line) {
            if (line.kind == JournalLine::Folder)
                madeFolders.push_back(line.path);
            else if (!RemoveTemporary(line.path.c_str()))
                done = false;
            return true;
        });
        // The innermost first.
        for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder)
            if (!RemoveMadeFolder(folder->c_str())) done = false;
        done = done && walked;
    }
    // A damaged journal names nothing that can be trusted: it goes, and what it named stays.
    if (!done) return false;
    journal.Reset();
    if (!DeleteFileW(kJournalName) && !IsMissing(GetLastError())) return false;
    // The update a finished journal installed; with an undone one it stays staged.
    if (state == JournalState::Committed) DeleteStagedArchive();
    return true;
}

// ---- the installation ---------------------------------------------------------------------------

Outcome Cause(const ZipExtractor& extractor) { return extractor.PlatformFailed() ? Outcome::Staged : Outcome::Permanent; }

Outcome InstallArchive()
{
    ZipExtractor extractor;
    if (extractor.Open() != ZipOk) return Cause(extractor);
    EntryRecord count;
    (void)extractor.QueryEntry(-1, count);

    JournalWriter journal;
    // There already: another launcher installs at this moment, or one was killed while it wrote
    // the list and its journal could not be removed.
    if (!journal.Create()) return Outcome::Staged;
    Planner plan(extractor, journal);
    bool planned = true;
    for (int32_t i = 0; planned && i < count.index; ++i) planned = plan.Add(i);
    planned = planned && plan.Finish();
    if (!planned || plan.empty() || !journal.Seal()) {
        // Nothing was written but the list.
        journal.Close();
        (void)DeleteFileW(kJournalTempName);
        if (!planned) return plan.failure();
        return plan.empty() ? Outcome::Applied : Outcome::Staged;
    }

    Outcome outcome = Outcome::Applied;
    if (!WriteTemporaries(journal.Handle(), extractor, &outcome) || !journal.Commit()) {
        if (outcome == Outcome::Applied) outcome = Outcome::Staged;
    }
    // update.zip is closed before the journal's end may delete it.
    (void)extractor.Close();
    journal.Close();
    // The moves into place, or the removal of what was written: the same steps as after a launch
    // that ended here.
    (void)RecoverInstallation();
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
    // An installation that a launch left open is finished or undone before anything else; while
    // it stays open, a newer pending update waits in temp\ and does not replace the staged one.
    const bool noJournal = RecoverInstallation();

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
    if (!RecoverInstallation()) return;
    if (_access("update.zip", 0) != 0) return;
    const Outcome outcome = InstallArchive();
    // A step that failed once is tried again now, as the next launch would; what stays open after
    // that waits for the next launch, with update.zip.
    if (!RecoverInstallation()) return;
    if (outcome != Outcome::Staged) DeleteStagedArchive();
}

}  // namespace update
