/*
 * Writes event lines to the invocations log under the platform's jobmonitor folder, one line per
 * call, and escapes fields so their text cannot break a line's layout.
 */
#include "peers/jobmonitor/record.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/root.h"

namespace peers {

std::string JobMonitorLogPath() {
    const std::string folder = platform::PlatformDir("jobmonitor");
    // No folder gives an empty path, which AppendRecordLine takes as nothing to record.
    return folder.empty() ? std::string() : folder + "/invocations.log";
}

void AppendJobMonitorRecord(const std::string& line) {
    AppendRecordLine(JobMonitorLogPath(), line);
}

void AppendRecordLine(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string whole = line + "\n";
    // One write: lines of processes appending at once never interleave.
    const ssize_t written = ::write(fd, whole.data(), whole.size());
    (void)written;
    ::close(fd);
}

std::string EscapeRecordField(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is doubled as well so escapes read back unambiguously: a|b becomes a\|b.
        // Other characters, a carriage return included, pass unchanged.
        if (c == '\\' || c == '|') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace peers
