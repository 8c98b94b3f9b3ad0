// Fault sweep over the whole run of wWinMain: from a few realistic starting states, platform call
// number N is made to fail, for N = 1, 2, 3 ... until a run meets no fault, once failing that call
// alone and once failing every call from N on. Whatever fails, a run ends with the exit code of
// the path it took, writes nowhere but the install folder, the all-users desktop and the
// link-scheme key, and leaves every installed file whole: as it was, or as the update has it.
//
// Failing every call from N on is a kill at that point, the way SQLite tests its recovery: the
// process's handles are then closed as its end would close them, and a launch without faults
// follows. After it the install folder must hold the complete old version with the update still
// staged, or the complete new one, and nothing of ours. A launch with one failing call is not
// killed: the install folder must be whole at its own end already.
//
// Every run is the running launcher: its own file is held as a running image, so the update, which
// carries a new Fennowick.exe, must move it aside and leave it there while it runs (the only file
// of ours that may outlive a launch), and a later launch deletes it. A kill between the two moves
// of a file set aside is among the points swept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/zip_builder.h"
#include "../support/installed_launcher.h"
#include "winapi/winapi.h"

namespace {

const wchar_t kParent[] = L"C:\\Program Files";
const wchar_t kInstall[] = L"C:\\Program Files\\kivo app";
const wchar_t kLauncher[] = L"C:\\Program Files\\kivo app\\Fennowick.exe";
const wchar_t kDesktop[] = L"C:\\Users\\Public\\Desktop";
const wchar_t kPipe[] = L"\\\\.\\Pipe\\ZUREZU_kivo";
// Far above what any run of these states makes: more is a loop that does not end.
constexpr long kCallLimit = 200000;

std::wstring InInstall(const std::wstring& relative) { return std::wstring(kInstall) + L"\\" + relative; }
std::wstring OnDesktop(const std::wstring& name) { return std::wstring(kDesktop) + L"\\" + name + L".lnk"; }

// Install-folder names relative to the folder, with '/' between components, as the host tree
// and the archive spell them.
std::wstring WindowsName(const std::string& relative)
{
    std::wstring name;
    for (char c : relative) name += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return name;
}

// ---- The starting states -----------------------------------------------------------------------

// Installed files that every state starts with.
const std::map<std::string, std::string> kInstalled = {
    {"Fennowick.exe", "MZ launcher"},
    {"kivo.exe", "MZ kivo 1.0"},
    {"kivo.ico", std::string("\0\0\1\0icon", 8)},
    {"bin/a.dll", "MZ a 1.0"},
    {"bin/b.dll", "MZ b 1.0"},
    {"readme.txt", "kivo 1.0\r\n"},
};

// An update of several entries: the launcher, which runs, and the main application, which runs until
// the guard ends it; a folder, a replaced and a new file in it, one deflated text; the installed
// bin/b.dll and kivo.ico are not part of it.
std::string UpdateArchive(std::map<std::string, std::string>* files)
{
    ziptest::Archive archive;
    auto add = [&](const std::string& name, const std::string& data, uint16_t method) {
        ziptest::Entry entry;
        entry.name = name;
        entry.data = data;
        entry.method = method;
        if (name.back() == '/') entry.externalAttributes = 0x10;
        archive.entries.push_back(entry);
        if (name.back() != '/') (*files)[name] = data;
    };
    add("Fennowick.exe", "MZ launcher 2.0", 0);
    add("kivo.exe", "MZ kivo 2.0 " + std::string(3000, 'k'), 8);
    add("bin/", "", 0);
    add("bin/a.dll", "MZ a 2.0", 0);
    add("bin/c.dll", "MZ c 2.0 (new)", 0);
    add("data/sub/new.txt", "in folders the update makes", 8);
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the new readme\r\n";
    add("readme.txt", text, 8);
    return ziptest::Build(archive);
}

std::string Config()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
           "  <shortcut_cn>\xE6\x97\xA7 kivo</shortcut_cn>\n"
           "  <shortcut_en>Kivo</shortcut_en>\n"
           "  <shortcut_new_cn>\xE6\x96\xB0 kivo</shortcut_new_cn>\n"
           "  <shortcut_new_en>Kivo Studio</shortcut_new_en>\n"
           "</config>\n";
}

