// The job monitor's stand-ins record each invocation in the platform root, so
// that a test or the main job can see what was started and how.
//
// File: PlatformDir("jobmonitor")/invocations.log, one line per event, each
// written whole with one append:
//   rundll32 pid=<pid> cwd=<folder> argc=<n> argv=<arg 0>|<arg 1>|...
//   qvjm autorun pid=<pid> module=<library path> cmdline=<text>
// Within a field "\", "|" and line breaks are escaped as \\, \| and \n.
#pragma once

#include <string>
#include <vector>

namespace peers {

std::string JobMonitorLogPath();
void AppendJobMonitorRecord(const std::string& line);
// One line appended to a record file with one write (nothing for an empty path).
void AppendRecordLine(const std::string& path, const std::string& line);
std::string EscapeRecordField(const std::string& text);

}  // namespace peers
