/*
 * Decides whether the job monitor may start, and starts it. LaunchJobMonitor takes the plug-in
 * module's file path and hands it to LaunchJobMonitorBeside. That function refuses the system
 * account, and it stops when the registry key is missing and cannot be made. BuildJobMonitorStart
 * turns the plug-in path and the system folder into the program, the command line and the working
 * folder. The process is then created and its handles are closed at once. Any path that would pass
 * the platform limits makes the launch fail rather than run cut short.
 */
#include "psrender/jobmonitor.h"

#include <vector>

#include "platform/base/path.h"
#include "platform/kernel/file.h"
#include "platform/kernel/identity.h"
#include "platform/kernel/process.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/system.h"

namespace psrender {
namespace {

constexpr const char16_t* kMonitorKey = u"SOFTWARE\\QZX\\JOB MONITOR";
// The longest command line, in characters, that process creation accepts.
constexpr std::size_t kMaxCommandLine = 32767;

// Compares with "SYSTEM", folding only ASCII a to z. Both names must end together, so "system"
// matches while "Systems" and "SYS" do not.
bool IsSystemName(const char16_t* name) {
    const char16_t* system = u"SYSTEM";
    std::size_t i = 0;
    for (; name[i] && system[i]; ++i) {
        char16_t c = name[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != system[i]) return false;
    }
    return name[i] == 0 && system[i] == 0;
}

// The token's account: true when it is (or may be) the system account.
bool TokenIsSystem() {
    HANDLE token = nullptr;
    // Each failure to learn the account below answers true, so doubt keeps the monitor from
    // starting.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    DWORD bytes = 0;
    // This first call only reports the size needed, and it fails by design with the null buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::vector<BYTE> info(bytes);
    const bool got = bytes >= sizeof(TOKEN_USER) &&
                     GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes) != FALSE;
    CloseHandle(token);
    if (!got) return true;
    auto* user = reinterpret_cast<TOKEN_USER*>(info.data());
    // The well-known SID decides whatever name the account shows.
    if (platform::SidToText(static_cast<const SID*>(user->User.Sid)) == u"S-1-5-18") return true;
    DWORD nameChars = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use{};
    // Sized query: the lengths come back in characters, terminator included.
    LookupAccountSidW(nullptr, user->User.Sid, nullptr, &nameChars, nullptr, &domainChars, &use);
    if (nameChars == 0 || domainChars == 0) return true;
    std::u16string name(nameChars, u'\0');
    std::u16string domain(domainChars, u'\0');
    if (!LookupAccountSidW(nullptr, user->User.Sid, name.data(), &nameChars, domain.data(),
                           &domainChars, &use))
        return true;
    // An empty name also counts as the system account.
    return name[0] == 0 || IsSystemName(name.c_str());
}

}  // namespace

bool EnsureJobMonitorKey(bool create) {
    platform::ScopedKey key;
    // The ScopedKey objects close their keys on leaving scope; the result only tells whether the
    // key could be opened or made.
    if (RegOpenKeyW(HKEY_CURRENT_USER, kMonitorKey, key.Out()) == ERROR_SUCCESS) return true;
    if (!create) return false;
    platform::ScopedKey made;
    return RegCreateKeyW(HKEY_CURRENT_USER, kMonitorKey, made.Out()) == ERROR_SUCCESS;
}

bool RunsAsSystemAccount() {
    char16_t user[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // The user name is the quick check; when it is not SYSTEM, the token decides.
    if (GetUserNameW(user, &size) && IsSystemName(user)) return true;
    return TokenIsSystem();
}

bool BuildJobMonitorStart(const std::u16string& pluginPath, const std::u16string& systemFolder,
                          JobMonitorStart* start) {
    if (start == nullptr || pluginPath.empty() || pluginPath.size() >= MAX_PATH ||
        systemFolder.empty() || systemFolder.size() >= MAX_PATH)
        return false;
    char16_t drive[_MAX_DRIVE] = {};
    char16_t dir[_MAX_DIR] = {};
    if (_wsplitpath_s(pluginPath.c_str(), drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr,
                      0) != 0)
        return false;
    JobMonitorStart made;
    // Example: "C:\drv\ps.dll" gives folder "C:\drv\" and library "C:\drv\qvjm.dll". System folder
    // "C:\Windows\System32" gives "C:\Windows\System32/rundll32.exe".
    made.folder = std::u16string(drive) + dir;
    const std::u16string library = made.folder + u"qvjm.dll";
    std::u16string system = systemFolder;
    // back() relies on the non-empty check above. A separator is added only when the folder does
    // not already end in one.
    if (system.back() != u'/' && system.back() != u'\\') system += u'/';
    made.application = system + u"rundll32.exe";
    if (library.size() >= MAX_PATH || made.application.size() >= MAX_PATH) return false;
    // The library path is one argument however many blanks it holds; the
    // entry point follows it after the comma, as rundll32 expects.
    made.commandLine = platform::QuoteArgument(made.application) + u" " +
                       platform::QuoteArgument(library) + u",autorun";
    if (made.commandLine.size() > kMaxCommandLine) return false;
    *start = std::move(made);
    return true;
}

bool LaunchJobMonitorBeside(const std::u16string& pluginPath) {
    if (RunsAsSystemAccount()) return false;
    if (!EnsureJobMonitorKey(true)) return false;
    char16_t system[MAX_PATH] = {};
    const UINT chars = GetSystemDirectoryW(system, MAX_PATH);
    // When the buffer is too small, the call returns the size it needs, so a result of MAX_PATH or
    // more means the path did not fit.
    if (chars == 0 || chars >= MAX_PATH) return false;
    JobMonitorStart start;
    if (!BuildJobMonitorStart(pluginPath, system, &start)) return false;
    // The library must exist as a file, not a folder, before any process is started for it.
    const DWORD attributes = GetFileAttributesW((start.folder + u"qvjm.dll").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Process creation may write into its command-line buffer, so it gets a writable,
    // zero-terminated copy.
    std::vector<char16_t> commandLine(start.commandLine.begin(), start.commandLine.end());
    commandLine.push_back(0);
    // The monitor runs in the plug-in's folder and inherits no handles.
    if (!CreateProcessW(start.application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, start.folder.c_str(), &startup, &info))
        return false;
    // The monitor runs on by itself; the platform reaps it when it ends.
    CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
    return true;
}

bool LaunchJobMonitor(HMODULE plugin) {
    char16_t path[MAX_PATH] = {};
    // A result of MAX_PATH means the path was truncated.
    const DWORD chars = GetModuleFileNameW(plugin, path, MAX_PATH);
    // A path cut short is refused, never completed with a wrong folder.
    if (chars == 0 || chars >= MAX_PATH) return false;
    return LaunchJobMonitorBeside(path);
}

}  // namespace psrender