enum class StateId { ForcedUpdateAndShortcuts, HandOff, PlainLaunchStagedUpdate };

struct State {
    StateId id;
    const char* name;
    const wchar_t* commandLine;
    bool handOff;  // the path the run takes when nothing fails
};

const State kStates[] = {
    {StateId::ForcedUpdateAndShortcuts, "ForcedUpdateAndShortcuts", L"forcerun:--page 2", false},
    {StateId::HandOff, "HandOff", L"\"tessaluvian://open?id=42&name=x\"", true},
    {StateId::PlainLaunchStagedUpdate, "PlainLaunchStagedUpdate", L"--page 2", false},
};

void PrintTo(const State& state, std::ostream* out) { *out << state.name; }

// What the state's update installs (empty when it has none).
struct Prepared {
    std::map<std::string, std::string> updateFiles;
    std::string pending, staged;  // the bytes of temp\update.zip and update.zip, when present
};

Prepared Prepare(const State& state)
{
    winmodel::Reset();
    winmodel::SetCallLimit(kCallLimit);
    Prepared prepared;
    for (const auto& [name, bytes] : kInstalled) winmodel::MakeFile(InInstall(WindowsName(name)), bytes);
    winmodel::SetModulePath(kLauncher);
    winmodel::MakeFolder(kDesktop);
    winmodel::MakeFolder(L"C:\\Users\\someone\\Documents");
    winmodel::MakeFile(L"C:\\Users\\someone\\Documents\\notes.txt", "not the launcher's");
    winmodel::MakeCurrentDirectory(kParent);
    winmodel::SetRegString(HKEY_CURRENT_USER, L"SOFTWARE\\kivo", L"Language", L"zh-CN");
    winmodel::SetRegString(HKEY_CLASSES_ROOT, L".txt", L"", L"txtfile");

    switch (state.id) {
    case StateId::ForcedUpdateAndShortcuts: {
        winmodel::ProcessOptions running;
        running.imagePath = InInstall(L"kivo.exe");  // locked while it runs
        winmodel::AddProcess(L"kivo.exe", running);
        prepared.pending = UpdateArchive(&prepared.updateFiles);
        winmodel::MakeFile(InInstall(L"temp\\update.zip"), prepared.pending);
        winmodel::MakeFile(InInstall(L"temp\\update.td1"), "leftover");
        winmodel::MakeFile(InInstall(L"ProductConfig.xml"), Config());
        winmodel::ShellLinkData link;
        link.path = kLauncher;
        link.description = L"kivo";
        link.workingDirectory = kInstall;
        link.iconPath = InInstall(L"kivo.ico");
        EXPECT_TRUE(winmodel::MakeShellLink(OnDesktop(L"\x65E7 kivo"), link));
        EXPECT_TRUE(winmodel::MakeShellLink(OnDesktop(L"\x65B0 kivo"), link));
        break;
    }
    case StateId::HandOff:
        winmodel::AddProcess(L"kivo.exe");
        winmodel::AnswerMessageBoxes(IDCANCEL);
        winmodel::ServePipe(kPipe);
        break;
    case StateId::PlainLaunchStagedUpdate:
        prepared.staged = UpdateArchive(&prepared.updateFiles);
        winmodel::MakeFile(InInstall(L"update.zip"), prepared.staged);
        break;
    }
    return prepared;
}

// ---- Snapshots ---------------------------------------------------------------------------------

struct TreeSnapshot {
    std::map<std::string, std::string> files;  // host path relative to the sandbox -> bytes
    std::set<std::string> folders;
};

TreeSnapshot SnapshotTree()
{
    namespace fs = std::filesystem;
    TreeSnapshot snapshot;
    const fs::path root = winmodel::SandboxRoot();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            snapshot.folders.insert(relative);
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            snapshot.files[relative] = bytes.str();
        }
    }
    return snapshot;
}

