/*
 * Sorts the hand-written keyword table without case at build time and puts the rows without a
 * keyword last. It then builds, also at build time, an open-addressing hash index over the sorted
 * rows. Every CPPDStmtInfo lookup goes through that index, and Rows hands out the sorted array
 * itself. The two free compare helpers fold case the same way the index does, so a keyword they
 * call equal to a row's is one the lookup finds.
 */
#include "model/ppdparser/keywords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "model/ppdparser/statement.h"

namespace PPDParser {
namespace {

// As written; the lookups use them sorted (below).
constexpr PPDKeywordRow kWrittenRows[kPPDKeywordRowCount] = {
    {u"*PPD-Adobe", 1, 2, 3, 0, 0, 0},
    {u"*OpenUI", 2, 1, 2, 1, 5, 0},
    {u"*CloseUI", 3, 1, 2, 0, 0, 0},
    {u"*OpenGroup", 4, 1, 2, 0, 0, 0},
    {u"*CloseGroup", 5, 1, 2, 0, 0, 0},
    {u"*OpenSubGroup", 6, 1, 2, 0, 0, 0},
    {u"*CloseSubGroup", 7, 1, 2, 0, 0, 0},
    {u"*OrderDependency", 8, 1, 2, 0, 0, 0},
    {u"*NonUIOrderDependency", 9, 1, 2, 0, 0, 0},
    {u"*QueryOrderDependency", 10, 1, 2, 0, 0, 0},
    {u"*UIConstraints", 11, 1, 2, 0, 0, 0},
    {u"*NonUIConstraints", 12, 1, 2, 0, 0, 0},
    {u"*Include", 13, 1, 3, 0, 0, 0},
    {u"*End", 14, 1, 1, 0, 0, 0},
    {u"*FileVersion", 15, 2, 3, 0, 0, 0},
    {u"*FormatVersion", 16, 2, 3, 0, 0, 0},
    {u"*LanguageEncoding", 17, 2, 2, 0, 0, 0},
    {u"*LanguageVersion", 18, 2, 2, 0, 0, 0},
    {u"*Manufacturer", 19, 2, 3, 0, 0, 0},
    {u"*ModelName", 20, 2, 3, 0, 0, 0},
    {u"*NickName", 21, 2, 3, 0, 0, 0},
    {u"*PCFileName", 22, 2, 3, 0, 0, 0},
    {u"*Product", 23, 2, 3, 0, 0, 0},
    {u"*PSVersion", 24, 2, 3, 0, 0, 0},
    {u"*ShortNickName", 25, 2, 3, 0, 0, 0},
    {u"*ColorDevice", 26, 0, 2, 0, 0, 0},
    {u"*DefaultColorSpace", 27, 0, 2, 0, 0, 0},
    {u"*Extensions", 28, 0, 2, 0, 0, 0},
    {u"*FaxSupport", 29, 0, 2, 0, 0, 0},
    {u"*FileSystem", 30, 0, 2, 0, 0, 0},
    {u"*?FileSystem", 31, 0, 3, 0, 0, 0},
    {u"*LanguageLevel", 32, 0, 2, 0, 0, 0},
    {u"*Throughput", 33, 0, 3, 0, 0, 0},
    {u"*TTRasterizer", 34, 0, 2, 0, 0, 0},
    {u"*?TTRasterizer", 35, 0, 3, 0, 0, 0},
    {u"*1284Modes", 36, 0, 5, 1, 0, 0},
    {u"*1284DeviceID", 37, 0, 3, 0, 0, 0},
    {u"*PatchFile", 38, 0, 3, 0, 0, 0},
    {u"*?PatchFile", 39, 0, 3, 0, 0, 0},
    {u"*JobPatchFile", 40, 0, 5, 1, 0, 0},
    {u"*FreeVM", 41, 0, 3, 0, 0, 0},
    {u"*VMOption", 42, 0, 5, 1, 0, 0},
    {u"*InstalledMemory", 43, 0, 5, 1, 2, 0},
    {u"*DefaultInstalledMemory", 44, 0, 2, 0, 2, 0},
    {u"*?InstalledMemory", 45, 0, 3, 0, 2, 0},
    {u"*Reset", 46, 0, 3, 0, 0, 0},
    {u"*Password", 47, 0, 3, 0, 0, 0},
    {u"*ExitJamRecovery", 48, 0, 5, 1, 0, 0},
    {u"*DefaultExitJamRecovery", 49, 0, 2, 0, 0, 0},
    {u"*?ExitJamRecovery", 50, 0, 3, 0, 0, 0},
    {u"*ExitServer", 51, 0, 3, 0, 0, 0},
    {u"*SuggestedJobTimeout", 52, 0, 3, 0, 0, 0},
    {u"*SuggestedManualFeedTimeout", 53, 0, 3, 0, 0, 0},
    {u"*SuggestedWaitTimeout", 54, 0, 3, 0, 0, 0},
    {u"*PrintPSErrors", 55, 0, 2, 0, 0, 0},
    {u"*DeviceAdjustMatrix", 56, 0, 3, 0, 0, 0},
    {u"*Protocols", 57, 0, 2, 0, 0, 0},
    {u"*Emulators", 58, 0, 2, 0, 0, 0},
    {u"*StartEmulator_emulatorOption", 59, 0, 3, 0, 0, 0},
    {u"*StopEmulator_emulatorOption", 60, 0, 3, 0, 0, 0},
    {u"*JCLBegin", 61, 0, 3, 0, 0, 0},
    {u"*JCLToPSInterpreter", 62, 0, 3, 0, 0, 0},
    {u"*JCLEnd", 63, 0, 3, 0, 0, 0},
    {u"*JCLOpenUI", 64, 0, 3, 0, 0, 0},
    {u"*JCLCloseUI", 65, 0, 3, 0, 0, 0},
    {u"*JCLFrameBufferSize", 66, 0, 5, 1, 0, 0},
    {u"*DefaultJCLFrameBufferSize", 67, 0, 2, 0, 0, 0},
    {u"*?JCLFrameBufferSize", 68, 0, 3, 0, 0, 0},
    {u"*JCLResolution", 69, 0, 5, 1, 0, 0},
    {u"*DefaultJCLResolution", 70, 0, 2, 0, 0, 0},
    {u"*?JCLResolution", 71, 0, 3, 0, 0, 0},
    {u"*DefaultResolution", 72, 0, 2, 0, 5, 0},
    {u"*Resolution", 73, 0, 5, 1, 5, 0},
    {u"*SetResolution", 74, 0, 5, 1, 0, 0},
    {u"*?Resolution", 75, 0, 3, 0, 5, 0},
    {u"*Smoothing", 76, 0, 5, 1, 0, 0},
    {u"*DefaultSmoothing", 77, 0, 2, 0, 0, 0},
    {u"*?Smoothing", 78, 0, 3, 0, 0, 0},
    {u"*BitsPerPixel", 79, 0, 5, 1, 0, 0},
    {u"*DefaultBitsPerPixel", 80, 0, 2, 0, 0, 0},
    {u"*?BitsPerPixel", 81, 0, 3, 0, 0, 0},
    {u"*AccurateScreensSupport", 82, 0, 2, 0, 0, 0},
    {u"*ContoneOnly", 83, 0, 2, 0, 0, 0},
    {u"*DefaultHalftoneType", 84, 0, 2, 0, 0, 0},
    {u"*ScreenAngle", 85, 0, 3, 0, 0, 0},
    {u"*ScreenFreq", 86, 0, 3, 0, 0, 0},
    {u"*DefaultScreenProc", 87, 0, 3, 0, 0, 0},
    {u"*ResScreenFreq", 88, 0, 5, 1, 0, 0},
    {u"*ResScreenAngle", 89, 0, 5, 1, 0, 0},
    {u"*ScreenProc", 90, 0, 5, 1, 0, 0},
    {u"*Transfer", 91, 0, 5, 1, 0, 0},
    {u"*DefaultTransfer", 92, 0, 3, 0, 0, 0},
    {u"*BlackSubstitution", 93, 0, 5, 1, 0, 0},
    {u"*DefaultBlackSubstitution", 94, 0, 2, 0, 0, 0},
    {u"*?BlackSubstitution", 95, 0, 3, 0, 0, 0},
    {u"*ColorModel", 96, 0, 5, 1, 0, 0},
    {u"*DefaultColorModel", 97, 0, 2, 0, 0, 0},
    {u"*?ColorModel", 98, 0, 3, 0, 0, 0},
    {u"*ColorRenderDict", 99, 0, 5, 1, 0, 0},
    {u"*RenderingIntent", 100, 0, 5, 1, 0, 0},
    {u"*PageDeviceName", 101, 0, 3, 0, 0, 0},
    {u"*HalftoneName", 102, 0, 3, 0, 0, 0},
    {u"*InputSlot", 103, 0, 5, 1, 5, 0},
    {u"*DefaultInputSlot", 104, 0, 2, 0, 5, 0},
    {u"*?InputSlot", 105, 0, 3, 0, 5, 0},
    {u"*ManualFeed", 106, 0, 5, 1, 0, 0},
    {u"*DefaultManualFeed", 107, 0, 2, 0, 0, 0},
    {u"*?ManualFeed", 108, 0, 3, 0, 0, 0},
    {u"*PageSize", 109, 2, 5, 1, 0, 0},
    {u"*DefaultPageSize", 110, 2, 2, 0, 0, 0},
    {u"*?PageSize", 111, 0, 3, 0, 0, 0},
    {u"*PageRegion", 112, 2, 5, 1, 0, 0},
    {u"*DefaultPageRegion", 113, 2, 2, 0, 0, 0},
    {u"*MediaType", 114, 0, 5, 1, 5, 0},
    {u"*DefaultMediaType", 115, 0, 2, 0, 5, 0},
    {u"*?MediaType", 116, 0, 3, 0, 5, 0},
    {u"*MediaColor", 117, 0, 5, 1, 0, 0},
    {u"*DefaultMediaColor", 118, 0, 2, 0, 0, 0},
    {u"*?MediaColor", 119, 0, 3, 0, 0, 0},
    {u"*MediaWeight", 120, 0, 5, 1, 0, 0},
    {u"*DefaultMediaWeight", 121, 0, 2, 0, 0, 0},
    {u"*?MediaWeight", 122, 0, 3, 0, 0, 0},
    {u"*ImageableArea", 123, 2, 5, 1, 0, 0},
    {u"*DefaultImageableArea", 124, 2, 2, 0, 0, 0},
    {u"*?ImageableArea", 125, 0, 3, 0, 0, 0},
    {u"*PaperDimension", 126, 2, 5, 1, 0, 0},
    {u"*DefaultPaperDimension", 127, 2, 2, 0, 0, 0},
    {u"*RequiresPageRegion", 128, 0, 2, 0, 0, 0},
    {u"*LandscapeOrientation", 129, 0, 2, 0, 0, 0},
    {u"*CustomPageSize", 130, 0, 5, 1, 0, 0},
    {u"*ParamCustomPageSize", 131, 0, 2, 1, 0, 0},
    {u"*MaxMediaWidth", 132, 0, 2, 0, 0, 0},
    {u"*MaxMediaHeight", 133, 0, 2, 0, 0, 0},
    {u"*?CurrentMediaWidth", 134, 0, 3, 0, 0, 0},
    {u"*?CurrentMediaHeight", 135, 0, 3, 0, 0, 0},
    {u"*CenterRegistered", 136, 0, 2, 0, 0, 0},
    {u"*LeadingEdge", 137, 0, 5, 1, 5, 0},
    {u"*DefaultLeadingEdge", 138, 0, 2, 0, 5, 0},
    {u"*HWMargins", 139, 0, 5, 1, 0, 0},
    {u"*UseHWMargins", 140, 0, 5, 1, 5, 0},
    {u"*DefaultUseHWMargins", 141, 0, 2, 0, 5, 0},
    {u"*OutputBin", 142, 0, 5, 1, 5, 0},
    {u"*DefaultOutputBin", 143, 0, 2, 0, 5, 0},
    {u"*?OutputBin", 144, 0, 3, 0, 5, 0},
    {u"*OutputOrder", 145, 0, 5, 1, 0, 0},
    {u"*DefaultOutputOrder", 146, 0, 2, 0, 0, 0},
    {u"*?OutputOrder", 147, 0, 3, 0, 0, 0},
    {u"*PageStackOrder", 148, 0, 2, 0, 0, 0},
    {u"*TraySwitch", 149, 0, 5, 1, 0, 0},
    {u"*DefaultTraySwitch", 150, 0, 2, 0, 0, 0},
    {u"*?TraySwitch", 151, 0, 3, 0, 0, 0},
    {u"*Signature", 152, 0, 5, 1, 0, 0},
    {u"*DefaultSignature", 153, 0, 2, 0, 0, 0},
    {u"*?Signature", 154, 0, 3, 0, 0, 0},
    {u"*Duplex", 155, 0, 5, 1, 5, 0},
    {u"*DefaultDuplex", 156, 0, 2, 0, 5, 0},
    {u"*?Duplex", 157, 0, 3, 0, 5, 0},
    {u"*OutputMode", 158, 0, 5, 1, 0, 0},
    {u"*DefaultOutputMode", 159, 0, 2, 0, 0, 0},
    {u"*?OutputMode", 160, 0, 3, 0, 0, 0},
    {u"*Collate", 161, 0, 5, 1, 5, 0},
    {u"*DefaultCollate", 162, 0, 2, 0, 5, 0},
    {u"*?Collate", 163, 0, 3, 0, 5, 0},
    {u"*FoldType", 164, 0, 5, 1, 0, 0},
    {u"*DefaultFoldType", 165, 0, 2, 0, 0, 0},
    {u"*?FoldType", 166, 0, 3, 0, 0, 0},
    {u"*FoldWhen", 167, 0, 5, 1, 0, 0},
    {u"*DefaultFoldWhen", 168, 0, 2, 0, 0, 0},
    {u"*?FoldWhen", 169, 0, 3, 0, 0, 0},
    {u"*Sorter", 170, 0, 5, 1, 0, 0},
    {u"*DefaultSorter", 171, 0, 2, 0, 0, 0},
    {u"*?Sorter", 172, 0, 3, 0, 0, 0},
    {u"*StapleLocation", 173, 0, 5, 1, 0, 0},
    {u"*DefaultStapleLocation", 174, 0, 2, 0, 0, 0},
    {u"*?StapleLocation", 175, 0, 3, 0, 0, 0},
    {u"*StapleX", 176, 0, 5, 1, 0, 0},
    {u"*DefaultStapleX", 177, 0, 2, 0, 0, 0},
    {u"*?StapleX", 178, 0, 3, 0, 0, 0},
    {u"*StapleY", 179, 0, 5, 1, 0, 0},
    {u"*DefaultStapleY", 180, 0, 2, 0, 0, 0},
    {u"*?StapleY", 181, 0, 3, 0, 0, 0},
    {u"*StapleWhen", 182, 0, 5, 1, 0, 0},
    {u"*DefaultStapleWhen", 183, 0, 2, 0, 0, 0},
    {u"*?StapleWhen", 184, 0, 3, 0, 0, 0},
    {u"*StapleOrientation", 185, 0, 5, 1, 0, 0},
    {u"*DefaultStapleOrientation", 186, 0, 2, 0, 0, 0},
    {u"*?StapleOrientation", 187, 0, 3, 0, 0, 0},
    {u"*BindEdge", 188, 0, 5, 1, 0, 0},
    {u"*DefaultBindEdge", 189, 0, 2, 0, 0, 0},
    {u"*?BindEdge", 190, 0, 3, 0, 0, 0},
    {u"*BindType", 191, 0, 5, 1, 0, 0},
    {u"*DefaultBindType", 192, 0, 2, 0, 0, 0},
    {u"*?BindType", 193, 0, 3, 0, 0, 0},
    {u"*BindColor", 194, 0, 5, 1, 0, 0},
    {u"*DefaultBindColor", 195, 0, 2, 0, 0, 0},
    {u"*?BindColor", 196, 0, 3, 0, 0, 0},
    {u"*BindWhen", 197, 0, 5, 1, 0, 0},
    {u"*DefaultBindWhen", 198, 0, 2, 0, 0, 0},
    {u"*?BindWhen", 199, 0, 3, 0, 0, 0},
    {u"*Booklet", 200, 0, 5, 1, 0, 0},
    {u"*DefaultBooklet", 201, 0, 2, 0, 0, 0},
    {u"*?Booklet", 202, 0, 3, 0, 0, 0},
    {u"*Slipsheet", 203, 0, 5, 1, 0, 0},
    {u"*DefaultSlipsheet", 204, 0, 2, 0, 0, 0},
    {u"*?Slipsheet", 205, 0, 3, 0, 0, 0},
    {u"*InsertSheet", 206, 0, 5, 1, 0, 0},
    {u"*DefaultInsertSheet", 207, 0, 2, 0, 0, 0},
    {u"*?InsertSheet", 208, 0, 3, 0, 0, 0},
    {u"*Jog", 209, 0, 5, 1, 0, 0},
    {u"*DefaultJog", 210, 0, 2, 0, 0, 0},
    {u"*?Jog", 211, 0, 3, 0, 0, 0},
    {u"*MirrorPrint", 212, 0, 5, 1, 0, 0},
    {u"*DefaultMirrorPrint", 213, 0, 2, 0, 0, 0},
    {u"*?MirrorPrint", 214, 0, 3, 0, 0, 0},
    {u"*NegativePrint", 215, 0, 5, 1, 0, 0},
    {u"*DefaultNegativePrint", 216, 0, 2, 0, 0, 0},
    {u"*?NegativePrint", 217, 0, 3, 0, 0, 0},
    {u"*AdvanceMedia", 218, 0, 5, 1, 0, 0},
    {u"*DefaultAdvanceMedia", 219, 0, 2, 0, 0, 0},
    {u"*?AdvanceMedia", 220, 0, 3, 0, 0, 0},
    {u"*CutMedia", 221, 0, 5, 1, 0, 0},
    {u"*DefaultCutMedia", 222, 0, 2, 0, 0, 0},
    {u"*?CutMedia", 223, 0, 3, 0, 0, 0},
    {u"*ReferencePunch", 224, 0, 2, 0, 0, 0},
    {u"*FDirSize", 225, 0, 2, 0, 0, 0},
    {u"*FCacheSize", 226, 0, 2, 0, 0, 0},
    {u"*Font", 227, 0, 2, 1, 0, 0},
    {u"*DefaultFont", 228, 0, 2, 0, 0, 0},
    {u"*?FontList", 229, 0, 3, 0, 0, 0},
    {u"*?FontQuery", 230, 0, 3, 0, 0, 0},
    {u"*PrinterError", 231, 0, 3, 0, 0, 0},
    {u"*Status", 232, 0, 3, 0, 0, 0},
    {u"*Source", 233, 0, 3, 0, 0, 0},
    {u"*Message", 234, 0, 3, 0, 0, 0},
    {u"*DefaultColorSep", 235, 0, 2, 0, 0, 0},
    {u"*ColorSepScreenFreq", 236, 0, 5, 1, 0, 0},
    {u"*ColorSepScreenAngle", 237, 0, 5, 1, 0, 0},
    {u"*ColorSepScreenProc", 238, 0, 5, 1, 0, 0},
    {u"*ColorSepTransfer", 239, 0, 5, 1, 0, 0},
    {u"*CustomCMYK", 240, 0, 2, 0, 0, 0},
    {u"*InkName", 241, 0, 2, 1, 0, 0},
    {u"*Separations", 242, 0, 5, 1, 0, 0},
    {u"*DefaultSeparations", 243, 0, 2, 0, 0, 0},
    {u"*?Separations", 244, 0, 3, 0, 0, 0},
    {u"*SymbolLength", 245, 1, 2, 1, 0, 0},
    {u"*SymbolValue", 246, 1, 5, 1, 0, 0},
    {u"*SymbolEnd", 247, 1, 2, 0, 0, 0},
    {u"*QZXKey", 248, 1, 6, 0, 0, 0},
    {u"*QZXKeyAttribute", 249, 1, 6, 0, 0, 0},
    {u"*QZXValue", 250, 1, 6, 0, 0, 0},
    {u"*QZXLocal", 251, 1, 6, 0, 0, 0},
    {u"*QZXEScope", 252, 1, 6, 0, 0, 0},
    {u"*QZXFlags", 253, 1, 6, 0, 7, 0},
    {u"*QZXGroup", 254, 1, 6, 0, 7, 0},
    {u"*QZShortcut", 257, 1, 6, 0, 0, 0},
    {u"*QZXRange", 258, 1, 7, 1, 6, 0},
    {u"*Range", 258, 1, 7, 1, 0, 0},
    {u"*QZXUnitRange", 259, 1, 7, 1, 6, 0},
    {u"*UnitRange", 259, 1, 7, 1, 0, 0},
    {u"*QZXFloatRange", 260, 1, 7, 1, 6, 0},
    {u"*FloatRange", 260, 1, 7, 1, 0, 0},
    {u"*QZXJobNote", 261, 1, 2, 1, 6, 0},
    {u"*JobNote", 261, 1, 2, 1, 0, 0},
    {u"*StringSoup", 266, 1, 2, 1, 0, 0},
    {u"*MixedMedia", 267, 1, 2, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0},
};

constexpr char16_t FoldCase(char16_t c) {
    // Only ASCII A to Z are folded, so u'Q' becomes u'q'. Every other unit, including non-ASCII
    // letters, compares by its UTF-16 value.
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

// _wcsicmp's order (ASCII letters without case); a row without keyword sorts
// after every other.
constexpr bool KeywordBefore(const PPDKeywordRow& a, const PPDKeywordRow& b) {
    // A keyed row sorts before a null one. Two null rows are neither before the other, which keeps
    // the order strict for std::sort.
    if (a.keyword == nullptr || b.keyword == nullptr)
        return a.keyword != nullptr && b.keyword == nullptr;
    // Ends at the first differing folded unit or when both texts end together. A prefix sorts
    // first: "*QZXKey" against "*QZXKeyAttribute" meets 0 against 'a' at index 7.
    for (std::size_t i = 0;; ++i) {
        const char16_t x = FoldCase(a.keyword[i]);
        const char16_t y = FoldCase(b.keyword[i]);
        if (x != y) return x < y;
        // x equals y here, so a zero x means both keywords ended at the same place and they are
        // equal.
        if (x == 0) return false;
    }
}

// Sorting works on a copy, so kWrittenRows keeps its written order and the sort runs in a constant
// expression.
constexpr std::array<PPDKeywordRow, kPPDKeywordRowCount> SortRows() {
    std::array<PPDKeywordRow, kPPDKeywordRowCount> rows{};
    std::copy(std::begin(kWrittenRows), std::end(kWrittenRows), rows.begin());
    // Because the order is folded unit values, "*1284Modes" and the "*?" rows sort before the
    // lettered keywords, since '1' and '?' lie below 'a'.
    std::sort(rows.begin(), rows.end(), KeywordBefore);
    return rows;
}

// Sorted when the program is built: no lookup waits for a sort.
constexpr std::array<PPDKeywordRow, kPPDKeywordRowCount> kRows = SortRows();

// Counts units up to the terminating NUL. It is called only for rows that have a keyword.
constexpr std::size_t Length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// The sorted rows by a hash of their keywords' case-folded text: a keyword
// is one probe away instead of a binary search of case-blind compares.
// Keywords differ ignoring case, so the one row a probe finds is the row the
// search finds. Made when the program is built.
class KeywordIndex {
  public:
    // A slot of -1 is empty. Each keyed row goes to its hash slot or, if that is taken, the next
    // free slot, wrapping past 1023 to 0. Rows are never removed, so a later lookup walks the same
    // path its row was inserted on.
    constexpr KeywordIndex() {
        slots_.fill(-1);
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            if (kRows[r].keyword == nullptr) continue;
            // The length is stored beside the slot so a probe can skip rows of other lengths
            // without reading their text.
            const std::size_t length = Length(kRows[r].keyword);
            std::size_t at = Hash(kRows[r].keyword, length) & kMask;
            std::size_t probes = 1;
            // The loop always finds a free slot, because 265 keyed rows cannot fill 1024 slots.
            while (slots_[at] >= 0) {
                at = (at + 1) & kMask;
                ++probes;
            }
            slots_[at] = static_cast<std::int16_t>(r);
            lengths_[at] = static_cast<std::uint16_t>(length);
            // probes counts the slots this row's insertion examined. A later lookup of the same
            // keyword examines the same slots, so the largest count bounds any hit.
            longestRun_ = std::max(longestRun_, probes);
        }
    }

    // A keyword ends at its first NUL, as a compare reads it. No row holds
    // one: a row found for the whole text is the answer, and only a text
    // that none matches is searched for a NUL (cut there, it may match).
    const PPDKeywordRow* Find(std::u16string_view keyword) const {
        // The whole text is tried first. Only if that fails is it searched for a NUL, and the part
        // before the NUL is tried: u"*End\0x" of length 6 matches no row and is retried as "*End".
        // An empty view finds nothing, since the inner Find rejects length 0 and find returns
        // npos.
        if (const PPDKeywordRow* row = Find(keyword.data(), keyword.size())) return row;
        const std::size_t nul = keyword.find(u'\0');
        return nul < keyword.size() ? Find(keyword.data(), nul) : nullptr;
    }

    // Serves the static_assert below; it is not used by lookups.
    constexpr std::size_t LongestRun() const { return longestRun_; }

  private:
    // Only rows of the keyword's length are compared.
    const PPDKeywordRow* Find(const char16_t* keyword, std::size_t length) const {
        // Hash reads text[length - 1], so a zero length must return before hashing.
        if (length == 0) return nullptr;
        // The walk stops at the first empty slot, because insertion fills each path without gaps.
        // A miss can still examine more slots than LongestRun.
        for (std::size_t at = Hash(keyword, length) & kMask; slots_[at] >= 0;
             at = (at + 1) & kMask) {
            // Because lengths match, both compares read exactly length units of the row's keyword
            // and never run past its terminator.
            if (lengths_[at] != length) continue;
            // slots_ holds indexes into kRows, so the returned pointer is into static storage and
            // stays valid for the whole run.
            const PPDKeywordRow& row = kRows[static_cast<std::size_t>(slots_[at])];
            // Most PPDs write a keyword as the table does: one compare of
            // the units, before the character by character one.
            if (std::memcmp(keyword, row.keyword, length * sizeof(char16_t)) == 0 ||
                EqualIgnoringCase(keyword, row.keyword, length))
                return &row;
        }
        // An empty slot was reached, so no row of this keyword exists, in any case.
        return nullptr;
    }

    // 265 keyed rows in 1024 slots keep about three slots in four free, which keeps probe runs
    // short.
    static constexpr std::size_t kSlots = 1024;  // a power of two, about four per row
    // Because kSlots is a power of two, at & kMask is at % 1024, so a walk past slot 1023 wraps to
    // 0.
    static constexpr std::size_t kMask = kSlots - 1;

    // Compares exactly length units of each text with ASCII case folded. It serves the lookup only
    // after the exact memcmp has failed.
    static constexpr bool EqualIgnoringCase(const char16_t* text, const char16_t* row,
                                            std::size_t length) {
        // The caller has already checked lengths, so this loop reads the same count from both
        // texts.
        for (std::size_t i = 0; i < length; ++i) {
            if (FoldCase(text[i]) != FoldCase(row[i])) return false;
        }
        // Every unit matched once folded, as in u"*pagesize" against the row "*PageSize".
        return true;
    }

    // The length and four characters, folded (length is at least 1): the
    // keywords of the table differ in them enough, and a keyword is hashed
    // without a walk over it.
    static constexpr std::size_t Hash(const char16_t* text, std::size_t length) {
        // Folding before hashing puts "*jog" and "*Jog" in the same slot, which a case-blind
        // lookup needs.
        std::size_t h = length;
        // The indexes are length-1, length/2, 3*length/4 and length/4, all below length for any
        // length of at least 1. For "*Jog" (length 4) they are 3, 2, 3 and 1, and for a length of
        // 1 all four are 0.
        h = h * 131 + FoldCase(text[length - 1]);
        h = h * 131 + FoldCase(text[length / 2]);
        h = h * 131 + FoldCase(text[length * 3 / 4]);
        h = h * 131 + FoldCase(text[length / 4]);
        // The mask keeps only the low 10 bits, so shifting by 10 folds the higher bits into the
        // ones that pick the slot.
        return h ^ (h >> 10);
    }

    // Each slot holds a row index from 0 to 267, or -1 when empty, which fits std::int16_t.
    std::array<std::int16_t, kSlots> slots_{};
    // Valid only where the matching slot is filled. Keyword lengths are far below 65536.
    std::array<std::uint16_t, kSlots> lengths_{};
    // The largest number of slots any row's insertion examined.
    std::size_t longestRun_ = 0;
};

// Constructed in a constant expression, so the index exists before main and is only read
// afterwards.
constexpr KeywordIndex kIndex;
// The hash spreads the table's keywords: a lookup probes a few slots at most.
static_assert(kIndex.LongestRun() <= 4);

}  // namespace

const PPDKeywordRow* CPPDStmtInfo::Rows() const {
    // There are kPPDKeywordRowCount rows in KeywordBefore order, with the rows that have no
    // keyword last.
    return kRows.data();
}

const PPDKeywordRow* CPPDStmtInfo::FindPPDKeyword(const char16_t* keyword) const {
    // A null pointer returns null without ever building a view from it.
    if (keyword == nullptr) return nullptr;
    // The view ends at the first NUL, so the NUL retry in KeywordIndex::Find never applies on this
    // path.
    return FindPPDKeyword(std::u16string_view(keyword));
}

const PPDKeywordRow* CPPDStmtInfo::FindPPDKeyword(std::u16string_view keyword) const {
    // Any thread may call this, since kIndex and kRows are constant and lookups only read them.
    return kIndex.Find(keyword);
}

const PPDKeywordRow* CPPDStmtInfo::FindPPDKeyword(const PPDStatement& statement) const {
    // Looks up the keyword as the statement wrote it, so case variants still find their row.
    return FindPPDKeyword(statement.KeywordWritten());
}

// Returns -1, 0 or 1 from the first folded units that differ. "*Jo" against u"*Jog" gives -1 at
// index 3.
int CompareIgnoringCase(std::u16string_view text, const char16_t* other) {
    for (std::size_t i = 0;; ++i) {
        // Past the end of the view, x reads as 0, so the view's end behaves like a terminator.
        const char16_t x = i < text.size() ? FoldCase(text[i]) : char16_t{0};
        const char16_t y = FoldCase(other[i]);
        if (x != y) return x < y ? -1 : 1;
        // A NUL inside the view where other also ends counts as the end, so u"*End\0x" compares
        // equal to u"*End".
        if (x == 0) return 0;
    }
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // Texts of different lengths are never the same. Unlike CompareIgnoringCase, a NUL inside a
    // view is an ordinary unit here.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The fold matches FoldCase, so ASCII letters differ only by case and every other unit
        // must match exactly.
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    // Every unit matched once folded, so both views name the same keyword as the index would see
    // it.
    return true;
}

}  // namespace PPDParser
