// Runs feature texts through Ghostscript inside a small DSC job of our own
// whose prolog, when asked, plays the controller's dictionaries and
// procedures, so a test sees any PostScript error the texts would raise.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace settings::testing {

struct GsResult {
    bool ok = false;
    std::string log;  // what Ghostscript printed
};

// The controller's names as a job finds them on the printer. The page
// properties procedure checks what it is given the way the controller would.
inline constexpr const char* kControllerProlog =
    "userdict /ZarnaYKdict 20 dict put\n"
    "globaldict /QZX_LandscapeDoc false put\n"
    // The page procedures: the page number, and the page start that takes it;
    // the page size as the controller saw it before any scaling.
    "true setglobal globaldict /AdobeInitMatrix { initmatrix } bind put false setglobal\n"
    "ZarnaYKdict /GetPgNum { 1 } put\n"
    "ZarnaYKdict /ZarnaBeginPage {\n"
    "  type /integertype ne { /ZarnaBeginPage cvx /typecheck signalerror } if\n"
    "} bind put\n"
    "userdict /origSizeW currentpagedevice /PageSize get 0 get put\n"
    "userdict /origSizeH currentpagedevice /PageSize get 1 get put\n"
    "userdict /YKXQZXsetpageproperties {\n"
    "  dup type /dicttype ne { /YKXQZXsetpageproperties cvx /typecheck signalerror } if\n"
    "  dup /YKXsetPrintSize known {\n"
    "    /YKXsetPrintSize get dup length 5 ne\n"
    "      { /YKXQZXsetpageproperties cvx /rangecheck signalerror } if\n"
    "    { type dup /realtype ne exch /integertype ne and\n"
    "      { /YKXQZXsetpageproperties cvx /typecheck signalerror } if } forall\n"
    "  } { pop } ifelse\n"
    "} bind put\n";

// A job: prolog (the controller's names when withController), the texts in
// the document setup, then one page per body, each ended by showpage.
struct GsJob {
    std::string setup;
    std::vector<std::string> pages{std::string()};
    bool withController = false;
    std::string device = "nullpage";
    std::string options;  // further command-line options, e.g. -sPAPERSIZE=a4
};

inline GsResult RunGhostscript(const GsJob& job) {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("qzx-gs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    const fs::path file = dir / "job.ps";
    const fs::path log = dir / "gs.log";
    {
        std::ofstream out(file, std::ios::binary);
        out << "%!PS-Adobe-3.0\r\n%%Pages: " << job.pages.size()
            << "\r\n%%EndComments\r\n%%BeginProlog\r\n"
            << (job.withController ? kControllerProlog : "") << "%%EndProlog\r\n%%BeginSetup\r\n"
            << job.setup << "%%EndSetup\r\n";
        for (std::size_t i = 0; i < job.pages.size(); ++i) {
            out << "%%Page: " << i + 1 << ' ' << i + 1 << "\r\n" << job.pages[i] << "showpage\r\n";
        }
        out << "%%Trailer\r\n%%EOF\r\n";
    }
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + job.device + ' ' +
                                job.options + " -sOutputFile=- '" + file.string() + "' > '" +
                                log.string() + "' 2>&1";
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

inline GsResult RunInGhostscript(const std::string& setup, bool withController) {
    GsJob job;
    job.setup = setup;
    job.withController = withController;
    return RunGhostscript(job);
}

// What the bbox device found drawn on each page: llx lly urx ury, all 0
// for an empty page.
using GsBox = std::array<double, 4>;
inline std::vector<GsBox> PageBoxes(const std::string& log) {
    std::vector<GsBox> boxes;
    static constexpr std::string_view kTag = "%%HiResBoundingBox:";
    for (std::size_t at = log.find(kTag); at != std::string::npos; at = log.find(kTag, at + 1)) {
        GsBox box{};
        std::istringstream in(log.substr(at + kTag.size(), 128));
        in >> box[0] >> box[1] >> box[2] >> box[3];
        boxes.push_back(box);
    }
    return boxes;
}

}  // namespace settings::testing
