// Linux model only: the steering surface for tests. Set up the world the launcher sees, read what
// it did, and plan faults. Every fixture starts with winmodel::Reset(), which gives a fresh
// sandbox folder and forgets every state, record and fault plan of the test before.
//
// The model does not notice changes made to its sandbox in another way than through the model (a
// test writing to a HostPath directly). It reads each folder once and keeps what it read current
// with its own changes: after changing a folder another way, call ForgetFolders(). It keeps each
// file's attributes and times with the file, and those in use in memory: a file replaced behind
// its back may show the attributes the model held for its path. Noticing such changes would cost
// every look-up: a folder's modification time moves in clock ticks of milliseconds on Linux before
// 6.13, so a change in the tick of the model's own last change goes unseen; inotify sees every
// change, but reading its queue at each look-up and after each of the model's own changes made
// the update benchmark's 20,000 small files a tenth slower.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"

namespace winmodel {

void Reset();

// ---- Fault plan -------------------------------------------------------------------------------
// Calls are named as the model's call table has them (winapi/model/call_table.h): the Win32 names
// ("CreateFileW"), the C runtime's ("_wfopen_s") and the COM methods' ("IPersistFile::Save"). A
// name that is not in the table is a fault of the test, never a call that just does not happen:
// every steering call below refuses it through the refusal handler.
using RefusalHandler = void (*)(const std::string& message);
// The host tests' fixture makes a refusal a failure of the running test; without a handler the
// model names the refused name and aborts. The handler belongs to the test program, not to the
// world, and stays through Reset.
void ReportRefusalsTo(RefusalHandler handler);

// A call fails with the given error, as Windows reports that failure for the call (INVALID_HANDLE_VALUE,
// FALSE, a status code, an HRESULT ...): on its nth occurrence (1-based), or on every one from then
// on when persistent.
void FailCall(std::string_view call, long nth = 1, DWORD error = ERROR_ACCESS_DENIED, bool persistent = false);
// The same for the nth platform call of the run, whichever it is.
void FailNthCall(long n, bool persistent = false, DWORD error = ERROR_ACCESS_DENIED);
void ClearFaults();                            // no call fails from now on; counts go on
long CallCount();                              // platform calls made since Reset
long FaultsHit();                              // calls that were made to fail
long CallsNamed(std::string_view call);

// One entry of the call record. It compares with a name as a string would, but a name that is
// not in the call table is refused, so that a misspelt name never just matches nothing.
class CallName {
public:
    explicit CallName(int index) : index_(index) {}
    std::string_view View() const;
    operator std::string() const { return std::string(View()); }
    friend bool operator==(CallName a, CallName b) { return a.index_ == b.index_; }
    friend bool operator!=(CallName a, CallName b) { return a.index_ != b.index_; }
    friend bool operator==(CallName call, std::string_view name);
    friend bool operator!=(CallName call, std::string_view name) { return !(call == name); }
    friend bool operator==(std::string_view name, CallName call) { return call == name; }
    friend bool operator!=(std::string_view name, CallName call) { return !(call == name); }

private:
    int index_;
};
std::ostream& operator<<(std::ostream& out, CallName call);
const std::vector<CallName>& CallLog();        // all calls in order
// The record grows with every call; a program that makes millions of calls and never reads it
// (the update benchmark) switches it off. Counts are kept either way.
void KeepCallLog(bool keep);
// A run that makes more platform calls than this is taken for a hang: the model names the last
// call and aborts the process (0: no limit, the default).
void SetCallLimit(long calls);

// ---- Files ------------------------------------------------------------------------------------
// The sandbox is a real folder; Windows drive X: lives in <sandbox>/X. Paths given here are
// Windows paths.
std::string SandboxRoot();
std::string HostPath(const std::wstring& windowsPath);   // the real Linux path behind a Windows path
// After changing the sandbox's folders in another way than through the model (see the top of
// this file): the model reads each folder anew when it next needs it.
void ForgetFolders();
void MakeFile(const std::wstring& windowsPath, const std::string& bytes);  // makes folders on the way
bool ReadWholeFile(const std::wstring& windowsPath, std::string* bytes);
bool Exists(const std::wstring& windowsPath);
void MakeFolder(const std::wstring& windowsPath);
DWORD Attributes(const std::wstring& windowsPath);       // INVALID_FILE_ATTRIBUTES when absent
void SetAttributes(const std::wstring& windowsPath, DWORD attributes);
// A file held open by another process with share mode 0: opening it in any way, deleting it or
// moving it fails with ERROR_SHARING_VIOLATION; a move onto it with ERROR_ACCESS_DENIED.
void HoldFileOpen(const std::wstring& windowsPath, bool locked = true);
// The same for a moment, as a virus scanner holds a file: until the model clock (Sleep) has moved
// on by that many milliseconds.
void HoldFileOpenBriefly(const std::wstring& windowsPath, DWORD milliseconds);
// A file mapped as a running program's image or a loaded library: it can be read and renamed (the
// lock goes with it), but opening it for writing fails with ERROR_SHARING_VIOLATION, and deleting
// it or moving another file onto it with ERROR_ACCESS_DENIED.
void LockImage(const std::wstring& windowsPath, bool locked = true);
bool ImageLocked(const std::wstring& windowsPath);
// Full paths given to MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT), in order.
const std::vector<std::wstring>& RebootDeletions();
// Writes to files on this path fail once more than limit bytes were written in total (disk full).
void SetWriteLimit(long long bytes);
long OpenFileHandles();                          // file handles not yet closed
void MakeCurrentDirectory(const std::wstring& windowsPath);   // made if missing
std::wstring CurrentDirectory();

// ---- Module, code pages, clock, keys ----------------------------------------------------------
void SetModulePath(const std::wstring& windowsPath);
HINSTANCE ModuleInstance();
void SetAnsiCodePage(UINT codePage);   // 1252 (the default), 936 or 65001 (Windows' UTF-8 option)
void SetTimeZoneBiasMinutes(long bias); // UTC = local + bias, as Windows counts the bias
void SetKeyDown(int virtualKey, bool down);
long long ModelClock();   // milliseconds that Sleep and waits have advanced the clock so far
std::vector<int> KeyStateQueries();

// ---- Processes --------------------------------------------------------------------------------
// The own process is listed in snapshots as well, under the file name of the module path.
struct ProcessOptions {
    bool openableWithoutPrivilege = true;  // OpenProcess works without SeDebugPrivilege
    bool openable = true;                  // false: never opened, even with the privilege
    bool terminable = true;
    std::wstring imagePath;                // image-locked while the process lives (see LockImage)
    DWORD lingerMilliseconds = 0;          // after its termination the process takes this long
                                           // (model clock) to end: until then it is listed,
                                           // can be opened and keeps its image locked
};
DWORD AddProcess(const std::wstring& exeName, const ProcessOptions& options = {});
struct ProcessRecord {
    DWORD pid;
    std::wstring exeName;
    bool alive;
    DWORD exitCode;
    bool terminated;
};
std::vector<ProcessRecord> Processes();
struct ProcessOpen {
    DWORD access;
    BOOL inherit;
    DWORD pid;
    bool granted;
};
std::vector<ProcessOpen> ProcessOpens();   // every OpenProcess call, in order
bool DebugPrivilegeEnabled();
long OpenProcessHandles();
long OpenHandles();   // every kernel handle not yet closed: files, pipes, snapshots, processes, tokens
// What Windows does when a process ends, killed or not: every handle and registry key it left
// open is closed. The world stays, for the next run to find.
void EndOfProcess();

// ---- Pipes ------------------------------------------------------------------------------------
struct PipeOptions {
    bool busy = false;          // every instance busy: opening fails with ERROR_PIPE_BUSY
    long acceptBytes = -1;      // a write takes at most this many bytes (-1: all)
    bool failWrites = false;
};
void ServePipe(const std::wstring& name, const PipeOptions& options = {});
std::vector<std::string> PipeMessages(const std::wstring& name);  // one entry per WriteFile
struct PipeOpen {
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
};
std::vector<PipeOpen> PipeOpens(const std::wstring& name);

// ---- Registry ---------------------------------------------------------------------------------
struct RegValue {
    DWORD type = REG_NONE;
    std::string data;  // raw bytes as stored
};
void SetRegValue(HKEY root, const std::wstring& subKey, const std::wstring& name, const RegValue& value);
void SetRegString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& text);
bool GetRegValue(HKEY root, const std::wstring& subKey, const std::wstring& name, RegValue* value);
bool RegKeyExists(HKEY root, const std::wstring& subKey);
std::vector<std::wstring> RegKeys(HKEY root);   // every key under the root, upper-cased paths
std::vector<std::wstring> RegValueNames(HKEY root, const std::wstring& subKey);
// Key creation, opening for writing and value writes under that root are refused (no administrator
// rights for HKEY_CLASSES_ROOT, for example).
void DenyRegWrites(HKEY root, bool denied = true);
long OpenRegKeys();

