/*
 * Tests CheckDsc first on kGood, a two-page job carrying controller comments in its header and
 * setup. It checks the page counts, the controller comments and the features the report gives for
 * it. Each breach case is a copy of kGood changed by Replace to break one rule; the case passes
 * when the expected error fragment appears among the reported errors. Two further checks cover a
 * longer line that merely starts like a whole-line comment and a job whose lines end in LF alone.
 */
#include "peers/pshost/dsc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A small job as the host writes it with the plug-in's lines in it.
const std::string kGood =
    "%!PS-Adobe-3.0\r\n"
    "%%Title: Report\r\n"
    "%%Pages: (atend)\r\n"
    "%%QZTitle: Report\r\n"
    "%%N-Up: 1\r\n"
    "%%QZXDriver\r\n"
    "%%EndComments\r\n"
    "%%BeginProlog\r\n"
    "/x 1 def\r\n"
    "%%EndProlog\r\n"
    "%%BeginSetup\r\n"
    "%%QZX Begin N-Up_Setting\r\n"
    "%%QZX End\r\n"
    "%%BeginFeature: *PageSize A4\r\n"
    "<</PageSize [595 842]>> setpagedevice\r\n"
    "%%EndFeature\r\n"
    "%%BeginFeature: *QZSourceAppType HOST\r\n"
    "  %%EmptyOption\r\n"
    "%%EndFeature\r\n"
    "%%EndZarnaPreparse1: True\r\n"
    "%%EndSetup\r\n"
    "%%Page: 1 1\r\n"
    "%%BeginPageSetup\r\n"
    "%%BeginFeature: *QZScale 100\r\n"
    "%%EndFeature\r\n"
    "%%EndPageSetup\r\n"
    "showpage\r\n"
    "%%Page: 2 2\r\n"
    "%%BeginPageSetup\r\n"
    "%%BeginFeature: *QZScale 100\r\n"
    "%%EndFeature\r\n"
    "%%EndPageSetup\r\n"
    "showpage\r\n"
    "%%Trailer\r\n"
    "%%Pages: 2\r\n"
    "%%EOF\r\n";

// Only the first occurrence is replaced; a pattern that is not found fails the test and leaves the
// text unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(Dsc, AGoodJobPassesAndShowsItsControllerComments) {
    const peers::DscReport report = peers::CheckDsc(kGood);
    // The message after << is built only on failure, so errors.front() is read only when there are
    // errors.
    EXPECT_TRUE(report.ok()) << report.errors.front();
    EXPECT_EQ(report.pages, 2);
    EXPECT_EQ(report.declaredPages, 2);
    // The first of the six is the header's %%QZTitle line, and the last belongs to the setup.
    ASSERT_EQ(report.controllerComments.size(), 6u);
    EXPECT_EQ(report.controllerComments[0].text, "%%QZTitle: Report");
    EXPECT_EQ(report.controllerComments[0].section, peers::DscSection::Header);
    EXPECT_EQ(report.controllerComments[5].section, peers::DscSection::Setup);
    // The four are the setup's *PageSize and *QZSourceAppType and the *QZScale of each of the two
    // pages.
    EXPECT_EQ(report.features.size(), 4u);
    // A line that only starts like a whole-line comment is another comment.
    const peers::DscReport longer = peers::CheckDsc(
        Replace(kGood, "%%QZX End\r\n", "%%QZX End\r\n%%QZX End Watermark resource\r\n"));
    EXPECT_TRUE(longer.ok()) << longer.errors.front();
    // LF alone ends lines as well.
    std::string lf = kGood;
    // Removes every CR, leaving LF as the only line end.
    for (std::size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
    EXPECT_TRUE(peers::CheckDsc(lf).ok());
}

TEST(Dsc, EachBreachIsReported) {
    // what names the case in a failure message, job is the changed text, and error is a fragment
    // that must appear among the errors.
    struct Case {
        const char* what;
        std::string job;
        const char* error;
    } cases[] = {
        {"title twice", Replace(kGood, "%%N-Up: 1\r\n", "%%N-Up: 1\r\n%%QZTitle: Again\r\n"),
         "given twice"},
        {"title in the setup",
         Replace(kGood, "%%EndZarnaPreparse1: True\r\n",
                 "%%EndZarnaPreparse1: True\r\n%%QZTitle: Late\r\n"),
         "controller comment in the setup"},
        {"a CR inside a comment", Replace(kGood, "%%QZTitle: Report", "%%QZTitle: a\rshowpage"),
         "control character"},
        {"a comment after the header's end",
         Replace(kGood, "%%EndComments\r\n", "%%EndComments\r\n%%QZXDriver\r\n"),
         "after %%EndComments"},
        {"a feature twice in the setup",
         Replace(kGood, "%%EndZarnaPreparse1",
                 "%%BeginFeature: *PageSize A4\r\n%%EndFeature\r\n%%EndZarnaPreparse1"),
         "given twice in one section"},
        {"a feature left open", Replace(kGood, "  %%EmptyOption\r\n%%EndFeature\r\n", ""),
         "inside a feature"},
        {"pages numbered with a gap", Replace(kGood, "%%Page: 2 2", "%%Page: 3 3"), "ordinal"},
        {"a wrong page count", Replace(kGood, "%%Pages: 2", "%%Pages: 3"), "%%Pages says 3"},
        {"no end", Replace(kGood, "%%EOF\r\n", ""), "does not end with %%EOF"},
        {"the setup before the prolog",
         Replace(Replace(kGood, "%%BeginProlog\r\n/x 1 def\r\n%%EndProlog\r\n", ""),
                 "%%EndSetup\r\n", "%%EndSetup\r\n%%BeginProlog\r\n%%EndProlog\r\n"),
         "out of order"},
        {"no DSC header", Replace(kGood, "%!PS-Adobe-3.0", "%!PS"), "%!PS-Adobe-3.0"},
        {"text after the end", kGood + "junk\r\n", "after %%EOF"},
        {"a whole-line comment twice",
         Replace(kGood, "%%QZX End\r\n", "%%QZX End\r\n%%QZX End\r\n"), "given twice"},
    };
    // Other errors may be reported as well; only the expected fragment must appear somewhere in
    // them.
    for (const Case& c : cases) {
        const peers::DscReport report = peers::CheckDsc(c.job);
        std::string all;
        for (const auto& e : report.errors) all += e + "\n";
        EXPECT_NE(all.find(c.error), std::string::npos) << c.what << ":\n" << all;
    }
}

}  // namespace
