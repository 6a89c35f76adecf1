// The PostScript job the driver host writes: a DSC-conforming document with
// its header comments, prolog, setup (the PPD's code of the job's features)
// and pages that draw what the drawing calls asked for. At each injection
// point the writer asks its plug-in hook first, in the order a PostScript
// driver reaches the points; what the plug-in writes meanwhile lands in the
// same stream. Where a point stands for one of the driver's own comments, a
// plug-in that reports the point handled replaces that comment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/win32.h"

namespace peers {

// One feature of the job with the PPD's code for its option.
struct PsFeature {
    std::string keyword;  // with its '*'
    std::string option;
    std::string code;
};

struct PsDocument {
    std::string title;
    std::string creator;
    std::string forUser;
    std::string creationDate;
    // The medium in points (portrait).
    int width = 612;
    int height = 792;
    bool landscape = false;
    // The PostScript language level the core driver writes for (its option
    // "%OutputPSLevel"); 0 leaves the comment out.
    int languageLevel = 0;
    std::vector<PsFeature> features;
};

class PsJobWriter {
  public:
    // True when the plug-in handled the point (its text replaces the
    // driver's own comment there).
    using Inject = std::function<bool(DWORD point)>;

    PsJobWriter(std::string& out, Inject inject) : out_(out), inject_(std::move(inject)) {}

    void StartDoc(const PsDocument& document);
    void StartPage();
    // Text in the font's size (points) at x, y (points from the page's lower
    // left corner in the page's orientation).
    void Text(double x, double y, double size, const std::string& text);
    // A rectangle filled in an RGB colour (0..1).
    void Fill(double x, double y, double width, double height, double r, double g, double b);
    // An 8-bit grey image of columns x rows samples (top row first) drawn into
    // the rectangle.
    void Image(double x, double y, double width, double height, int columns, int rows,
               const std::vector<std::uint8_t>& samples);
    void SendPage();
    void EndDoc();

    int Pages() const { return pages_; }
    bool InPage() const { return inPage_; }
    // The orientation of the pages from now on (ResetPDEV within a job).
    void SetLandscape(bool landscape) { document_.landscape = landscape; }

  private:
    void Write(const std::string& text) { out_ += text; }
    // The driver's own comment at a point the plug-in may replace.
    void Comment(DWORD point, const std::string& line);
    void Point(DWORD point) { inject_(point); }

    std::string& out_;
    Inject inject_;
    PsDocument document_;
    int pages_ = 0;
    bool inPage_ = false;
};

// A text as a DSC comment value: control characters become blanks, and the
// line is cut to keep within 255 bytes.
std::string DscText(const std::string& text, std::size_t room);

// A number as PostScript reads it: at most the decimals given, without
// trailing zeros.
std::string PsNumber(double value, int decimals = 2);

// A PostScript string literal of the bytes, "(...)" with \, ( and ) escaped
// and bytes outside printable ASCII written as octal escapes.
std::string PsString(const std::string& bytes);

}  // namespace peers
