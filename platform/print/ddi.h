// The graphics DDI as the PostScript driver shows it to its rendering
// plug-ins: the device object it passes to every plug-in call, the surface and
// engine objects of the drawing calls, the function table by which a driver
// (or a plug-in) names its DDI functions, the prototypes of the functions a
// plug-in may hook, and the injection points of the driver's PostScript
// output. Our own declarations, shaped as the platform's; the engine objects
// carry their public fields only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/win32.h"
#include "platform/graphics/gditypes.h"
#include "platform/print/devmode.h"

using ROP4 = ULONG;
using MIX = ULONG;
using HGLYPH = ULONG;
using FIX = LONG;
using FLOATL = float;

// Handles of the engine and the driver: opaque to each other.
using DHPDEV = struct DHPDEV__*;
using DHSURF = struct DHSURF__*;
using HSURF = struct HSURF__*;
using HDEV = struct HDEV__*;
using HPALETTE = struct HPALETTE__*;

// A DDI function as the table carries it; cast to its prototype to call
// (the one function type the compiler lets stand for any other).
using PFN = void (*)();

struct POINTL {
    LONG x;
    LONG y;
};
struct POINTFIX {
    FIX x;
    FIX y;
};
struct SIZEL {
    LONG cx;
    LONG cy;
};
struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// One DDI function of a driver: its index and the function.
struct DRVFN {
    ULONG iFunc;
    PFN pfn;
};

// A driver's (or a plug-in's) table of DDI functions.
struct DRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
};

inline constexpr ULONG DDI_DRIVER_VERSION_NT5 = 0x00030000;
// The version a PostScript driver plug-in gives its hook table.
inline constexpr ULONG PRINTER_OEMINTF_VERSION = 0x00010000;

// What the driver passes to each plug-in call for one device context. The
// plug-in keeps its own device state in pdevOEM.
struct DEVOBJ {
    DWORD dwSize;
    void* pdevOEM;        // the plug-in's device state, null before EnablePDEV
    HANDLE hEngine;       // the driver's own handle of the device
    HANDLE hPrinter;      // the printer the device prints on
    HANDLE hOEM;          // the plug-in's module
    DEVMODEW* pPublicDM;  // the job's public DEVMODE
    void* pOEMDM;         // the plug-in's private DEVMODE block
    void* pDrvProcs;      // the driver's helper functions (none offered here)
};
using PDEVOBJ = DEVOBJ*;
using PDEVOEM = void*;

// A drawing surface. A surface the driver hands to a plug-in's hook has the
// device object in dhpdev.
struct SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    void* pvBits;
    void* pvScan0;
    LONG lDelta;
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
};

inline constexpr USHORT STYPE_BITMAP = 0;
inline constexpr USHORT STYPE_DEVICE = 1;
inline constexpr ULONG BMF_1BPP = 1;
inline constexpr ULONG BMF_4BPP = 2;
inline constexpr ULONG BMF_8BPP = 3;
inline constexpr ULONG BMF_16BPP = 4;
inline constexpr ULONG BMF_24BPP = 5;
inline constexpr ULONG BMF_32BPP = 6;

struct CLIPOBJ {
    ULONG iUniq;
    RECTL rclBounds;
    BYTE iDComplexity;
    BYTE iFComplexity;
    BYTE iMode;
    BYTE fjOptions;
};

inline constexpr BYTE DC_TRIVIAL = 0;
inline constexpr BYTE DC_RECT = 1;
inline constexpr BYTE DC_COMPLEX = 3;

struct BRUSHOBJ {
    ULONG iSolidColor;  // 0xFFFFFFFF for a pattern brush
    void* pvRbrush;
    FLONG flColorType;
};

struct XLATEOBJ {
    ULONG iUniq;
    FLONG flXlate;
    USHORT iSrcType;
    USHORT iDstType;
    ULONG cEntries;
    ULONG* pulXlate;
};

struct GLYPHBITS;
struct PATHOBJ_GLYPH;
struct GLYPHPOS {
    HGLYPH hg;
    void* pgdf;
    POINTL ptl;
};

struct STROBJ {
    ULONG cGlyphs;
    FLONG flAccel;
    ULONG ulCharInc;
    RECTL rclBkGround;
    GLYPHPOS* pgp;
    LPWSTR pwszOrg;  // the text, cGlyphs characters
};

struct FONTOBJ {
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZE sizLogResPpi;
    ULONG ulStyleSize;
    void* pvConsumer;
    void* pvProducer;
};

struct PATHOBJ {
    FLONG fl;
    ULONG cCurves;
};

struct XFORMOBJ {
    ULONG ulReserved;
};

union FLOAT_LONG {
    FLOATL e;
    LONG l;
};

struct LINEATTRS {
    FLONG fl;
    ULONG iJoin;
    ULONG iEndCap;
    FLOAT_LONG elWidth;
    FLOATL eMiterLimit;
    ULONG cstyle;
    FLOAT_LONG* pstyle;
    FLOAT_LONG elStyleState;
};

