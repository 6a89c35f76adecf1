/*
 * Writes the host's PostScript job into a caller's string, with helpers that format numbers, DSC
 * comment values and string literals. StartDoc writes the header comments, prolog and setup;
 * StartPage, the drawing calls and SendPage write each page; EndDoc writes the trailer. At each
 * injection point the hook runs before the text that follows, so what the plug-in writes lands at
 * that spot. Comment writes the driver's own line only when the hook returns false. StartDoc
 * resets the page counter that StartPage raises and EndDoc reports.
 */
#include "peers/pshost/psjob.h"

#include <cstdio>

#include "platform/print/ddi.h"

namespace peers {
namespace {

// DSC lines here end with CR LF.
constexpr const char* kEol = "\r\n";

}  // namespace

std::string PsNumber(double value, int decimals) {
    // A PPD's range may reach far: the text is as long as the number is.
    std::string s(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)),
                  '\0');
    // The first snprintf, given nullptr, only measures; this second call writes into the sized
    // string, and size()+1 lets its terminator fall on the string's own final null.
    std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, value);
    // Zeros are trimmed only after a decimal point, so 2.50 becomes "2.5" and 3.00 becomes "3",
    // while 100 printed with 0 decimals stays "100".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string DscText(const std::string& text, std::size_t room) {
    std::string out;
    for (unsigned char c : text) {
        // Each input byte gives exactly one output byte, so the result is at most room bytes;
        // blanking control characters and DEL keeps the value on one line.
        if (out.size() >= room) break;
        out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    return out;
}

