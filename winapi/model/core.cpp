// Linux model only: the world object, the fault plan and the call record, handles, the module and
// the small user interface pieces (message box, key state, ShellExecuteW, debugger output).
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <wctype.h>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <unordered_map>

#include "gathered_writes.h"
#include "world.h"

namespace winmodel {

namespace {

// The one world of the model: null until the first World() call creates it, and deleted and
// replaced only by Reset().
WorldState* g_world = nullptr;

// mkdtemp replaces the XXXXXX in the pattern's own buffer, so the returned string is the unique
// directory it created; without a sandbox no modelled file call could work, hence the abort.
std::string MakeSandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "winmodel-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// The error_code overload keeps removal failures from throwing, and the empty check keeps
// remove_all from being handed an empty path.
void RemoveSandbox(const std::string& path)
{
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// A static object whose destructor runs at program exit and removes the sandbox of whatever world
// is alive then; Reset removes the earlier sandboxes itself.
struct SandboxCleanup {
    ~SandboxCleanup()
    {
        if (g_world) RemoveSandbox(g_world->sandbox);
    }
} g_cleanup;

// The test program's, not the world's (see ReportRefusalsTo).
RefusalHandler g_refusalHandler = nullptr;

// The index of a call's name in the call table; a name that is not there is refused (-1).
int IndexOfListed(std::string_view name, const char* refusedBy)
{
    // Built once on first use from the call table; with a name listed twice, emplace keeps the
    // first index.
    static const std::unordered_map<std::string_view, int> byName = [] {
        std::unordered_map<std::string_view, int> names;
        for (int i = 0; i < kModelCallCount; ++i) names.emplace(kModelCalls[i], i);
        return names;
    }();
    const auto listed = byName.find(name);
    if (listed != byName.end()) return listed->second;
    const std::string message = std::string(refusedBy) + " names \"" + std::string(name) +
                                "\", which is not a modelled call (winapi/model/call_table.h)";
    // With a handler installed the refusal is reported and -1 returned, so each caller must treat
    // a negative index as "no such call"; without one the process ends.
    if (g_refusalHandler) {
        g_refusalHandler(message);
        return -1;
    }
    std::fprintf(stderr, "winmodel: %s\n", message.c_str());
    std::abort();
}

}  // namespace

// Creates the world on first use, so no call needs an explicit setup step; the sandbox gets a C
// folder and, below it, the Public desktop folder.
WorldState& World()
{
    if (!g_world) {
        g_world = new WorldState;
        g_world->sandbox = MakeSandbox();
        std::filesystem::create_directories(g_world->sandbox + "/C");
        // A Windows installation always has the all-users desktop.
        std::filesystem::create_directories(g_world->sandbox + "/C/Users/Public/Desktop");
    }
    return *g_world;
}

// Every host descriptor held by a handle is closed before the world is deleted. The following
// World() call then builds a fresh world, so fault rules, counters, the call log and the sandbox
// all start over.
void Reset()
{
    if (g_world) {
        for (auto& [handle, object] : g_world->handles)
            if (object.fd >= 0) ::close(object.fd);
        RemoveSandbox(g_world->sandbox);
        delete g_world;
        g_world = nullptr;
    }
    World();
}

// Returns true when a fault rule hits, with lastError already set to that rule's error. The call
// is counted and logged first, so a failed call still counts toward later rules and CallsNamed.
bool EnterCall(int call)
{
    WorldState& w = World();
    // A write may add to the writes gathered for its handle; any other call sees the file whole.
    static constexpr int kWriteFile = ModelCallIndex("WriteFile");
    // Gathered writes are flushed before any call other than WriteFile, so consecutive writes may
    // keep gathering.
    if (!w.gathered.empty() && call != kWriteFile) FlushGatheredWrites();
    ++w.totalCalls;
    // nth is this call's 1-based count among calls of the same name, this one included.
    const long nth = ++w.callCounts[static_cast<size_t>(call)];
    if (w.keepCallLog) w.callLog.emplace_back(call);
    // A limit of 0 or less turns the check off; with a limit of 1000, the 1001st call aborts.
    if (w.callLimit > 0 && w.totalCalls > w.callLimit) {
        const std::string_view name = kModelCalls[call];
        std::fprintf(stderr, "winmodel: more than %ld platform calls, the last %.*s: taken for a hang\n", w.callLimit,
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    for (const FaultRule& rule : w.faults) {
        // A rule with a negative call counts all calls; otherwise only calls of its own name
        // count, and any other call gives 0 and skips the rule. For a rule on WriteFile with nth
        // 3, the third WriteFile fails, and with persistent set every later one fails too. The
        // first rule that matches wins.
        const long count = rule.call < 0 ? w.totalCalls : (rule.call == call ? nth : 0);
        if (count == 0) continue;
        if (count == rule.nth || (rule.persistent && count > rule.nth)) {
            ++w.faultsHit;
            w.lastError = rule.error;
            return true;
        }
    }
    return false;
}

void ReportRefusalsTo(RefusalHandler handler) { g_refusalHandler = handler; }

void FailCall(std::string_view call, long nth, DWORD error, bool persistent)
{
    // A refused name adds no rule when a refusal handler is installed.
    const int index = IndexOfListed(call, "FailCall");
    if (index >= 0) World().faults.push_back(FaultRule{index, nth, persistent, error});
}

// The rule's call of -1 counts every modelled call, so n = 5 fails the fifth call whatever its
// name.
void FailNthCall(long n, bool persistent, DWORD error) { World().faults.push_back(FaultRule{-1, n, persistent, error}); }

void ClearFaults() { World().faults.clear(); }

void SetCallLimit(long calls) { World().callLimit = calls; }
long CallCount() { return World().totalCalls; }
void KeepCallLog(bool keep) { World().keepCallLog = keep; }
long FaultsHit() { return World().faultsHit; }
const std::vector<CallName>& CallLog() { return World().callLog; }
long CallsNamed(std::string_view call)
{
    const int index = IndexOfListed(call, "CallsNamed");
    // A refused name gives a count of 0.
    return index < 0 ? 0 : World().callCounts[static_cast<size_t>(index)];
}

std::string_view CallName::View() const { return kModelCalls[index_]; }

bool operator==(CallName call, std::string_view name)
{
    if (call.View() == name) return true;
    // A listed name just differs; any other is refused.
    (void)IndexOfListed(name, "a comparison with the call record");
    return false;
}

std::ostream& operator<<(std::ostream& out, CallName call) { return out << call.View(); }

void InvalidParameter(const char* what)
{
    std::fprintf(stderr, "winmodel: invalid parameter in %s (the Windows runtime would end the process)\n", what);
    std::abort();
}

// Handle values step by 4 from nextHandle, which only grows here, so no value is handed out twice
// within one world.
HANDLE NewHandle(HandleObject object)
{
    WorldState& w = World();
    HANDLE handle = reinterpret_cast<HANDLE>(w.nextHandle);
    w.nextHandle += 4;
    w.handles.emplace(handle, std::move(object));
    return handle;
}

HandleObject* FindHandle(HANDLE handle)
{
    auto it = World().handles.find(handle);
    // The pointer points into the map and stays valid across later insertions, but not once that
    // handle is erased.
    return it == World().handles.end() ? nullptr : &it->second;
}

// Windows upper-cases file names and ordinal comparisons with a table covering the whole of
// UTF-16, one unit at a time; the "C" locale of glibc would fold ASCII letters only.
std::wstring UpperCase(const std::wstring& text)
{
    // Created once; if the C.UTF-8 locale cannot be made, folding falls back to towupper under the
    // process's current locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (static_cast<std::uint32_t>(c) > 0xFFFF) continue;  // a surrogate pair on Windows: not folded
        wint_t folded = unicode ? ::towupper_l(static_cast<wint_t>(c), unicode) : std::towupper(static_cast<wint_t>(c));
        // A fold that would leave the 16-bit range is dropped and the unit kept as it was.
        if (folded <= 0xFFFF) c = static_cast<wchar_t>(folded);
    }
    return upper;
}

// Names made only of ASCII are folded by hand, a-z to A-Z (L"abc.txt" gives L"ABC.TXT"); a single
// unit at or above 0x80 sends the whole name through UpperCase.
std::wstring UpperName(const std::wstring& text)
{
    for (wchar_t c : text)
        if (static_cast<std::uint32_t>(c) >= 0x80) return UpperCase(text);
    std::wstring upper(text);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return upper;
}

void SetModulePath(const std::wstring& windowsPath) { World().modulePath = windowsPath; }
// The only module handle the model knows; GetModuleFileName accepts this value or null and rejects
// any other.
HINSTANCE ModuleInstance() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x400000)); }
void SetAnsiCodePage(UINT codePage) { World().ansiCodePage = codePage; }
void SetTimeZoneBiasMinutes(long bias) { World().biasMinutes = bias; }
void SetKeyDown(int virtualKey, bool down)
{
    if (down)
        World().keysDown.insert(virtualKey);
    else
        World().keysDown.erase(virtualKey);
}
// Returns a copy, so later queries do not change a list already taken.
std::vector<int> KeyStateQueries() { return World().keyQueries; }