struct COLORADJUSTMENT {
    WORD caSize;
    WORD caFlags;
    WORD caIlluminantIndex;
    WORD caRedGamma;
    WORD caGreenGamma;
    WORD caBlueGamma;
    WORD caReferenceBlack;
    WORD caReferenceWhite;
    SHORT caContrast;
    SHORT caBrightness;
    SHORT caColorfulness;
    SHORT caRedGreenTint;
};

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
struct BLENDOBJ {
    BLENDFUNCTION BlendFunction;
};

using COLOR16 = USHORT;
struct TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};

// Font and colour-management records the plug-in only passes on.
struct IFIMETRICS;
struct GLYPHDATA;
struct LOGCOLORSPACEW;
using PIFIMETRICS = IFIMETRICS*;
using LPLOGCOLORSPACEW = LOGCOLORSPACEW*;

// What a driver tells the engine about its device at EnablePDEV.
struct DEVINFO {
    FLONG flGraphicsCaps;
    LOGFONTW lfDefaultFont;
    LOGFONTW lfAnsiVarFont;
    LOGFONTW lfAnsiFixFont;
    ULONG cFonts;
    ULONG iDitherFormat;
    USHORT cxDither;
    USHORT cyDither;
    HPALETTE hpalDefault;
    FLONG flGraphicsCaps2;
};

// The driver keeps no journal of the device's drawing for the engine.
inline constexpr FLONG GCAPS_DONTJOURNAL = 0x00002000;

// The device's geometry as the driver reports it at EnablePDEV: the leading
// fields of the platform's record, which is all a printer driver fills here.
struct GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    ULONG ulHorzSize;  // millimetres
    ULONG ulVertSize;
    ULONG ulHorzRes;  // device pixels
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulNumColors;
    FLONG flRaster;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    FLONG flTextCaps;
    ULONG ulDACRed;
    ULONG ulDACGreen;
    ULONG ulDACBlue;
    ULONG ulAspectX;
    ULONG ulAspectY;
    ULONG ulAspectXY;
    LONG xStyleStep;
    LONG yStyleStep;
    LONG denStyleStep;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
};

inline constexpr ULONG DT_RASPRINTER = 2;

// DDI function indices of the functions a rendering plug-in may hook.
inline constexpr ULONG INDEX_DrvRealizeBrush = 12;
inline constexpr ULONG INDEX_DrvStrokePath = 14;
inline constexpr ULONG INDEX_DrvFillPath = 15;
inline constexpr ULONG INDEX_DrvStrokeAndFillPath = 16;
inline constexpr ULONG INDEX_DrvBitBlt = 18;
inline constexpr ULONG INDEX_DrvCopyBits = 19;
inline constexpr ULONG INDEX_DrvStretchBlt = 20;
inline constexpr ULONG INDEX_DrvTextOut = 23;
inline constexpr ULONG INDEX_DrvEscape = 24;
inline constexpr ULONG INDEX_DrvQueryFont = 26;
inline constexpr ULONG INDEX_DrvQueryFontTree = 27;
inline constexpr ULONG INDEX_DrvQueryFontData = 28;
inline constexpr ULONG INDEX_DrvSendPage = 32;
inline constexpr ULONG INDEX_DrvStartPage = 33;
inline constexpr ULONG INDEX_DrvEndDoc = 34;
inline constexpr ULONG INDEX_DrvStartDoc = 35;
inline constexpr ULONG INDEX_DrvGetGlyphMode = 37;
inline constexpr ULONG INDEX_DrvFontManagement = 47;
inline constexpr ULONG INDEX_DrvQueryAdvanceWidths = 53;
inline constexpr ULONG INDEX_DrvIcmCreateColorTransform = 64;
inline constexpr ULONG INDEX_DrvIcmDeleteColorTransform = 65;
inline constexpr ULONG INDEX_DrvGradientFill = 68;
inline constexpr ULONG INDEX_DrvStretchBltROP = 69;
inline constexpr ULONG INDEX_DrvPlgBlt = 70;
inline constexpr ULONG INDEX_DrvAlphaBlend = 71;
inline constexpr ULONG INDEX_DrvTransparentBlt = 74;
inline constexpr ULONG INDEX_DrvQueryDeviceSupport = 76;

// Prototypes of those functions (the hook and the driver's own alike).
using PFN_DrvBitBlt = BOOL (*)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                               XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                               BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
using PFN_DrvRealizeBrush = BOOL (*)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern,
                                     SURFOBJ* psoMask, XLATEOBJ* pxlo, ULONG iHatch);
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                 RECTL* prclDest, POINTL* pptlSrc);
using PFN_DrvStretchBlt = BOOL (*)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                                   CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                                   POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                   POINTL* pptlMask, ULONG iMode);
using PFN_DrvStretchBltROP = BOOL (*)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                                      CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                                      POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                      POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
using PFN_DrvPlgBlt = BOOL (*)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco,
                               XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlBrushOrg,
                               POINTFIX* pptfx, RECTL* prcl, POINTL* pptl, ULONG iMode);
using PFN_DrvTransparentBlt = BOOL (*)(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco,
                                       XLATEOBJ* pxlo, RECTL* prclDst, RECTL* prclSrc,
                                       ULONG iTransColor, ULONG ulReserved);