std::string PsString(const std::string& bytes) {
    std::string out = "(";
    for (unsigned char c : bytes) {
        // For example, "a(b" becomes "(a\(b)", and a newline byte becomes "\012".
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            // Three octal digits always hold one byte's value.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

void PsJobWriter::Comment(DWORD point, const std::string& line) {
    // When the hook reports the point handled, the plug-in's text stands in for this line.
    if (!inject_(point)) Write(line + kEol);
}

void PsJobWriter::StartDoc(const PsDocument& document) {
    document_ = document;
    pages_ = 0;
    // Anything written at BEGINSTREAM comes before the %!PS-Adobe line.
    Point(PSINJECT_BEGINSTREAM);
    Comment(PSINJECT_PSADOBE, "%!PS-Adobe-3.0");
    Write("%%Title: " + DscText(document.title, 200) + kEol);
    Write("%%Creator: " + DscText(document.creator, 200) + kEol);
    Write("%%CreationDate: " + DscText(document.creationDate, 200) + kEol);
    Write("%%For: " + DscText(document.forUser, 200) + kEol);
    if (document.languageLevel > 0)
        Write("%%LanguageLevel: " + std::to_string(document.languageLevel) + kEol);
    // The count is not known yet; EndDoc gives it in the trailer.
    Comment(PSINJECT_PAGESATEND, "%%Pages: (atend)");
    Comment(PSINJECT_DOCNEEDEDRES, "%%DocumentNeededResources: font Helvetica");
    Comment(PSINJECT_DOCSUPPLIEDRES, "%%DocumentSuppliedResources: procset QZXHost 1.0 0");
    Comment(PSINJECT_PAGEORDER, "%%PageOrder: Ascend");
    Comment(PSINJECT_ORIENTATION,
            std::string("%%Orientation: ") + (document.landscape ? "Landscape" : "Portrait"));
    Comment(PSINJECT_BOUNDINGBOX, "%%BoundingBox: 0 0 " + std::to_string(document.width) + " " +
                                      std::to_string(document.height));
    Comment(PSINJECT_DOCUMENTPROCESSCOLORS, "%%DocumentProcessColors: Black");
    // Lets the plug-in add its own header comments before %%EndComments.
    Point(PSINJECT_COMMENTS);
    Write(std::string("%%EndComments") + kEol);

    Write(std::string("%%BeginProlog") + kEol);
    Point(PSINJECT_BEGINPROLOG);
    // Procset: F sets a font from a name and size, T moves and shows, R fills a rectangle in an
    // RGB colour, and L turns the page for landscape using the width on the stack.
    Write(std::string("%%BeginResource: procset QZXHost 1.0 0") + kEol +
          "/QZXHost 16 dict def QZXHost begin" + kEol +
          "/F { exch findfont exch scalefont setfont } bind def" + kEol +
          "/T { moveto show } bind def" + kEol + "/R { setrgbcolor rectfill } bind def" + kEol +
          "/L { [0 1 -1 0 0 0] concat 0 exch neg translate } bind def" + kEol + "end" + kEol +
          "%%EndResource" + kEol);
    Point(PSINJECT_ENDPROLOG);
    Write(std::string("%%EndProlog") + kEol);

    Write(std::string("%%BeginSetup") + kEol);
    Point(PSINJECT_BEGINSETUP);
    // Each feature's PPD code is written between the plug-in's begin-setup and end-setup text.
    for (const PsFeature& feature : document.features) {
        Write("%%BeginFeature: " + feature.keyword + " " + feature.option + kEol);
        Write(feature.code + kEol);
        Write(std::string("%%EndFeature") + kEol);
    }
    Point(PSINJECT_ENDSETUP);
    Write(std::string("%%EndSetup") + kEol);
}

void PsJobWriter::StartPage() {
    // Pages are numbered from 1, and the label equals the ordinal.
    ++pages_;
    inPage_ = true;
    const std::string number = std::to_string(pages_);
    Comment(PSINJECT_PAGENUMBER, "%%Page: " + number + " " + number);
    Comment(PSINJECT_PAGEBBOX, "%%PageBoundingBox: 0 0 " + std::to_string(document_.width) + " " +
                                   std::to_string(document_.height));
    Write(std::string("%%PageOrientation: ") + (document_.landscape ? "Landscape" : "Portrait") +
          kEol);
    Point(PSINJECT_ENDPAGECOMMENTS);
    Write(std::string("%%BeginPageSetup") + kEol);
    Point(PSINJECT_VMSAVE);
    // The save and the dictionary begin are both undone by SendPage's "end pagesave restore", so
    // each page starts from the same state.
    Write(std::string("/pagesave save def QZXHost begin") + kEol);
    Point(PSINJECT_BEGINPAGESETUP);
    // Landscape pages hand the portrait width to L.
    if (document_.landscape) Write(std::to_string(document_.width) + " L" + kEol);
    Point(PSINJECT_ENDPAGESETUP);
    Write(std::string("%%EndPageSetup") + kEol);
}

void PsJobWriter::Text(double x, double y, double size, const std::string& text) {
    Write("/Helvetica " + PsNumber(size) + " F " + PsString(text) + " " + PsNumber(x) + " " +
          PsNumber(y) + " T" + kEol);
}

void PsJobWriter::Fill(double x, double y, double width, double height, double r, double g,
                       double b) {
    Write(PsNumber(x) + " " + PsNumber(y) + " " + PsNumber(width) + " " + PsNumber(height) + " " +
          PsNumber(r) + " " + PsNumber(g) + " " + PsNumber(b) + " R" + kEol);
}

void PsJobWriter::Image(double x, double y, double width, double height, int columns, int rows,
                        const std::vector<std::uint8_t>& samples) {
    const std::string c = std::to_string(columns);
    const std::string r = std::to_string(rows);
    Write("gsave " + PsNumber(x) + " " + PsNumber(y) + " translate " + PsNumber(width) + " " +
          PsNumber(height) + " scale" + kEol);
    // The matrix puts the top row first; 4 columns by 2 rows, for example, gives "4 2 8 [4 0 0 -2
    // 0 2] <".
    Write(c + " " + r + " 8 [" + c + " 0 0 -" + r + " 0 " + r + "] <" + kEol);
    static const char* hex = "0123456789ABCDEF";
    std::string line;
    for (std::size_t i = 0; i < static_cast<std::size_t>(columns) * rows; ++i) {
        // Missing samples are written as 0, so the data always has columns × rows bytes.
        const std::uint8_t v = i < samples.size() ? samples[i] : 0;
        line += hex[v >> 4];
        line += hex[v & 15];
        // Hex lines break at 64 characters, that is 32 samples.
        if (line.size() >= 64) {
            Write(line + kEol);
            line.clear();
        }
    }
    Write(line + "> image grestore" + kEol);
}

void PsJobWriter::SendPage() {
    Write(std::string("%%PageTrailer") + kEol);
    Point(PSINJECT_PAGETRAILER);
    // Both points come before the restore and showpage line, so plug-in text there is still drawn
    // on the page.
    Point(PSINJECT_SHOWPAGE);
    Point(PSINJECT_VMRESTORE);
    Write(std::string("end pagesave restore showpage") + kEol);
    inPage_ = false;
}

void PsJobWriter::EndDoc() {
    Write(std::string("%%Trailer") + kEol);
    Point(PSINJECT_TRAILER);
    // pages_ counts the StartPage calls since StartDoc.
    Comment(PSINJECT_PAGES, "%%Pages: " + std::to_string(pages_));
    Comment(PSINJECT_DOCUMENTPROCESSCOLORSATEND, "%%DocumentProcessColors: Black");
    Comment(PSINJECT_EOF, "%%EOF");
    // The end-of-stream point comes after %%EOF.
    Point(PSINJECT_ENDSTREAM);
}

}  // namespace peers
