// A checker of the document structuring conventions of a PostScript job, as
// the host writes it with a plug-in's text spliced in: the sections in their
// order, the features, the pages and the controller's own comments.
#pragma once

#include <string>
#include <vector>

namespace peers {

enum class DscSection { Header, Defaults, Prolog, Setup, Page, PageSetup, Trailer, End };

const char* DscSectionName(DscSection section);

// A controller comment: the text a line starts with when it ends with a colon
// ("%%QZTitle:"), else the whole line ("%%QZXDriver"); the sections it may
// stand in, and whether it may stand there only once.
struct DscCommentRule {
    std::string prefix;
    std::vector<DscSection> sections;
    bool once = true;
};

// The controller's comments as its plug-in writes them.
const std::vector<DscCommentRule>& ControllerCommentRules();

struct DscFinding {
    DscSection section;
    int line;  // 1-based
    std::string text;
};

struct DscReport {
    // Empty when the job keeps the conventions.
    std::vector<std::string> errors;
    int pages = 0;           // %%Page comments
    int declaredPages = -1;  // the count %%Pages gave (header or trailer)
    // Every controller comment (a line that a rule's prefix starts, or any
    // "%%QZ" line) and every feature, in job order.
    std::vector<DscFinding> controllerComments;
    std::vector<DscFinding> features;
    bool ok() const { return errors.empty(); }
};

// Checks the job (lines end with LF or CR LF). Controller comments that no
// rule names are allowed in the header and the setup, once each.
DscReport CheckDsc(const std::string& job,
                   const std::vector<DscCommentRule>& rules = ControllerCommentRules());

}  // namespace peers
