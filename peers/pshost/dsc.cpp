/*
 * Checks a PostScript job against the document structuring conventions and collects each problem
 * as a line-numbered message in a DscReport. CheckDsc splits the job into lines and feeds them in
 * order to a Checker, then calls Finish for the checks that need the whole job. The Checker tracks
 * the current section, any open feature and the features seen per setup and per page, and sends
 * each %% comment to its handler for sections, pages, page counts, features or controller
 * comments. Controller comments are matched against a rule table such as ControllerCommentRules,
 * which fixes where each may appear and whether it may repeat.
 */
#include "peers/pshost/dsc.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace peers {
namespace {

using S = DscSection;

// True when text begins with prefix; compare limits the range to text's length, so a text shorter
// than prefix gives false.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The sections' order: each may follow only those before it (pages repeat).
int Rank(S section) {
    switch (section) {
        case S::Header:
            return 0;
        case S::Defaults:
            return 1;
        case S::Prolog:
            return 2;
        case S::Setup:
            return 3;
        // A page and its page setup share a rank so that they can alternate from page to page.
        case S::Page:
        case S::PageSetup:
            return 4;
        case S::Trailer:
            return 5;
        case S::End:
            return 6;
    }
    // Reached only for a value outside the enumerators, which then ranks as End.
    return 6;
}

// Holds the parse state for one job: Line must be called for each line in order, then Finish once.
// It writes into the caller's report and keeps a reference to the rules, so both must outlive it.
class Checker {
  public:
    Checker(const std::vector<DscCommentRule>& rules, DscReport& report)
        : rules_(rules), report_(report) {}

    void Line(const std::string& text) {
        ++line_;
        // Only the first control character other than tab is reported for each line.
        for (unsigned char c : text) {
            if (c < 0x20 && c != '\t') {
                Error("a control character inside a line");
                break;
            }
        }
        // The first line is only checked for the version comment and is never parsed as structure.
        if (line_ == 1) {
            if (!StartsWith(text, "%!PS-Adobe-3.0"))
                Error("the job does not start with %!PS-Adobe-3.0");
            return;
        }
        // After %%EOF only empty lines pass; each non-empty line is an error.
        if (section_ == S::End) {
            if (!text.empty()) Error("text after %%EOF");
            return;
        }
        // Lines not starting with %% are code or ordinary comments and are checked only while in
        // the header.
        if (!StartsWith(text, "%%")) {
            // Code in the header ends it, as a blank line does not.
            if (section_ == S::Header && !text.empty() && !StartsWith(text, "%")) {
                Error("PostScript code in the header comments");
            }
            return;
        }
        // The 255-byte limit applies only to %% lines.
        if (text.size() > 255) Error("a comment line longer than 255 bytes");
        Structure(text);
    }

    // Its errors carry the number of the last line read, or 0 for an empty job.
    void Finish() {
        if (open_.has_value()) Error("%%BeginFeature without %%EndFeature at the end");
        if (section_ != S::End) Error("the job does not end with %%EOF");
        if (!seenSetup_) Error("no %%BeginSetup/%%EndSetup");
        if (report_.declaredPages != report_.pages) {
            Error("%%Pages says " + std::to_string(report_.declaredPages) + ", the job has " +
                  std::to_string(report_.pages) + " %%Page comments");
        }
    }

  private:
    void Error(const std::string& what) {
        report_.errors.push_back("line " + std::to_string(line_) + ": " + what);
    }

    // Moves to a section; an error when that goes backwards.
    void Enter(S next) {
        // Equal ranks pass only for a new page or for a page setup right after its page: Page then
        // PageSetup is 4 = 4 and passes, while a second %%BeginSetup after setup is 3 = 3 and
        // fails.
        if (Rank(next) < Rank(section_) || (Rank(next) == Rank(section_) && next != S::Page &&
                                            !(section_ == S::Page && next == S::PageSetup))) {
            Error(std::string("%%") + DscSectionName(next) + " section out of order after " +
                  DscSectionName(section_));
        }
        if (open_.has_value()) Error("a section starts inside a feature");
        // A new page or the trailer starts an empty page feature set. Entering a page setup does
        // not clear it, so a page's setup and body share one set.
        if (next == S::Page || next == S::Trailer) {
            pageFeatures_.clear();
        }
        section_ = next;
    }