// Every value of every key, by "root|KEY|name".
std::map<std::wstring, std::pair<DWORD, std::string>> SnapshotRegistry()
{
    const std::pair<HKEY, const wchar_t*> roots[] = {
        {HKEY_CLASSES_ROOT, L"HKCR"}, {HKEY_CURRENT_USER, L"HKCU"}, {HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_USERS, L"HKU"}};
    std::map<std::wstring, std::pair<DWORD, std::string>> values;
    for (const auto& [root, rootName] : roots) {
        for (const std::wstring& key : winmodel::RegKeys(root)) {
            values[std::wstring(rootName) + L"|" + key + L"|"] = {REG_NONE, "(key)"};
            for (const std::wstring& name : winmodel::RegValueNames(root, key)) {
                winmodel::RegValue value;
                if (winmodel::GetRegValue(root, key, name, &value))
                    values[std::wstring(rootName) + L"|" + key + L"|" + name] = {value.type, value.data};
            }
        }
    }
    return values;
}

bool UnderLinkScheme(const std::wstring& entry)
{
    const std::wstring prefix = L"HKCR|TESSALUVIAN";
    return entry.compare(0, prefix.size(), prefix) == 0 &&
           (entry.size() == prefix.size() || entry[prefix.size()] == L'\\' || entry[prefix.size()] == L'|');
}

// The host-tree prefix of a Windows folder, relative to the sandbox, ending in '/'.
std::string TreePrefix(const std::wstring& folder)
{
    return std::filesystem::relative(winmodel::HostPath(folder), winmodel::SandboxRoot()).generic_string() + "/";
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// ---- Old, new or mixed -----------------------------------------------------------------------------

enum class Version { Old, New, Mixed };

const char* VersionName(Version version)
{
    return version == Version::Old ? "old" : version == Version::New ? "new" : "mixed";
}

bool IsUpdateArchive(const std::string& relative)
{
    return relative == "update.zip" || relative == "temp/update.zip" || relative == "temp/update.td1";
}

bool IsOurs(const std::string& relative)
{
    const std::string leaf = relative.substr(relative.find_last_of('/') + 1);
    return StartsWith(leaf, "~fw") || StartsWith(leaf, "~FW");
}

// A file an installation moved aside (~fw*.old).
bool IsSetAside(const std::string& relative)
{
    return IsOurs(relative) && relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".old") == 0;
}

// A file set aside that a running program still holds, or the list that names such files: the
// only files of ours that may outlive a launch.
bool IsHeldSetAside(const std::string& relative)
{
    if (relative == "~fwaside.lst") return true;
    return IsSetAside(relative) && winmodel::ImageLocked(InInstall(WindowsName(relative)));
}

bool Staged(const TreeSnapshot& tree, const std::string& installPrefix)
{
    return tree.files.count(installPrefix + "update.zip") || tree.files.count(installPrefix + "temp/update.zip");
}

// The launcher's run ends: Windows lets go of its image, wherever it was moved. tree: the folders
// as the run left them.
void EndLauncherImage(const TreeSnapshot& tree, const std::string& installPrefix)
{
    winmodel::LockImage(kLauncher, false);
    for (const auto& file : tree.files) {
        const std::string& path = file.first;
        if (path.compare(0, installPrefix.size(), installPrefix) != 0) continue;
        const std::string relative = path.substr(installPrefix.size());
        if (IsSetAside(relative)) winmodel::LockImage(InInstall(WindowsName(relative)), false);
    }
}

// A launch runs from the launcher's file, when there is one.
int RunInstalledLauncher(const wchar_t* commandLine)
{
    if (winmodel::Exists(kLauncher)) winmodel::LockImage(kLauncher);
    return RunLauncher(commandLine);
}