using PFN_DrvAlphaBlend = BOOL (*)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                   RECTL* prclDest, RECTL* prclSrc, BLENDOBJ* pBlendObj);
using PFN_DrvGradientFill = BOOL (*)(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                     TRIVERTEX* pVertex, ULONG nVertex, void* pMesh, ULONG nMesh,
                                     RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode);
using PFN_DrvTextOut = BOOL (*)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
using PFN_DrvStrokePath = BOOL (*)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                   BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs,
                                   MIX mix);
using PFN_DrvFillPath = BOOL (*)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo,
                                 POINTL* pptlBrushOrg, MIX mix, FLONG flOptions);
using PFN_DrvStrokeAndFillPath = BOOL (*)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                          BRUSHOBJ* pboStroke, LINEATTRS* plineattrs,
                                          BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                          FLONG flOptions);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* pso);
using PFN_DrvSendPage = BOOL (*)(SURFOBJ* pso);
using PFN_DrvEscape = ULONG (*)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, void* pvIn, ULONG cjOut,
                                void* pvOut);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* pso, FLONG fl);
using PFN_DrvQueryFont = PIFIMETRICS (*)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace,
                                         ULONG_PTR* pid);
using PFN_DrvQueryFontTree = void* (*)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode,
                                       ULONG_PTR* pid);
using PFN_DrvQueryFontData = LONG (*)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg,
                                      GLYPHDATA* pgd, void* pv, ULONG cjSize);
using PFN_DrvQueryAdvanceWidths = BOOL (*)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg,
                                           void* pvWidths, ULONG cGlyphs);
using PFN_DrvFontManagement = ULONG (*)(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn,
                                        void* pvIn, ULONG cjOut, void* pvOut);
using PFN_DrvGetGlyphMode = ULONG (*)(DHPDEV dhpdev, FONTOBJ* pfo);
using PFN_DrvIcmCreateColorTransform = HANDLE (*)(DHPDEV dhpdev, LPLOGCOLORSPACEW pLogColorSpace,
                                                  void* pvSourceProfile, ULONG cjSourceProfile,
                                                  void* pvDestProfile, ULONG cjDestProfile,
                                                  void* pvTargetProfile, ULONG cjTargetProfile,
                                                  DWORD dwReserved);
using PFN_DrvIcmDeleteColorTransform = BOOL (*)(DHPDEV dhpdev, HANDLE hcmXform);
using PFN_DrvQueryDeviceSupport = BOOL (*)(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType,
                                           ULONG cjIn, void* pvIn, ULONG cjOut, void* pvOut);

// The points of its PostScript output at which the driver asks a plug-in's
// Command for text of its own.
inline constexpr DWORD PSINJECT_BEGINSTREAM = 1;
inline constexpr DWORD PSINJECT_PSADOBE = 2;
inline constexpr DWORD PSINJECT_PAGESATEND = 3;
inline constexpr DWORD PSINJECT_PAGES = 4;
inline constexpr DWORD PSINJECT_DOCNEEDEDRES = 5;
inline constexpr DWORD PSINJECT_DOCSUPPLIEDRES = 6;
inline constexpr DWORD PSINJECT_PAGEORDER = 7;
inline constexpr DWORD PSINJECT_ORIENTATION = 8;
inline constexpr DWORD PSINJECT_BOUNDINGBOX = 9;
inline constexpr DWORD PSINJECT_DOCUMENTPROCESSCOLORS = 10;
inline constexpr DWORD PSINJECT_COMMENTS = 11;
inline constexpr DWORD PSINJECT_BEGINDEFAULTS = 12;
inline constexpr DWORD PSINJECT_ENDDEFAULTS = 13;
inline constexpr DWORD PSINJECT_BEGINPROLOG = 14;
inline constexpr DWORD PSINJECT_ENDPROLOG = 15;
inline constexpr DWORD PSINJECT_BEGINSETUP = 16;
inline constexpr DWORD PSINJECT_ENDSETUP = 17;
inline constexpr DWORD PSINJECT_TRAILER = 18;
inline constexpr DWORD PSINJECT_EOF = 19;
inline constexpr DWORD PSINJECT_ENDSTREAM = 20;
inline constexpr DWORD PSINJECT_DOCUMENTPROCESSCOLORSATEND = 21;
inline constexpr DWORD PSINJECT_PAGENUMBER = 100;
inline constexpr DWORD PSINJECT_BEGINPAGESETUP = 101;
inline constexpr DWORD PSINJECT_ENDPAGESETUP = 102;
inline constexpr DWORD PSINJECT_PAGETRAILER = 103;
inline constexpr DWORD PSINJECT_PLATECOLOR = 104;
inline constexpr DWORD PSINJECT_SHOWPAGE = 105;
inline constexpr DWORD PSINJECT_PAGEBBOX = 106;
inline constexpr DWORD PSINJECT_ENDPAGECOMMENTS = 107;
inline constexpr DWORD PSINJECT_VMSAVE = 200;
inline constexpr DWORD PSINJECT_VMRESTORE = 201;