    void Structure(const std::string& text) {
        if (text == "%%EndComments") {
            if (section_ != S::Header) Error("%%EndComments outside the header");
            headerClosed_ = true;
            return;
        }
        // Section markers are matched exactly and before any controller rule, so no rule can claim
        // one of them.
        if (text == "%%BeginDefaults") return Enter(S::Defaults);
        if (text == "%%EndDefaults") return Expect(S::Defaults, text);
        if (text == "%%BeginProlog") return Enter(S::Prolog);
        if (text == "%%EndProlog") return Expect(S::Prolog, text);
        if (text == "%%BeginSetup") {
            seenSetup_ = true;
            return Enter(S::Setup);
        }
        if (text == "%%EndSetup") return Expect(S::Setup, text);
        // The space after the colon keeps %%Pages: from matching here.
        if (StartsWith(text, "%%Page: ")) return Page(text);
        if (text == "%%BeginPageSetup") {
            if (section_ != S::Page) Error("%%BeginPageSetup outside a page");
            return Enter(S::PageSetup);
        }
        if (text == "%%EndPageSetup") {
            if (section_ != S::PageSetup) Error("%%EndPageSetup outside a page setup");
            // Returns to the page without Enter, so the page's feature set is kept.
            section_ = S::Page;
            return;
        }
        if (text == "%%Trailer") return Enter(S::Trailer);
        // %%EOF is taken from any section without a rank check; Finish reports a missing setup or
        // page count.
        if (text == "%%EOF") {
            section_ = S::End;
            return;
        }
        // substr(8) drops the eight bytes of "%%Pages:".
        if (StartsWith(text, "%%Pages:")) return Pages(text.substr(8));
        if (StartsWith(text, "%%BeginFeature:")) return BeginFeature(text);
        if (text == "%%EndFeature") {
            if (!open_.has_value()) Error("%%EndFeature without %%BeginFeature");
            open_.reset();
            return;
        }
        // Such a comment is reported and is still checked as a controller comment.
        if (section_ == S::Header && headerClosed_) {
            Error("a comment after %%EndComments before any section: " + text);
        }
        Controller(text);
    }

    // An end comment only checks that its section is current and that no feature is open; section_
    // stays as it is, so the next begin comment decides the order.
    void Expect(S section, const std::string& text) {
        if (section_ != section) Error(text + " outside its section");
        if (open_.has_value()) Error(text + " inside a feature");
    }

    // For the third page, "%%Page: 3 3" passes: the last blank is at 9 and the ordinal is 3.
    // "%%Page: 3" fails because its only blank, at 7, leaves no label.
    void Page(const std::string& text) {
        Enter(S::Page);
        ++report_.pages;
        // "%%Page: label ordinal": the ordinals count from 1 without gaps.
        const std::size_t blank = text.find_last_of(' ');
        const std::string ordinal = text.substr(blank + 1);
        if (blank <= 8 || ordinal.empty() ||
            ordinal.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(ordinal) != report_.pages) {
            Error("%%Page ordinal is not " + std::to_string(report_.pages) + ": " + text);
        }
    }

    // (atend) in the header moves the count to the trailer; a number then belongs in the trailer,
    // otherwise in the header, and anywhere else is an error.
    void Pages(const std::string& value) {
        std::string v = value;
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        if (v == "(atend)") {
            if (section_ != S::Header) Error("%%Pages: (atend) outside the header");
            atend_ = true;
            return;
        }
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
            Error("%%Pages without a count");
            return;
        }
        if ((section_ == S::Header && atend_) || (section_ == S::Trailer && !atend_) ||
            (section_ != S::Header && section_ != S::Trailer)) {
            Error("%%Pages in the wrong place");
        }
        if (report_.declaredPages >= 0) Error("%%Pages given twice");
        report_.declaredPages = std::stoi(v);
    }

    // substr(15) drops the fifteen bytes of "%%BeginFeature:". Setup and defaults share one set
    // for the whole job, so the same keyword in both is reported as given twice.
    void BeginFeature(const std::string& text) {
        if (open_.has_value()) Error("%%BeginFeature inside another feature");
        if (section_ != S::Setup && section_ != S::PageSetup && section_ != S::Page &&
            section_ != S::Defaults) {
            Error("%%BeginFeature outside setup and pages: " + text);
        }
        // The feature is the keyword after the colon; once per setup, once
        // per page.
        std::string rest = text.substr(15);
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        const std::string feature = rest.substr(0, rest.find(' '));
        if (feature.empty() || feature[0] != '*')
            Error("%%BeginFeature without a feature: " + text);
        auto& seen =
            section_ == S::Setup || section_ == S::Defaults ? setupFeatures_ : pageFeatures_;
        if (!seen.insert(feature).second)
            Error("feature " + feature + " given twice in one section");
        // While set, a section change or an end comment is an error, until %%EndFeature clears it.
        open_ = feature;
        report_.features.push_back({section_, line_, text});
    }