// What the install folder holds now, against what it held before the run (the old version) and
// that overlaid by the update (the new one). The update's own archives do not count; files of
// ours make it mixed.
Version Classify(const TreeSnapshot& before, const TreeSnapshot& after, const Prepared& prepared,
                 const std::string& installPrefix, std::string* why, bool countOurs = true)
{
    std::map<std::string, std::string> oldFiles, newFiles, now;
    std::set<std::string> oldFolders, newFolders, nowFolders;
    auto relative = [&](const std::string& path, std::string* out) {
        if (!StartsWith(path, installPrefix)) return false;
        *out = path.substr(installPrefix.size());
        return !IsUpdateArchive(*out);
    };
    std::string name;
    for (const auto& [path, bytes] : before.files)
        if (relative(path, &name)) oldFiles[name] = bytes;
    for (const auto& [path, bytes] : after.files)
        if (relative(path, &name) && (countOurs || !IsOurs(name))) now[name] = bytes;
    for (const std::string& path : before.folders)
        if (relative(path + "/", &name)) oldFolders.insert(name);
    for (const std::string& path : after.folders)
        if (relative(path + "/", &name)) nowFolders.insert(name);
    newFiles = oldFiles;
    newFolders = oldFolders;
    for (const auto& [file, bytes] : prepared.updateFiles) {
        newFiles[file] = bytes;
        for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
            newFolders.insert(file.substr(0, slash) + "/");
    }
    for (auto file = now.begin(); file != now.end();) {
        if (IsHeldSetAside(file->first)) {
            file = now.erase(file);
        } else if (IsOurs(file->first)) {
            *why = "a file of ours: " + file->first;
            return Version::Mixed;
        } else {
            ++file;
        }
    }
    if (now == oldFiles && nowFolders == oldFolders) return Version::Old;
    if (now == newFiles && nowFolders == newFolders) return Version::New;
    for (const auto& [file, bytes] : now)
        if (!newFiles.count(file) && !oldFiles.count(file)) *why = "a file of neither version: " + file;
    for (const std::string& folder : nowFolders)
        if (!newFolders.count(folder)) *why = "a folder of neither version: " + folder;
    if (why->empty()) *why = "old and new files together";
    return Version::Mixed;
}

// ---- One run -------------------------------------------------------------------------------------

struct RunOutcome {
    int exitCode = -1;
    long calls = 0;
    long faultsHit = 0;
    std::string failedCall;  // the call at the failing position
    long failedOccurrence = 0;
    Version version = Version::Old;  // after the launch that follows
    Version killed = Version::Old;   // as the kill left it, files of ours aside
    bool betweenMoves = false;       // the kill left a file set aside and its new one not yet in place
};

class LaunchFaultSweep : public ModelTest, public testing::WithParamInterface<std::tuple<State, bool>> {
protected:
    // The message a served pipe receives when nothing fails: it tells a whole hand-off apart.
    void LearnCleanRun(const State& state)
    {
        const Prepared prepared = Prepare(state);
        const int exitCode = RunInstalledLauncher(state.commandLine);
        ASSERT_EQ(exitCode, 0);
        ASSERT_EQ(winmodel::FaultsHit(), 0);
        cleanCalls_ = winmodel::CallCount();
        if (state.handOff) {
            const std::vector<std::string> messages = winmodel::PipeMessages(kPipe);
            ASSERT_EQ(messages.size(), 1u);
            ASSERT_FALSE(messages[0].empty());
            ASSERT_EQ(messages[0].back(), '\0');
            cleanMessage_ = messages[0];
            ASSERT_EQ(winmodel::CallsNamed("ShellExecuteW"), 0);
        } else {
            ASSERT_EQ(winmodel::ShellExecutes().size(), 1u);
        }
        // Without faults the state does all it is there for, or the sweep would prove little.
        for (const auto& [name, bytes] : prepared.updateFiles) {
            std::string installed;
            EXPECT_TRUE(winmodel::ReadWholeFile(InInstall(WindowsName(name)), &installed) && installed == bytes) << name;
        }
        EXPECT_FALSE(winmodel::Exists(InInstall(L"update.zip")));
        EXPECT_FALSE(winmodel::Exists(InInstall(L"temp\\update.zip")));
        if (!prepared.updateFiles.empty()) {
            // The old launcher, still running, is set aside and named for Windows' next start.
            EXPECT_TRUE(winmodel::Exists(InInstall(L"~fwaside.lst")));
            ASSERT_EQ(winmodel::RebootDeletions().size(), 1u);
            EXPECT_TRUE(winmodel::ImageLocked(winmodel::RebootDeletions()[0]));
        }
        if (state.id == StateId::ForcedUpdateAndShortcuts) {
            EXPECT_TRUE(winmodel::MessageBoxes().empty());
            for (const winmodel::ProcessRecord& process : winmodel::Processes())
                if (process.exeName == L"kivo.exe") {
                    EXPECT_FALSE(process.alive);
                }
            winmodel::ShellLinkData link;
            EXPECT_TRUE(winmodel::ReadShellLink(OnDesktop(L"\x65B0 kivo"), &link));
            EXPECT_EQ(link.path, kLauncher);
            EXPECT_EQ(link.description, L"kivo");
        }
    }

