// The plug-in's part of the PostScript the driver writes: at a few injection
// points the controller's structured comments, setup code and per-page code,
// written through the driver's spool-buffer call.
#pragma once

#include <string>

#include "platform/print/ddi.h"

namespace psrender {

class OemPDev;

class CommandProcessor {
  public:
    using Handler = int (CommandProcessor::*)(PDEVOBJ devobj);

    explicit CommandProcessor(OemPDev* state) : state_(state) {}
    virtual ~CommandProcessor() = default;

    // The handler's answer; 0 without handler or device object.
    int Dispatch(PDEVOBJ devobj, DWORD index);
    static Handler FindHandler(DWORD index);

    bool WriteText(PDEVOBJ devobj, const char* text);
    bool WriteWideText(PDEVOBJ devobj, const char16_t* text);
    // A wide printf format, "%%" giving "%".
    bool WriteFormat(PDEVOBJ devobj, const char16_t* format, ...);
    bool WriteOemBuffer(PDEVOBJ devobj, std::uint32_t kind);
    // format: a narrow format without conversions, written when the module
    // gives a block; without one the block itself.
    bool WriteOemBufferEx(PDEVOBJ devobj, std::uint32_t kind, const char* format);

    int OnOrientation(PDEVOBJ devobj);
    int OnComments(PDEVOBJ devobj);
    int OnBeginSetup(PDEVOBJ devobj);
    int OnEndSetup(PDEVOBJ devobj);
    int OnBeginPageSetup(PDEVOBJ devobj);
    int OnShowPage(PDEVOBJ devobj);
    int OnEndPageComments(PDEVOBJ devobj);

  private:
    int PrepareWatermark();
    void WriteBillingComments(PDEVOBJ devobj);
    void WriteNUpSetting(PDEVOBJ devobj);
    void WriteLandscapeLines(PDEVOBJ devobj);
    void WriteSourceAppType(PDEVOBJ devobj);

    OemPDev* state_;
};

// A value for a DSC comment line: every control character (CR and LF above
// all, which would end the comment and start PostScript) becomes a blank.
std::string CommentValue(std::string text);
std::u16string CommentValue(std::u16string text);

}  // namespace psrender
