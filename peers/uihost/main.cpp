// qzx-uihost: opens a UI plug-in's sheet of an installed printer through the
// UI driver host, runs a script of user actions on it and, when the script
// ends the sheet with OK, writes the job's DEVMODE for qzx-pshost --devmode.
//
//   qzx-uihost --plugin LIB --printer NAME --script FILE [--out DEVMODE]
//              [--devmode DEVMODE] [--device] [--document]
//              [--option FEATURE=OPTION]... [--calls]
//
// --device opens the printer-properties sheet, --document an application's
// document sheet (without DM_USER_DEFAULT); the default is "Printing
// Preferences". --help prints the script language. Every picture the script
// writes is named on the standard output. A run that fails stops at the line
// that could not be satisfied, cancels the sheet and says what the lines
// before it applied. Exit status: 0 after OK (the DEVMODE written), 3 when
// the sheet was cancelled or left open, 1 when a step failed, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "peers/coredriver/hostargs.h"
#include "peers/uihost/uihost.h"
#include "platform/base/text.h"

namespace {

// The usage text goes to standard error for bad usage and to standard output for --help, so one
// copy serves both.
constexpr char kUsage[] =
    "usage: qzx-uihost --plugin LIB --printer NAME --script FILE [--out DEVMODE]\n"
    "       [--devmode DEVMODE] [--device] [--document]\n"
    "       [--option FEATURE=OPTION]... [--calls]\n"
    "       qzx-uihost --help\n";

// Prints the usage for any argument the loop cannot place, or when a required argument is missing,
// and returns exit status 2.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Returns 0, so asking for help is not treated as bad usage, even when other arguments came before
// it.
int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\nOpens the sheet of an installed printer (NAME, in the state root $QZX_ROOT)\n"
        "with the UI plug-in LIB, plays the script FILE on it and, when the script\n"
        "presses OK, writes the job's DEVMODE to --out (for qzx-pshost --devmode).\n"
        "  --device      the printer's properties instead of \"Printing Preferences\"\n"
        "  --document    an application's document sheet (not the user's defaults)\n"
        "  --devmode F   the job's DEVMODE to start from\n"
        "  --option F=O  a core driver option other than the PPD's default\n"
        "  --calls       lists the calls between host and plug-in\n"
        "Exit status: 0 after OK, 3 when the sheet was cancelled or left open,\n"
        "1 when a step failed, 2 for bad usage.\n\n"
        "The printer is installed first, in the same state root, with the printer tool\n"
        "qzx-printers (beside this program; qzx-printers --help tells its commands).\n"
        "Its PPD is the driver's data file, and the PPD's folder holds the model's\n"
        "modules: copy the built sample's files (build/samples/zarna/QZXZARNA.*,\n"
        "QZXZARNARes.xml and QZXFONTS.INC) into a folder DIR of their own, then\n"
        "  qzx-printers add \"Zarna Desk\" --driver \"QZX Zarna PS\" --port LPT1: \\\n"
        "      --ppd DIR/QZXZARNA.PPD --config DIR/QZXZARNA.DLL\n"
        "  qzx-uihost --plugin build/ui/libKWUI.so --printer \"Zarna Desk\" --script FILE\n"
        "On a print server's port (--port IP_10.0.0.7) the model's two-way server\n"
        "starts too, and \"Printing Preferences\" may first ask about the installable\n"
        "options the server reported: the script's dialog lines answer it.\n\n",
        stdout);
    // The script language's own help ends the text, after the worked installation example.
    std::fputs(peers::UiScriptHelp(), stdout);
    return 0;
}

}  // namespace

