/*
 * Implements the process helpers on Linux. Processes are found by walking the numeric entries of
 * /proc and handing each one's executable link, or failing that its command name, to a callback.
 * The search by path rides on that walk, with a Search record as user data that MatchProcess fills
 * in. Modules are counted over the loader's list of loaded objects. Programs start through
 * posix_spawn with every descriptor above the standard three closed in the child;
 * RunProcessAndWait reaps its child itself, and OpenWithAssociatedProgram leaves that to a
 * detached thread.
 */
#include "reporter/core/processutil.h"

#include <dirent.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, handed unchanged to every spawned program.
extern char** environ;

namespace reporter {
namespace {

// Starts a program by its argument vector (no shell), with no descriptor of
// ours beyond the standard three; searches PATH when asked. -1 when it cannot
// be started.
pid_t Spawn(const std::string& file, std::vector<std::string>& args, bool searchPath) {
    // argv points into the buffers of args, which is why args is a non-const reference: data()
    // then gives writable char pointers. The vector ends with the null the exec interface needs.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes every descriptor from 3 upward in the child only, so the parent's sockets and files
    // do not reach the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int rc = searchPath
                 ? ::posix_spawnp(&pid, file.c_str(), &actions, nullptr, argv.data(), environ)
                 : ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

wxString ReadLink(const std::string& path) {
    std::string buffer(4096, '\0');
    ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // whole buffer may be cut short and is dropped, as is an error or an empty link.
    if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return wxString();
    buffer.resize(static_cast<std::size_t>(got));
    return wxString::FromUTF8(buffer);
}

wxString ReadComm(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // Only the first line is kept, without the line break that follows the name.
    std::getline(in, line);
    return wxString::FromUTF8(line);
}

struct Search {
    wxString path;
    wxString fileName;
    bool exact = false;
    bool byName = false;
    pid_t pid = 0;
};

// Returning false ends the walk, and only an exact path match does that. A name match is recorded
// and the walk goes on, since an exact match may still follow; once byName is set, later name
// matches are skipped, so the first one wins. Example: searching /opt/app/tool, a process
// /usr/bin/TOOL is remembered, and /opt/app/tool found later replaces it.
bool MatchProcess(pid_t pid, unsigned, const wxString& baseName, const wxString& fullPath,
                  void* userData) {
    auto* search = static_cast<Search*>(userData);
    if (!fullPath.empty() && fullPath == search->path) {
        search->exact = true;
        search->pid = pid;
        return false;
    }
    if (search->byName) return true;
    wxFileName full(fullPath);
    bool match = !fullPath.empty() && (full.GetFullName().IsSameAs(search->fileName, false) ||
                                       (full.GetName().IsSameAs(search->fileName, false) &&
                                        full.GetExt().IsSameAs("exe", false)));
    // A process whose executable cannot be read still matches by its base name, which is then its
    // command name.
    if (!match) match = wxFileName(baseName).GetFullName().IsSameAs(search->fileName, false);
    if (match) {
        search->byName = true;
        search->pid = pid;
    }
    return true;
}

int CountModule(dl_phdr_info* info, size_t, void* data) {
    auto* wanted = static_cast<std::pair<wxString, int>*>(data);
    // The main program's entry has an empty name and is skipped; returning 0 keeps dl_iterate_phdr
    // going over every object.
    if (info->dlpi_name && *info->dlpi_name &&
        wxFileName(wxString::FromUTF8(info->dlpi_name))
            .GetFullName()
            .IsSameAs(wanted->first, false))
        ++wanted->second;
    return 0;
}

}  // namespace

bool EnumerateProcesses(ProcessCallback callback, void* userData) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc || !callback) return false;
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries whose name is wholly a positive decimal number are processes; names such as
        // self are skipped.
        if (*entry->d_name == '\0' || *end != '\0' || pid <= 0) continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        wxString fullPath = ReadLink(dir + "/exe");
        // The base name as the executable's file name; a process whose
        // executable cannot be read still has its command name.
        wxString baseName =
            fullPath.empty() ? ReadComm(dir + "/comm") : wxFileName(fullPath).GetFullName();
        if (fullPath.empty() && baseName.empty()) continue;  // gone meanwhile
        if (!callback(static_cast<pid_t>(pid), 0, baseName, fullPath, userData)) break;
    }
    return true;
}

bool FindProcessByPath(const wxString& path, pid_t* pid) {
    Search search;
    search.path = path;
    search.fileName = wxFileName(path).GetFullName();
    if (search.fileName.empty()) return false;
    EnumerateProcesses(MatchProcess, &search);
    if (!search.exact && !search.byName) return false;
    if (pid) *pid = search.pid;
    return true;
}

bool KillProcessByPath(const wxString& path) {
    pid_t pid = 0;
    // No matching process counts as success, since there is nothing to end.
    if (!FindProcessByPath(path, &pid)) return true;
    return wxKill(pid, wxSIGTERM) == 0;
}

int GetModuleUsageCount(const wxString& moduleName) {
    std::pair<wxString, int> wanted(moduleName, 0);
    ::dl_iterate_phdr(CountModule, &wanted);
    return wanted.second;
}

int RunProcessAndWait(const wxString& program, const std::vector<wxString>& args) {
    wxString run = program;
    if (wxFileName(program).GetExt().empty() && wxFileName::FileExists(program + ".exe"))
        run += ".exe";
    std::string file = run.utf8_string();
    std::vector<std::string> argStrings;
    for (const wxString& arg : args) argStrings.push_back(arg.utf8_string());
    // With no arguments given, the program's own path becomes argv[0].
    if (argStrings.empty()) argStrings.push_back(file);
    pid_t pid = Spawn(file, argStrings, false);
    if (pid < 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure loses the child's status and
    // gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Example: a child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool OpenWithAssociatedProgram(const wxString& path) {
    wxString ext = wxFileName(path).GetExt();
    if (ext.empty()) return false;
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ext));
    if (!type) return false;
    wxString command;
    if (!type->GetOpenCommand(&command, wxFileType::MessageParameters(path)) || command.empty())
        return false;
    // Split as the shell would quote, but run without one. The framework's own
    // asynchronous start only reaps its child from an event loop, which a
    // caller need not have; a thread of our own reaps it instead.
    std::vector<std::string> argStrings;
    for (const wxString& arg : wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX))
        argStrings.push_back(arg.utf8_string());
    if (argStrings.empty()) return false;
    // The first word is the program, looked up on PATH, and it also stays argv[0].
    pid_t pid = Spawn(argStrings.front(), argStrings, true);
    if (pid < 0) return false;
    // The detached thread only collects the child's status so that the child does not linger as a
    // zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace reporter