    RunOutcome RunWithFault(const State& state, long n, bool persistent)
    {
        const Prepared prepared = Prepare(state);
        const TreeSnapshot before = SnapshotTree();
        const auto registryBefore = SnapshotRegistry();
        const std::string installPrefix = TreePrefix(kInstall);
        const std::string desktopPrefix = TreePrefix(kDesktop);

        winmodel::FailNthCall(n, persistent);
        RunOutcome outcome;
        outcome.exitCode = RunInstalledLauncher(state.commandLine);
        outcome.calls = winmodel::CallCount();
        outcome.faultsHit = winmodel::FaultsHit();
        const auto& log = winmodel::CallLog();
        if (outcome.faultsHit > 0 && static_cast<size_t>(n) <= log.size()) {
            const winmodel::CallName failedCall = log[static_cast<size_t>(n) - 1];
            outcome.failedCall = failedCall;
            for (long i = 0; i < n; ++i) outcome.failedOccurrence += log[static_cast<size_t>(i)] == failedCall;
        }

        SCOPED_TRACE(testing::Message() << "failing call: " << outcome.failedCall << " #" << outcome.failedOccurrence);

        // The path: the launch path ends by starting kivo.exe, unless the launcher could not read
        // its own path (its last GetModuleFileNameW failed): then nothing is started from anywhere.
        // The hand-off never starts it.
        const bool launched = winmodel::CallsNamed("ShellExecuteW") > 0;
        const auto lastPathRead = std::find(log.rbegin(), log.rend(), "GetModuleFileNameW");
        const long lastPathIndex = static_cast<long>(log.rend() - lastPathRead) - 1;
        const bool ownPathLost =
            lastPathRead != log.rend() && lastPathIndex >= n - 1 && (persistent || lastPathIndex == n - 1);
        if (launched) {
            EXPECT_EQ(outcome.exitCode, 0) << "launch path";
            EXPECT_EQ(winmodel::CallsNamed("ShellExecuteW"), 1);
        } else if (ownPathLost) {
            EXPECT_EQ(outcome.exitCode, 0) << "launch path without the launcher's own path";
        } else {
            EXPECT_TRUE(state.handOff) << "the launch path ended before starting kivo.exe";
            const std::vector<std::string> messages = winmodel::PipeMessages(kPipe);
            const bool whole = messages.size() == 1 && messages[0] == cleanMessage_;
            EXPECT_EQ(outcome.exitCode, whole ? 0 : 1) << "hand-off, " << messages.size() << " message(s)";
            EXPECT_LE(messages.size(), 1u);
            // A partial message is a failed hand-off, never a different link.
            for (const std::string& message : messages) EXPECT_EQ(cleanMessage_.compare(0, message.size(), message), 0);
        }

        // Nothing may stay open, unless the very call that releases it was made to fail.
        std::set<std::string> failed;
        for (size_t i = static_cast<size_t>(n) - 1; i < log.size() && (persistent || i == static_cast<size_t>(n) - 1); ++i)
            failed.insert(log[i]);
        if (!failed.count("CloseHandle") && !failed.count("FindClose")) {
            EXPECT_EQ(winmodel::OpenHandles(), 0);
        }
        if (!failed.count("RegCloseKey")) {
            EXPECT_EQ(winmodel::OpenRegKeys(), 0);
        }
        if (!failed.count("CoUninitialize")) {
            EXPECT_EQ(winmodel::ComInitCount(), 0);
        }
        if (!failed.count("ILFree") && !failed.count("CoTaskMemFree")) {
            EXPECT_EQ(winmodel::LiveFolderLocations(), 0);
        }
        EXPECT_EQ(winmodel::LiveShellLinks(), 0);

        // The registry changes under the link-scheme key only.
        const auto registryAfter = SnapshotRegistry();
        for (const auto& [entry, value] : registryBefore) {
            if (UnderLinkScheme(entry)) continue;
            auto it = registryAfter.find(entry);
            EXPECT_TRUE(it != registryAfter.end() && it->second == value) << "registry changed: " << Narrow(entry);
        }
        for (const auto& [entry, value] : registryAfter)
            EXPECT_TRUE(UnderLinkScheme(entry) || registryBefore.count(entry)) << "registry added: " << Narrow(entry);

        // Files: outside the two folders nothing changes; installed files stay whole.
        const TreeSnapshot after = SnapshotTree();
        auto inInstall = [&](const std::string& path) { return StartsWith(path, installPrefix); };
        auto onDesktop = [&](const std::string& path) { return StartsWith(path, desktopPrefix); };
        for (const auto& [path, bytes] : before.files) {
            auto it = after.files.find(path);
            if (!inInstall(path)) {
                if (onDesktop(path)) continue;
                EXPECT_TRUE(it != after.files.end() && it->second == bytes) << "changed outside: " << path;
                continue;
            }
            const std::string relative = path.substr(installPrefix.size());
            if (relative == "temp/update.zip" || relative == "update.zip" || relative == "temp/update.td1") {
                // The update's own files and a leftover come and go.
                if (it != after.files.end()) {
                    EXPECT_EQ(it->second, bytes) << relative;
                }
                continue;
            }
            if (it == after.files.end()) {
                // A kill between the two moves of a file set aside: the old file is beside its place.
                const std::string folder = path.substr(0, path.find_last_of('/') + 1);
                bool setAside = false;
                for (const auto& [other, otherBytes] : after.files)
                    setAside = setAside || (persistent && StartsWith(other, folder) && other.find('/', folder.size()) == std::string::npos &&
                                            IsSetAside(other) && otherBytes == bytes);
                EXPECT_TRUE(setAside) << "installed file missing: " << relative;
                outcome.betweenMoves = outcome.betweenMoves || setAside;
                continue;
            }
            auto update = prepared.updateFiles.find(relative);
            const bool asBefore = it->second == bytes;
            const bool asUpdate = update != prepared.updateFiles.end() && it->second == update->second;
            EXPECT_TRUE(asBefore || asUpdate) << "installed file damaged: " << relative;
        }
        for (const auto& [path, bytes] : after.files) {
            if (before.files.count(path)) continue;
            if (!inInstall(path)) {
                EXPECT_TRUE(onDesktop(path)) << "written outside: " << path;
                if (onDesktop(path)) {
                    EXPECT_EQ(path.substr(path.size() - 4), ".lnk") << path;
                }
                continue;
            }
            const std::string relative = path.substr(installPrefix.size());
            if (relative == "update.zip") {
                // Staged from the pending update: the whole archive, never a part of it.
                EXPECT_EQ(bytes, prepared.pending) << "staged archive";
                continue;
            }
            // Files of ours stay only after a kill, for the next launch to finish or undo, or where
            // a handle could not be closed: the launcher itself still holds the file. The old
            // launcher, set aside, stays while it runs.
            if (IsOurs(relative)) {
                EXPECT_TRUE(persistent || failed.count("CloseHandle") || IsHeldSetAside(relative))
                    << "a file of ours after a launch that was not killed: " << relative;
                if (IsHeldSetAside(relative) && relative != "~fwaside.lst") {
                    // The launcher, or kivo.exe when the guard could not end it.
                    EXPECT_TRUE(bytes == kInstalled.at("Fennowick.exe") || bytes == kInstalled.at("kivo.exe")) << relative;
                }
                continue;
            }
            auto update = prepared.updateFiles.find(relative);
            if (update == prepared.updateFiles.end()) {
                ADD_FAILURE() << "stray file in the install folder: " << relative;
            } else if (!persistent || before.folders.count(path.substr(0, path.find_last_of('/')))) {
                // A kill may cut short a file written in place in a folder the update makes: the
                // next launch removes it with the folder.
                EXPECT_EQ(bytes, update->second) << "new file incomplete: " << relative;
            }
        }
        for (const std::string& folder : before.folders)
            EXPECT_TRUE(after.folders.count(folder)) << "folder removed: " << folder;
        for (const std::string& folder : after.folders)
            EXPECT_TRUE(before.folders.count(folder) || inInstall(folder + "/")) << "folder made outside: " << folder;

        std::string why;
        const bool staged = Staged(after, installPrefix);
        if (!persistent && !prepared.updateFiles.empty() && !failed.count("CloseHandle")) {
            // Not killed: whole at its own end, the update installed or still there to install.
            const Version version = Classify(before, after, prepared, installPrefix, &why);
            EXPECT_NE(version, Version::Mixed) << "after the launch: " << why;
            EXPECT_TRUE(version == Version::New ? !staged : staged) << "the update after a launch that left the "
                                                                    << VersionName(version) << " version";
        }

        outcome.killed = Classify(before, after, prepared, installPrefix, &why, false);
        why.clear();

        // The process ends, and the next launch meets no fault.
        winmodel::EndOfProcess();
        EndLauncherImage(after, installPrefix);
        winmodel::ClearFaults();
        const int again = RunInstalledLauncher(state.commandLine);
        EXPECT_TRUE(again == 0 || state.handOff) << "the launch after";
        const TreeSnapshot settled = SnapshotTree();
        outcome.version = Classify(before, settled, prepared, installPrefix, &why);
        EXPECT_NE(outcome.version, Version::Mixed) << "after the launch that followed: " << why;
        const bool stillStaged = Staged(settled, installPrefix);
        if (outcome.version == Version::Old && !prepared.updateFiles.empty()) {
            EXPECT_TRUE(stillStaged) << "the old version without its update";
        }
        if (outcome.version == Version::New) {
            EXPECT_FALSE(stillStaged) << "the new version with its update still there";
        }
        return outcome;
    }