void AnswerMessageBoxes(int answer) { World().messageBoxAnswer = answer; }
const std::vector<MessageBoxCall>& MessageBoxes() { return World().messageBoxes; }
const std::vector<ShellExecuteCall>& ShellExecutes() { return World().shellExecutes; }
const std::vector<PostedMessage>& PostedMessages() { return World().posted; }
HWND DesktopWindow() { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10010)); }
const std::vector<ChangeNotification>& ChangeNotifications() { return World().notifications; }
const std::vector<std::string>& DebugOutput() { return World().debugOutput; }

}  // namespace winmodel

using namespace winmodel;

DWORD GetLastError() { return World().lastError; }
void SetLastError(DWORD error) { World().lastError = error; }

// Returns false so a BOOL function can end with return Fail(error) and yield FALSE.
bool winmodel::Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

namespace {

// GetModuleFileName truncates to the buffer, terminates it and reports ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyModulePath(const std::basic_string<Char>& path, Char* buffer, DWORD size)
{
    // For a path "C:\a.exe" of 8 characters: with size 9 it fits, 8 is returned and ERROR_SUCCESS
    // set. With size 5, "C:\a" and a terminator are written, and 5 is returned with
    // ERROR_INSUFFICIENT_BUFFER. A size of exactly 8 also truncates, since the terminator needs
    // room.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::copy(path.begin(), path.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    MODEL_CALL("GetModuleFileNameW", 0);
    // Only null or the model's own instance name the module.
    if (module != nullptr && module != ModuleInstance()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CopyModulePath(World().modulePath, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    MODEL_CALL("GetModuleFileNameA", 0);
    if (module != nullptr && module != ModuleInstance()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The path is first converted to the ANSI code page, so the buffer size counts bytes, and
    // characters the code page lacks are written as its replacement.
    return CopyModulePath(EncodeText(CP_ACP, World().modulePath), buffer, size);
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    MODEL_CALL("GetModuleHandleW", nullptr);
    // Every name is reported as not found, even the module's own; only null gives the instance.
    if (name != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return ModuleInstance();
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    MODEL_CALL("MessageBoxW", 0);
    // A null caption is recorded as "Error", and the record notes whether the box had no owner.
    World().messageBoxes.push_back(
        MessageBoxCall{text ? text : L"", caption ? caption : L"Error", type, owner == nullptr});
    // Every box returns the same configured answer.
    return World().messageBoxAnswer;
}

SHORT GetAsyncKeyState(int key)
{
    MODEL_CALL("GetAsyncKeyState", 0);
    World().keyQueries.push_back(key);
    // Each query is recorded; a key marked down gives the high bit 0x8000, any other key gives 0.
    return World().keysDown.count(key) ? static_cast<SHORT>(0x8000) : 0;
}

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show)
{
    MODEL_CALL("ShellExecuteW", reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(2)));
    ShellExecuteCall call;
    call.ownerNull = owner == nullptr;
    call.verb = verb ? verb : L"";
    call.file = file ? file : L"";
    call.parameters = parameters ? parameters : L"";
    call.directoryNull = directory == nullptr;
    call.directory = directory ? directory : L"";
    call.show = show;
    // The current directory at the time of the call is kept with the record, so a test can check
    // what relative names would have meant.
    call.currentDirectory = World().currentDirectory;
    World().shellExecutes.push_back(call);
    // Values above 32 mean success.
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(42));
}

HWND GetDesktopWindow()
{
    MODEL_CALL("GetDesktopWindow", nullptr);
    return DesktopWindow();
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MODEL_CALL("PostMessageW", FALSE);
    // Only recorded; the post always succeeds unless a fault rule hits.
    World().posted.push_back(PostedMessage{window, message, wParam, lParam});
    return TRUE;
}

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2)
{
    if (MODEL_CALL_FAILS("SHChangeNotify")) return;
    // Records only whether both items were null, not what they point to.
    World().notifications.push_back(ChangeNotification{eventId, flags, item1 == nullptr && item2 == nullptr});
}

void OutputDebugStringA(LPCSTR text)
{
    if (MODEL_CALL_FAILS("OutputDebugStringA")) return;
    // Null text is recorded as an empty string.
    World().debugOutput.emplace_back(text ? text : "");
}
