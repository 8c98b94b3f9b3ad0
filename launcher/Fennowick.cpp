// The launcher's entry point and the fixed order of one run: guard, hand-off or launch path
// (registration, own folder, log records, update, shortcut, start of the main application).
#include <iterator>
#include <string>

#include "launcher/command_line.h"
#include "launcher/instance_guard.h"
#include "launcher/interface_language.h"
#include "launcher/launcher_records.h"
#include "launcher/link_scheme.h"
#include "launcher/main_application.h"
#include "launcher/text_conversion.h"
#include "shortcut/desktop_shortcut.h"
#include "shortcut/product_config.h"
#include "update/update_install.h"
#include "winapi/bounded_format.h"
#include "winapi/parent_path.h"
#include "winapi/winapi.h"

using namespace launcher;

namespace {

// Ctrl and Alt held (either key of each pair) at the moment of the start.
bool ControlAndAltHeld()
{
    return (GetAsyncKeyState(VK_CONTROL) & 0x8000) && (GetAsyncKeyState(VK_MENU) & 0x8000);
}

const wchar_t* NameOrNull(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }

// The launcher's own folder, or an empty text when the module path does not tell it: a path cut
// to fit its buffer names some other folder (its parent may be C:\), and one without a folder
// none at all.
std::wstring LauncherFolder(const wchar_t (&modulePath)[MAX_PATH], DWORD pathLength)
{
    if (pathLength == 0 || pathLength >= std::size(modulePath)) return std::wstring();
    return winapi::ParentPath(modulePath);
}

// A name inside a folder; a drive root keeps its own separator.
std::wstring InFolder(const std::wstring& folder, const wchar_t* name)
{
    return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

void RefreshShortcutFromConfig(const wchar_t* modulePath, const std::wstring& launcherFolder)
{
    // The path buffers hold 260 units: a folder too long for the configuration path means no
    // shortcut work this run rather than a cut path.
    wchar_t configPath[MAX_PATH] = {};
    if (!winapi::FormatBounded(configPath, std::size(configPath), kConfigPathFormat, launcherFolder.c_str())) return;

    shortcut::ShortcutNames names;
    if (!shortcut::ReadProductConfig(names, configPath)) return;

    // An icon path that does not fit stays empty: the link keeps the icon it has.
    wchar_t iconPath[MAX_PATH] = {};
    (void)winapi::FormatBounded(iconPath, std::size(iconPath), kIconPathFormat, launcherFolder.c_str(),
                                kProductBaseName);

    const bool chinese = IsChineseUi();
    const std::wstring& oldName = chinese ? names.shortcut_cn : names.shortcut_en;
    const std::wstring& newName = chinese ? names.shortcut_new_cn : names.shortcut_new_en;
    (void)shortcut::RefreshDesktopShortcut(NameOrNull(oldName), NameOrNull(newName), modulePath, kProductBaseName,
                                           iconPath[0] ? iconPath : nullptr, launcherFolder.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    LaunchRequest request = ParseCommandLine(commandLine);

    if (!CheckRunningInstance(request.forcedMode)) {
        if (!request.hasLink) return 0;
        return SendLinkToRunningInstance(request.linkPayload);
    }

    WriteRegFun();

    wchar_t modulePath[MAX_PATH] = {};
    const DWORD pathLength = GetModuleFileNameW(instance, modulePath, static_cast<DWORD>(std::size(modulePath)));
    const std::wstring launcherFolder = LauncherFolder(modulePath, pathLength);
    // The update uses names relative to the current directory.
    const bool inLauncherFolder = !launcherFolder.empty() && SetCurrentDirectoryW(launcherFolder.c_str()) != FALSE;

    std::wstring parameters = request.parameters;
    // Complete before the update starts; the parameters as given, without the administrator suffix.
    WriteRecord(kClassPathRecord, WideToChsString(kMainAppFileName));
    WriteRecord(kParametersRecord, WideToChsString(parameters));

    // With administrator rights the launcher installs into, and points the shortcut at, nothing but
    // its own folder: wherever else it stands, it would extract whatever update.zip lies there.
    if (inLauncherFolder) {
        update::StageUpdate();
        update::ApplyUpdateArchive();
        RefreshShortcutFromConfig(modulePath, launcherFolder);
    }
    // Without its own folder there is no kivo.exe of ours to start.
    if (launcherFolder.empty()) return 0;

    if (ControlAndAltHeld()) parameters += kAdminSuffix;
    // By its full path, with its folder as working folder: a bare name would be looked for in the
    // current directory (which the failed move may have left elsewhere) and then along the search
    // path, and a program of that name found there would run with administrator rights.
    const std::wstring mainApplication = InFolder(launcherFolder, kMainAppFileName);
    (void)ShellExecuteW(nullptr,  // no owner window
                        kShellVerb, mainApplication.c_str(), parameters.c_str(), launcherFolder.c_str(), SW_SHOW);
    return 0;
}
