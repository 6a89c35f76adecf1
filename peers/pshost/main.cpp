// qzx-pshost: prints one document through the PostScript driver host and a
// rendering plug-in into a PostScript file, then checks its document
// structure and shows the controller's comments found in it.
//
//   qzx-pshost --plugin LIB --printer NAME --out FILE [--document NAME]
//              [--pages N] [--landscape] [--reset-after N] [--devmode FILE]
//              [--option FEATURE=OPTION]... [--watermark DESCRIPTION]
//              [--without-plugin] [--calls]
//
// --watermark puts the description into the job's watermark note (the
// private block, as the UI plug-in leaves it) and tells whether the
// watermark resource came in the setup and was drawn at every page's
// show-page point.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "peers/coredriver/hostargs.h"
#include "peers/pshost/dsc.h"
#include "peers/pshost/host.h"
#include "peers/pshost/jobsettings.h"
#include "platform/base/text.h"

namespace {

// Every bad, missing or unknown argument ends here, with exit code 2.
int Usage() {
    std::fprintf(stderr,
                 "usage: qzx-pshost --plugin LIB --printer NAME --out FILE [--document NAME]\n"
                 "       [--pages N] [--landscape] [--reset-after N] [--devmode FILE]\n"
                 "       [--option FEATURE=OPTION]... [--watermark DESCRIPTION]\n"
                 "       [--without-plugin] [--calls]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    peers::HostArgs shared;
    peers::HostJob job;
    job.documentName = u"Sample document";
    std::string watermark;
    // Each argument is offered to the shared TakeHostArg first, which may step i past a value;
    // only what it leaves is matched below.
    for (int i = 1; i < argc; ++i) {
        const peers::HostArg taken = peers::TakeHostArg(argc, argv, i, shared);
        if (taken == peers::HostArg::Taken) continue;
        if (taken == peers::HostArg::Bad) return Usage();
        const std::string arg = argv[i];
        // An option given without its value falls through to the final else and so to the usage;
        // --landscape and --without-plugin take none.
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--document" && hasValue) {
            job.documentName = platform::Utf8ToUtf16(argv[++i]);
        } else if (arg == "--pages" && hasValue) {
            // atoi gives 0 for text that is not a number, which the page-range check below
            // rejects.
            job.pages = std::atoi(argv[++i]);
        } else if (arg == "--landscape") {
            job.landscape = true;
        } else if (arg == "--reset-after" && hasValue) {
            job.resetAfterPage = std::atoi(argv[++i]);
        } else if (arg == "--watermark" && hasValue) {
            watermark = argv[++i];
            // Refused because an empty watermark string later means that no watermark was asked
            // for.
            if (watermark.empty()) return Usage();
        } else if (arg == "--without-plugin") {
            job.withoutPlugin = true;
        } else {
            return Usage();
        }
    }
    const std::string& plugin = shared.plugin;
    job.printer = shared.printer;
    job.coreOptions = shared.coreOptions;
    // A --devmode file is read into the job; a --watermark, handled below, replaces it.
    if (!shared.devmodeFile.empty() && !peers::ReadWholeFile(shared.devmodeFile, &job.devmode)) {
        std::fprintf(stderr, "qzx-pshost: %s cannot be read\n", shared.devmodeFile.c_str());
        return 1;
    }
    // Checked after the loop, so options may come in any order; --without-plugin lifts the need
    // for --plugin, and pages must lie in 1..9999.
    if (job.printer.empty() || out.empty() || (plugin.empty() && !job.withoutPlugin) ||
        job.pages < 1 || job.pages > 9999)
        return Usage();

    if (!watermark.empty()) {
        // The watermark DEVMODE is built from the printer's own PPD, so the printer is looked up
        // before any plug-in is loaded.
        const std::u16string ppd = peers::PrinterPpd(job.printer);
        if (ppd.empty()) {
            std::fprintf(stderr, "qzx-pshost: no such printer\n");
            return 1;
        }
        job.devmode = peers::WatermarkDevmode(ppd, platform::Utf8ToUtf16(watermark));
        if (job.devmode.empty()) {
            std::fprintf(stderr, "qzx-pshost: the printer takes no watermark \"%s\"\n",
                         watermark.c_str());
            return 1;
        }
    }

    peers::PsDriverHost host;
    // With --without-plugin nothing is loaded and the host prints the job on its own.
    if (!job.withoutPlugin && !host.Load(platform::Utf8ToUtf16(plugin))) {
        std::fprintf(stderr, "qzx-pshost: %s: %s\n", plugin.c_str(), host.Error().c_str());
        return 1;
    }
    std::string ps;
    const bool printed = host.Print(job, &ps);
    // The calls are listed before the job's result is checked, so they show even for a failed job.
    if (shared.showCalls) {
        for (const peers::HostCall& call : host.Calls()) {
            // Command calls show their injection point, result and written byte count; other calls
            // show their HRESULT in hex.
            if (call.name == "Command") {
                std::printf("  Command %u: result %u, %zu bytes\n", call.point, call.result,
                            call.written.size());
            } else {
                std::printf("  %s: 0x%08X\n", call.name.c_str(), static_cast<unsigned>(call.hr));
            }
        }
    }
    if (!printed) {
        std::fprintf(stderr, "qzx-pshost: the job failed: %s\n", host.Error().c_str());
        return 1;
    }
    // close() flushes the stream, so its state afterwards tells whether the whole text reached the
    // file.
    std::ofstream file(out, std::ios::binary);
    file.write(ps.data(), static_cast<std::streamsize>(ps.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "qzx-pshost: %s cannot be written\n", out.c_str());
        return 1;
    }
    // The check runs on the same in-memory text that was written to the file.
    const peers::DscReport report = peers::CheckDsc(ps);
    std::printf("wrote %s: %d pages, %zu bytes\n", out.c_str(), report.pages, ps.size());
    std::printf("controller comments:\n");
    for (const peers::DscFinding& f : report.controllerComments)
        std::printf("  %-8s %s\n", peers::DscSectionName(f.section), f.text.c_str());
    // A non-conforming document lists its faults and exits 1, so the watermark check runs only on
    // a conforming one.
    if (!report.ok()) {
        std::printf("document structure: %zu faults\n", report.errors.size());
        for (const std::string& e : report.errors) std::printf("  %s\n", e.c_str());
        return 1;
    }
    std::printf("document structure: conforming\n");
    if (!watermark.empty()) {
        // The plug-in's watermark resource: defined once in the setup, then
        // drawn by each page's show-page code.
        const std::string resource = "QZXWaterMark";
        const bool inSetup =
            host.InjectedAt(PSINJECT_BEGINSETUP).find(resource) != std::string::npos;
        int drawn = 0;
        // Counts recorded Command calls at the show-page point whose written text names the
        // resource; a 3-page job, for example, needs 3.
        for (const peers::HostCall& call : host.Calls())
            if (call.name == "Command" && call.point == PSINJECT_SHOWPAGE &&
                call.written.find(resource) != std::string::npos)
                ++drawn;
        std::printf("watermark: resource %s the setup, drawn at %d of %d show-page points\n",
                    inSetup ? "in" : "NOT in", drawn, report.pages);
        // Exit 1 unless the resource is in the setup and drawn once for each page the report
        // counted.
        if (!inSetup || drawn != report.pages) return 1;
    }
    return 0;
}