// ---- User interface and shell -----------------------------------------------------------------
struct MessageBoxCall {
    std::wstring text;
    std::wstring caption;
    UINT type;
    bool ownerNull;
};
void AnswerMessageBoxes(int answer);   // IDOK or IDCANCEL; the default answer is IDCANCEL
const std::vector<MessageBoxCall>& MessageBoxes();
struct ShellExecuteCall {
    bool ownerNull;
    std::wstring verb, file, parameters;
    bool directoryNull;
    std::wstring directory;
    int show;
    std::wstring currentDirectory;  // the current directory at the moment of the call
};
const std::vector<ShellExecuteCall>& ShellExecutes();
struct PostedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const std::vector<PostedMessage>& PostedMessages();
HWND DesktopWindow();
struct ChangeNotification {
    LONG eventId;
    UINT flags;
    bool itemsNull;
};
const std::vector<ChangeNotification>& ChangeNotifications();
const std::vector<std::string>& DebugOutput();   // one entry per OutputDebugStringA call

// ---- Shell links and the all-users desktop ------------------------------------------------------
// The folder SHGetFolderLocation(CSIDL_COMMON_DESKTOPDIRECTORY) names. It must exist to be
// located; an empty path means the system has none (the call fails).
void SetCommonDesktop(const std::wstring& windowsPath);
struct ShellLinkData {
    std::wstring path, description, workingDirectory, iconPath;
    int iconIndex = 0;
};
// A link file as IPersistFile::Save writes it (folders are made on the way); ReadShellLink is false
// for a missing file or one that is no link.
bool MakeShellLink(const std::wstring& linkPath, const ShellLinkData& data);
bool ReadShellLink(const std::wstring& linkPath, ShellLinkData* data);
long ComInitCount();          // CoInitialize minus CoUninitialize
long LiveShellLinks();        // shell-link objects not yet released
long LiveFolderLocations();   // locations from SHGetFolderLocation not yet freed
long ShellLinksOutlivingCom();  // shell-link objects still alive when COM was last uninitialised
// One call of a shell-link method, with what it was given: the path or text, and the flags, mode,
// remember flag or icon index; pointerNull tells whether the window (Resolve) or the find data
// (GetPath) was null.
struct ShellLinkCall {
    std::string method;   // "Load", "Save", "GetPath", "Resolve", "SetPath", "SetIconLocation" ...
    std::wstring text;
    long value = 0;
    bool pointerNull = true;
};
const std::vector<ShellLinkCall>& ShellLinkCalls();
// The dialog Windows shows when Resolve, without SLR_NO_UI, cannot find a link's target: it waits
// for the user, so a launcher without a window would hang on it. The target of each one.
const std::vector<std::wstring>& ShortcutProblemDialogs();

}  // namespace winmodel