    long cleanCalls_ = 0;
    std::string cleanMessage_;
};

TEST_P(LaunchFaultSweep, EveryFailingCallKeepsTheRunSound)
{
    const State& state = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    LearnCleanRun(state);
    if (HasFatalFailure()) return;

    const auto start = std::chrono::steady_clock::now();
    long runs = 0;
    long longestRun = 0;
    long failingRuns = 0;
    std::set<std::string> names;
    std::set<std::pair<std::string, long>> sites;
    std::map<Version, long> versions, killed;
    long betweenMoves = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << state.name << (persistent ? ", persistent" : ", once") << ", call " << n);
        const RunOutcome outcome = RunWithFault(state, n, persistent);
        ++runs;
        longestRun = std::max(longestRun, outcome.calls);
        if (HasFailure() && ++failingRuns >= 5) break;  // enough to show the fault
        if (outcome.faultsHit == 0) break;
        ++versions[outcome.version];
        ++killed[outcome.killed];
        betweenMoves += outcome.betweenMoves;
        names.insert(outcome.failedCall);
        sites.insert({outcome.failedCall, outcome.failedOccurrence});
        ASSERT_LE(n, cleanCalls_) << "a fault past the clean run's calls";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(runs, cleanCalls_ + 1);  // every call of the clean run was made to fail once
    RecordProperty("runs", static_cast<int>(runs));
    RecordProperty("call_names", static_cast<int>(names.size()));
    RecordProperty("call_sites", static_cast<int>(sites.size()));
    std::cout << "[ sweep    ] " << state.name << (persistent ? " (persistent)" : " (once)") << ": " << runs
              << " runs, " << names.size() << " distinct calls, " << sites.size()
              << " distinct (call, occurrence) sites, clean run " << cleanCalls_ << " calls, longest run "
              << longestRun << " calls; the faulty run left old " << killed[Version::Old] << ", new "
              << killed[Version::New] << ", in the middle of its moves " << killed[Version::Mixed]
              << " (between the two moves of a file set aside " << betweenMoves << ")"
              << "; the next launch left old " << versions[Version::Old] << ", new " << versions[Version::New]
              << ", mixed " << versions[Version::Mixed] << "; " << seconds << " s\n";
}

std::string ParamName(const testing::TestParamInfo<std::tuple<State, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Persistent" : "_Once");
}

INSTANTIATE_TEST_SUITE_P(States, LaunchFaultSweep, testing::Combine(testing::ValuesIn(kStates), testing::Bool()),
                         ParamName);

}  // namespace
