// Linux model only: the one object that holds the model's state. Area sources share it through
// World(); tests reach it only through steering.h.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "call_table.h"
#include "file_records.h"     // the world keeps the records in use
#include "folder_mirrors.h"    // and the folders used last
#include "steering.h"

namespace winmodel {

// Every model call starts with MODEL_CALL("Name", failure): it counts and logs the call and, when
// the fault plan says so, sets the last error and makes the call return its failure value. A call
// that must do more than return on a fault asks MODEL_CALL_FAILS("Name") instead. The name is
// looked up in call_table.h as the model is compiled: one that is not listed does not compile.
bool EnterCall(int call);
template <int call>
struct ListedCall {
    static_assert(call >= 0, "a model call whose name is not in winapi/model/call_table.h");
    static constexpr int index = call;
};
#define MODEL_CALL_FAILS(name) ::winmodel::EnterCall(::winmodel::ListedCall<::winmodel::ModelCallIndex(name)>::index)
#define MODEL_CALL(name, failure)                  \
    do {                                           \
        if (MODEL_CALL_FAILS(name)) return failure; \
    } while (0)

// One rule of the fault plan: the call (an index in kModelCalls, or -1 for any call) fails with
// the error on its nth occurrence, or on every one from then on.
struct FaultRule {
    int call = -1;
    long nth = 1;
    bool persistent = false;
    DWORD error = ERROR_ACCESS_DENIED;
};

std::wstring UpperCase(const std::wstring& text);
// Upper-cased as UpperCase does, with ASCII text (nearly every name) done without a table.
std::wstring UpperName(const std::wstring& text);
// UTF-8 as the model spells names on the host: each unit as it stands, a lone surrogate too, so
// that every Windows name has one.
std::string ToUtf8(const std::wstring& text);
void AppendUtf8(std::string& out, const wchar_t* text, size_t length);
std::wstring FromUtf8(const std::string& text);
// Conversions for the model's own use; they are not platform calls and never fail on purpose.
std::wstring DecodeText(UINT codePage, const std::string& bytes);   // CP_ACP means the ANSI code page
// As WideCharToMultiByte without flags writes it; *replaced tells whether a character the code
// page lacks became the default character.
std::string EncodeText(UINT codePage, const std::wstring& text, bool* replaced = nullptr);
// The Microsoft runtime's default handler for an invalid parameter ends the process; so does the
// model's, naming what was wrong.
[[noreturn]] void InvalidParameter(const char* what);
// Sets the last error and gives the FALSE of a failed BOOL call.
bool Fail(DWORD error);
// Moves the clock that GetTickCount reads, as Sleep does, for model calls that wait (a timed-out
// wait costs its time-out).
void AdvanceClock(DWORD milliseconds);

enum class HandleKind { File, Pipe, Snapshot, Process, Token, Find, Other };

struct HandleObject {
    HandleKind kind = HandleKind::Other;
    // files
    int fd = -1;
    std::wstring key;
    std::string host;
    DWORD access = 0, share = 0;
    // pipes
    std::wstring pipeName;
    // snapshots
    std::vector<DWORD> snapshotPids;
    size_t snapshotPos = 0;
    // folder searches: what matched, as it was when the search started
    std::vector<std::pair<std::wstring, DWORD>> found;  // name, attributes
    size_t foundPos = 0;
    // processes and tokens (their access is kept in `access` above)
    DWORD pid = 0;
};

struct ProcessState {
    DWORD pid;
    std::wstring exeName;
    ProcessOptions options;
    bool alive = true;
    bool terminated = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD pendingExitCode = 0;   // the code it ends with once a lingering termination completes
    long long endsAt = 0;        // ModelClock() at which a terminated process ends
};

struct PipeState {
    PipeOptions options;
    std::vector<std::string> messages;
    std::vector<PipeOpen> opens;
};

struct RegKeyState {
    std::map<std::wstring, std::pair<std::wstring, RegValue>> values;  // upper name -> (name, value)
};

struct OpenRegKey {
    ULONG_PTR root;
    std::wstring path;   // upper-cased, components joined by one backslash; empty for the root
    REGSAM access;
};

// A descriptor of the sandbox folder, closed with the world (paths.cpp).
struct SandboxFolder {
    int fd = -1;
    SandboxFolder() = default;
    SandboxFolder(const SandboxFolder&) = delete;
    SandboxFolder& operator=(const SandboxFolder&) = delete;
    ~SandboxFolder();
};

struct WorldState {
    std::string sandbox;
    SandboxFolder sandboxFolder;
    DWORD lastError = 0;
    // fault plan and call record
    std::vector<FaultRule> faults;
    std::array<long, kModelCallCount> callCounts{};   // by index in kModelCalls
    std::vector<CallName> callLog;
    bool keepCallLog = true;
    long totalCalls = 0;
    long faultsHit = 0;
    long callLimit = 0;
    // handles
    std::map<HANDLE, HandleObject> handles;
    ULONG_PTR nextHandle = 0x1000;
    // files
    std::unordered_map<std::string, CachedMeta> meta;  // by real path: the records in use (file_records.cpp)
    std::map<std::string, FileMeta> metaKept;         // by real path: records the file system refused
    std::vector<FolderMirror> folders;           // the folders used last
    unsigned long long folderUses = 0;
    std::set<std::wstring> locked;       // held by another program with share mode 0 (HoldFileOpen)
    std::map<std::wstring, long long> lockedUntil;  // likewise until that ModelClock() (HoldFileOpenBriefly)
    std::set<std::wstring> imageLocked;  // mapped as a running program's image or a loaded library
    std::vector<std::wstring> rebootDeletions;  // MoveFileExW(..., MOVEFILE_DELAY_UNTIL_REBOOT)
    long long writeLimit = -1, written = 0;
    // Writes to one file handle gathered before they reach the host file (FlushGatheredWrites).
    HANDLE gatheredHandle = nullptr;
    std::vector<char> gathered;
    std::wstring currentDirectory = L"C:\\";
    // module, code pages, clock, keys
    std::wstring modulePath = L"C:\\Program Files\\kivo\\Fennowick.exe";
    UINT ansiCodePage = 1252;
    long biasMinutes = 0;
    long long sleptMilliseconds = 0;   // how far Sleep and waits have moved the clock
    std::set<int> keysDown;
    std::vector<int> keyQueries;
    std::string crtLocale = "C";
    char crtLocaleAnswer[128] = {};    // what setlocale returns, overwritten by each call as the runtime's is
    // processes
    std::vector<ProcessState> processes;
    DWORD nextPid = 1000;
    bool debugPrivilege = false;
    std::vector<ProcessOpen> processOpens;
    // pipes
    std::map<std::wstring, PipeState> pipes;   // by upper-cased pipe name
    // registry
    std::map<std::pair<ULONG_PTR, std::wstring>, RegKeyState> registry;  // (root, upper path)
    std::map<HKEY, OpenRegKey> openKeys;
    std::set<ULONG_PTR> deniedRoots;
    ULONG_PTR nextKey = 0x2000;
    // user interface and shell
    int messageBoxAnswer = IDCANCEL;
    std::vector<MessageBoxCall> messageBoxes;
    std::vector<ShellExecuteCall> shellExecutes;
    std::vector<PostedMessage> posted;
    std::vector<ChangeNotification> notifications;
    std::vector<std::string> debugOutput;
    // shell links
    std::wstring commonDesktop = L"C:\\Users\\Public\\Desktop";
    long comInit = 0;
    long liveShellLinks = 0;
    long shellLinksOutlivingCom = 0;
    std::set<const void*> folderLocations;
    std::vector<ShellLinkCall> shellLinkCalls;
    std::vector<std::wstring> shortcutProblemDialogs;
};

WorldState& World();

HANDLE NewHandle(HandleObject object);
HandleObject* FindHandle(HANDLE handle);

}  // namespace winmodel