    // Records and checks a controller comment; false when the line is none.
    bool Controller(const std::string& text) {
        const DscCommentRule* rule = nullptr;
        // A rule that ends with its colon takes a value; any other names
        // the whole line.
        for (const auto& r : rules_) {
            const bool matches =
                r.prefix.back() == ':' ? StartsWith(text, r.prefix) : text == r.prefix;
            // The longest match wins: with rules "%%A:" and "%%AB:", the line "%%AB: 1" matches
            // both and takes the five-byte one.
            if (matches && (!rule || r.prefix.size() > rule->prefix.size())) rule = &r;
        }
        // A line that matches no rule and does not start with %%QZ is left unrecorded.
        if (!rule && !StartsWith(text, "%%QZ")) return false;
        report_.controllerComments.push_back({section_, line_, text});
        // The fallback for unlisted %%QZ lines allows the header and setup and only one per key;
        // the key is the text before the first colon, or the whole line when it has none.
        static const DscCommentRule other{"", {S::Header, S::Setup}, true};
        const DscCommentRule& r = rule ? *rule : other;
        const std::string key = rule ? rule->prefix : text.substr(0, text.find(':'));
        bool placed = false;
        for (S s : r.sections) placed = placed || s == section_;
        if (!placed)
            Error("controller comment in the " + std::string(DscSectionName(section_)) + ": " +
                  text);
        // In a page section "once" is per page.
        const std::string counted = key + (section_ == S::Page || section_ == S::PageSetup
                                               ? "#" + std::to_string(report_.pages)
                                               : "");
        // On page 2 the key "%%K:" is counted as "%%K:#2", so one such comment per page passes.
        // Outside pages the count runs over the whole job.
        if (++counts_[counted] > 1 && r.once) Error("controller comment given twice: " + text);
        return true;
    }

    const std::vector<DscCommentRule>& rules_;
    DscReport& report_;
    int line_ = 0;
    S section_ = S::Header;
    bool headerClosed_ = false;
    bool seenSetup_ = false;
    bool atend_ = false;
    // Keyword of the feature begun and not yet ended; empty when no feature is open.
    std::optional<std::string> open_;
    std::set<std::string> setupFeatures_;
    // Cleared at each page and at the trailer; setupFeatures_ is never cleared.
    std::set<std::string> pageFeatures_;
    // Counts controller comments by key, with the page number appended for pages.
    std::map<std::string, int> counts_;
};

}  // namespace

// Gives the lowercase names used in the error messages, and "?" only for a value outside the
// enumerators.
const char* DscSectionName(DscSection section) {
    switch (section) {
        case S::Header:
            return "header";
        case S::Defaults:
            return "defaults";
        case S::Prolog:
            return "prolog";
        case S::Setup:
            return "setup";
        case S::Page:
            return "page";
        case S::PageSetup:
            return "page setup";
        case S::Trailer:
            return "trailer";
        case S::End:
            return "end";
    }
    return "?";
}

// Built on first call and then shared; each entry lists the only sections in which its comment may
// appear.
const std::vector<DscCommentRule>& ControllerCommentRules() {
    static const std::vector<DscCommentRule> rules = {
        {"%%QZTitle:", {S::Header}},
        {"%%N-Up:", {S::Header}},
        {"%%QZXDriver", {S::Header}},
        {"%%QZXBILLINGCODE_STR_CODE:", {S::Header}},
        {"%%QZXBILLINGCODEID1:", {S::Header}},
        {"%%QZXBILLINGCODESTR1:", {S::Header}},
        {"%%QZXBILLINGCODEID2:", {S::Header}},
        {"%%QZXBILLINGCODESTR2:", {S::Header}},
        {"%%QZXBILLINGCODEID3:", {S::Header}},
        {"%%QZXBILLINGCODESTR3:", {S::Header}},
        {"%%QZXCLIENTJOBID:", {S::Header}},
        {"%%QZUTF8_Version:", {S::Header}},
        {"%%ExpectJA:", {S::Header}},
        {"%%QZX Begin N-Up_Setting", {S::Setup}},
        {"%%QZX End", {S::Setup}},
        {"%%EndZarnaPreparse1:", {S::Setup}},
    };
    return rules;
}

DscReport CheckDsc(const std::string& job, const std::vector<DscCommentRule>& rules) {
    DscReport report;
    Checker checker(rules, report);
    std::size_t at = 0;
    while (at < job.size()) {
        // A last line without a newline is still checked, and a trailing newline adds no empty
        // line after it.
        std::size_t end = job.find('\n', at);
        if (end == std::string::npos) end = job.size();
        std::string line = job.substr(at, end - at);
        // Strips one carriage return, so lines ending in CR LF are checked like LF lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        checker.Line(line);
        at = end + 1;
    }
    checker.Finish();
    return report;
}

}  // namespace peers
