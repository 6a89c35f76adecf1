// Runs feature texts through Ghostscript inside a small DSC job of our own
// whose prolog, when asked, plays the controller's dictionaries and
// procedures, so a test sees any PostScript error the texts would raise.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace settings::testing {

struct GsResult {
    bool ok = false;
    std::string log;  // what Ghostscript printed
};

// The controller's names as a job finds them on the printer. The page
// properties procedure checks what it is given the way the controller would.
inline constexpr const char* kControllerProlog =
    "userdict /ZarnaYKdict 20 dict put\n"
    "userdict /QZX_LandscapeDoc false put\n"
    "userdict /YKXQZXsetpageproperties {\n"
    "  dup type /dicttype ne { /YKXQZXsetpageproperties cvx /typecheck signalerror } if\n"
    "  dup /YKXsetPrintSize known {\n"
    "    /YKXsetPrintSize get dup length 5 ne\n"
    "      { /YKXQZXsetpageproperties cvx /rangecheck signalerror } if\n"
    "    { type dup /realtype ne exch /integertype ne and\n"
    "      { /YKXQZXsetpageproperties cvx /typecheck signalerror } if } forall\n"
    "  } { pop } ifelse\n"
    "} bind put\n";

// The job: prolog (the controller's names when withController), the feature
// texts in the document setup, one empty page.
inline GsResult RunInGhostscript(const std::string& setup, bool withController) {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("qzx-gs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    const fs::path job = dir / "job.ps";
    const fs::path log = dir / "gs.log";
    {
        std::ofstream out(job, std::ios::binary);
        out << "%!PS-Adobe-3.0\r\n%%Pages: 1\r\n%%EndComments\r\n%%BeginProlog\r\n"
            << (withController ? kControllerProlog : "") << "%%EndProlog\r\n%%BeginSetup\r\n"
            << setup << "%%EndSetup\r\n%%Page: 1 1\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
    }
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" +
                                job.string() + "' > '" + log.string() + "' 2>&1";
    GsResult result;
    const int status = std::system(command.c_str());
    {
        std::ifstream in(log, std::ios::binary);
        result.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    result.ok = status == 0 && result.log.find("Error") == std::string::npos;
    fs::remove_all(dir);
    return result;
}

}  // namespace settings::testing