// Arguments are read first, then the script is parsed and the optional DEVMODE read, and only then
// is the plug-in loaded. A bad script never loads the plug-in.
int main(int argc, char** argv) {
    std::string scriptPath, out;
    peers::HostArgs shared;
    peers::UiSheetRequest request;
    for (int i = 1; i < argc; ++i) {
        // --help wins wherever it stands, before any other argument is checked.
        if (std::string(argv[i]) == "--help") return Help();
        // Options shared with the other hosts (such as --plugin, --printer, --devmode, --option
        // and --calls) are handled here. TakeHostArg advances i past any value it consumes; Bad
        // means a shared option was malformed.
        const peers::HostArg taken = peers::TakeHostArg(argc, argv, i, shared);
        if (taken == peers::HostArg::Taken) continue;
        if (taken == peers::HostArg::Bad) return Usage();
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to Usage, instead of reading
        // past argv.
        const bool hasValue = i + 1 < argc;
        if (arg == "--script" && hasValue) {
            scriptPath = argv[++i];
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--device") {
            // --device and --document change separate fields of the request, so both may be given
            // together.
            request.documentSheet = false;
        } else if (arg == "--document") {
            request.userDefault = false;
        } else {
            return Usage();
        }
    }
    const std::string& plugin = shared.plugin;
    request.printer = shared.printer;
    request.coreOptions = shared.coreOptions;
    // --plugin, --printer and --script are required. An empty value is treated the same as a
    // missing one.
    if (plugin.empty() || request.printer.empty() || scriptPath.empty()) return Usage();

    std::vector<std::uint8_t> scriptBytes;
    if (!peers::ReadWholeFile(scriptPath, &scriptBytes)) {
        std::fprintf(stderr, "qzx-uihost: %s cannot be read\n", scriptPath.c_str());
        return 1;
    }
    const std::string script(scriptBytes.begin(), scriptBytes.end());
    std::vector<peers::UiAction> actions;
    int badLine = 0;
    std::string why;
    // A script that does not parse is bad usage (status 2), not a failed step, and names the file
    // and line, for example "FILE:7: why".
    if (!peers::ParseUiScript(script, &actions, &badLine, &why)) {
        std::fprintf(stderr, "qzx-uihost: %s:%d: %s\n", scriptPath.c_str(), badLine, why.c_str());
        return 2;
    }
    // Without --devmode, request.devmode stays empty, and the sheet starts from whatever the host
    // opens it with.
    if (!shared.devmodeFile.empty() &&
        !peers::ReadWholeFile(shared.devmodeFile, &request.devmode)) {
        std::fprintf(stderr, "qzx-uihost: %s cannot be read\n", shared.devmodeFile.c_str());
        return 1;
    }

    // The dialog's lines play in the next modal dialog, the others on the
    // sheet.
    std::vector<peers::UiAction> dialogActions;
    std::vector<peers::UiAction> sheetActions;
    // Each action keeps its place within its own group. Dialog lines are moved out, because the
    // sheet's run never sees them.
    for (peers::UiAction& a : actions)
        (a.inDialog ? dialogActions : sheetActions).push_back(std::move(a));
    peers::UiDriverHost host;
    int status = 0;
    if (!host.Load(platform::Utf8ToUtf16(plugin))) {
        std::fprintf(stderr, "qzx-uihost: %s: %s\n", plugin.c_str(), host.Error().c_str());
        return 1;
    }
    // The dialog lines are handed over before Open, because a modal dialog (such as the
    // installable-options question) may come up while the sheet opens.
    host.PlayInNextDialog(std::move(dialogActions));
    const bool opened = host.Open(request);
    // Run is only reached when Open succeeded, so a failed Open and a failed step share one error
    // path.
    if (!opened || !host.Run(sheetActions)) {
        // A failed line number above zero ties the error to a script line. Otherwise the failure
        // came from loading or opening, with no line to blame.
        if (host.FailedLine() > 0) {
            std::fprintf(stderr, "qzx-uihost: %s:%d: %s\n", scriptPath.c_str(), host.FailedLine(),
                         host.Error().c_str());
        } else {
            std::fprintf(stderr, "qzx-uihost: %s\n", host.Error().c_str());
        }
        status = 1;
    } else if (!host.DialogError().empty()) {
        std::fprintf(stderr, "qzx-uihost: %s\n", host.DialogError().c_str());
        status = 1;
    } else if (host.DialogPlayed()) {
        std::printf("a modal dialog was answered\n");
    }
    // Pictures are named even when the run failed, so the files written before the stop can still
    // be found.
    for (const std::string& picture : host.Pictures()) std::printf("picture %s\n", picture.c_str());
    // Whether the sheet is still open must be taken before Close, which ends the sheet either way.
    const bool wasOpen = host.IsOpen();
    host.Close();
    // The calls are listed after Close, so the closing calls between host and plug-in are
    // included.
    if (shared.showCalls) {
        for (const peers::UiHostCall& call : host.Calls()) {
            std::printf("  %s: 0x%08X, %ld%s%s\n", call.name.c_str(),
                        static_cast<unsigned>(call.hr), static_cast<long>(call.result),
                        call.detail.empty() ? "" : ", ", call.detail.c_str());
        }
    }
    // The account of what stayed applied is only given when the sheet had opened, because nothing
    // can have changed otherwise.
    if (status != 0 && opened) {
        // What the script reached is all that may have changed: say so.
        std::string saves;
        for (const int line : host.SavesPlayed())
            saves += (saves.empty() ? "line " : ", ") + std::to_string(line);
        const std::string stop = host.LastPlayedLine() > 0
                                     ? "after line " + std::to_string(host.LastPlayedLine()) +
                                           ": no later line was played"
                                     : "before any line acted";
        // A sheet that OK had already closed keeps what OK applied. Because the step still failed,
        // no DEVMODE is written.
        if (!wasOpen && host.ClosedWith() == CPSUI_OK) {
            std::fprintf(stderr,
                         "qzx-uihost: the run stopped %s; OK had closed the sheet, and what it "
                         "applied stays, but no DEVMODE is written\n",
                         stop.c_str());
        } else if (saves.empty()) {
            std::fprintf(stderr,
                         "qzx-uihost: the run stopped %s; the sheet was cancelled, with no apply "
                         "or ok played before it\n",
                         stop.c_str());
        } else {
            std::fprintf(stderr,
                         "qzx-uihost: the run stopped %s; the sheet was cancelled, and only what "
                         "the apply or ok of %s applied stays\n",
                         stop.c_str(), saves.c_str());
        }
    }
    if (status != 0) return status;
    // A successful run that cancelled the sheet, or left it open, exits with 3 and writes nothing.
    if (wasOpen || host.ClosedWith() != CPSUI_OK) {
        std::printf("the sheet was %s: no DEVMODE written\n", wasOpen ? "left open" : "cancelled");
        return 3;
    }
    std::string options;
    // Every core option's pair is printed, for example " Duplex=None", whether or not --out was
    // given.
    for (const auto& [feature, option] : host.Core().options.Pairs())
        options += " " + feature + "=" + option;
    std::printf("core options:%s\n", options.c_str());
    // --out is optional. Without it the run still exits 0 after OK, and only the core options are
    // shown.
    if (!out.empty()) {
        const std::vector<std::uint8_t> bytes = host.DevmodeBytes();
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file.close();
        // The stream is checked after close, so a failure to open, write or flush all end in
        // status 1.
        if (!file) {
            std::fprintf(stderr, "qzx-uihost: %s cannot be written\n", out.c_str());
            return 1;
        }
        std::printf("wrote %s: %zu bytes\n", out.c_str(), bytes.size());
    }
    return 0;
}
