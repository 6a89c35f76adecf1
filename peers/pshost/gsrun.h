// Ghostscript as the judge of a PostScript job: renders the file on the null
// page device and tells how many pages it rendered and whether it failed.
#pragma once

#include <string>

namespace peers {

struct GsResult {
    bool ran = false;  // gs could be started and ended by itself
    int exitCode = -1;
    int pages = 0;       // the pages the device put out
    bool error = false;  // gs reported a PostScript error
    std::string output;  // what gs wrote on its output and error streams
    bool ok() const { return ran && exitCode == 0 && !error; }
};

// Runs `gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage <path>`, then asks
// the device for its page count.
GsResult RunGhostscript(const std::string& path);

}  // namespace peers
