/*
 * Builds the DDI hook table that the plug-in hands to the driver: each entry wraps a hook in
 * model::kGuarded, and each hook finds the plug-in's device state from its surface or device
 * handle. Most hooks pass their arguments unchanged to the driver's own function kept in a
 * numbered slot of that state. They return FALSE, 0 or null when there is no state or no function.
 * HookRealizeBrush forwards nothing and only reports whether a state exists. HookStartDoc stores
 * identity settings, may launch the job monitor, refuses a job whose texts are incomplete, and
 * records the document name before forwarding.
 */
#include "psrender/hooks.h"

#include <cstring>

#include "model/entryguard.h"
#include "model/keytable.h"
#include "psrender/jobmonitor.h"
#include "psrender/oempdev.h"
#include "psrender/plugin.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "settings/note.h"

namespace psrender {

namespace {

// The slot must hold a function of exactly type Fn; the cast performs no check.
template <class Fn>
Fn Driver(const OemPDev* state, int slot) {
    return reinterpret_cast<Fn>(state->GetDriverFunction(slot));
}

// Forwards to the driver's function of the slot; 0 without a device state or
// without that function.
template <class Fn, class... Args>
auto Forward(const OemPDev* state, int slot, Args... args) -> decltype(Fn{}(args...)) {
    using Result = decltype(Fn{}(args...));
    // decltype only names the driver function's result type without calling anything. Result{} is
    // FALSE, 0 or null.
    if (state == nullptr) return Result{};
    const Fn fn = Driver<Fn>(state, slot);
    // A slot the driver left empty fails the call instead of calling through a null pointer.
    return fn != nullptr ? fn(args...) : Result{};
}

BOOL HookBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                ROP4 rop4) {
    // The state comes from the target surface, and every argument passes through unchanged; the
    // hooks below follow the same pattern.
    return Forward<PFN_DrvBitBlt>(FindOemPDev(psoTrg), kSlotBitBlt, psoTrg, psoSrc, psoMask, pco,
                                  pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL HookRealizeBrush(BRUSHOBJ*, SURFOBJ* psoTarget, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
    // No brush is realized here. TRUE only says that the surface belongs to a device with plug-in
    // state.
    return FindOemPDev(psoTarget) != nullptr ? TRUE : FALSE;
}

BOOL HookCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                  POINTL* pptlSrc) {
    return Forward<PFN_DrvCopyBits>(FindOemPDev(psoDest), kSlotCopyBits, psoDest, psoSrc, pco, pxlo,
                                    prclDest, pptlSrc);
}

BOOL HookStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                    XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                    RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
    return Forward<PFN_DrvStretchBlt>(FindOemPDev(psoDest), kSlotStretchBlt, psoDest, psoSrc,
                                      psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                                      pptlMask, iMode);
}

BOOL HookStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                       XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                       RECTL* prclSrc, POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
    return Forward<PFN_DrvStretchBltROP>(FindOemPDev(psoDest), kSlotStretchBltROP, psoDest, psoSrc,
                                         psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                                         pptlMask, iMode, pbo, rop4);
}

BOOL HookPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
                COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl,
                POINTL* pptl, ULONG iMode) {
    return Forward<PFN_DrvPlgBlt>(FindOemPDev(psoTrg), kSlotPlgBlt, psoTrg, psoSrc, psoMsk, pco,
                                  pxlo, pca, pptlBrushOrg, pptfx, prcl, pptl, iMode);
}

BOOL HookTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved) {
    return Forward<PFN_DrvTransparentBlt>(FindOemPDev(psoDst), kSlotTransparentBlt, psoDst, psoSrc,
                                          pco, pxlo, prclDst, prclSrc, iTransColor, ulReserved);
}

BOOL HookAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    RECTL* prclDest, RECTL* prclSrc, BLENDOBJ* pBlendObj) {
    return Forward<PFN_DrvAlphaBlend>(FindOemPDev(psoDest), kSlotAlphaBlend, psoDest, psoSrc, pco,
                                      pxlo, prclDest, prclSrc, pBlendObj);
}

BOOL HookGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                      ULONG nVertex, void* pMesh, ULONG nMesh, RECTL* prclExtents,
                      POINTL* pptlDitherOrg, ULONG ulMode) {
    return Forward<PFN_DrvGradientFill>(FindOemPDev(psoDest), kSlotGradientFill, psoDest, pco, pxlo,
                                        pVertex, nVertex, pMesh, nMesh, prclExtents, pptlDitherOrg,
                                        ulMode);
}

BOOL HookTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                 MIX mix) {
    return Forward<PFN_DrvTextOut>(FindOemPDev(pso), kSlotTextOut, pso, pstro, pfo, pco, prclExtra,
                                   prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

BOOL HookStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                    POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
    return Forward<PFN_DrvStrokePath>(FindOemPDev(pso), kSlotStrokePath, pso, ppo, pco, pxo, pbo,
                                      pptlBrushOrg, plineattrs, mix);
}

BOOL HookFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                  MIX mix, FLONG flOptions) {
    return Forward<PFN_DrvFillPath>(FindOemPDev(pso), kSlotFillPath, pso, ppo, pco, pbo,
                                    pptlBrushOrg, mix, flOptions);
}

BOOL HookStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                           BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                           POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions) {
    return Forward<PFN_DrvStrokeAndFillPath>(FindOemPDev(pso), kSlotStrokeAndFillPath, pso, ppo,
                                             pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg,
                                             mixFill, flOptions);
}

BOOL HookStartPage(SURFOBJ* pso) {
    return Forward<PFN_DrvStartPage>(FindOemPDev(pso), kSlotStartPage, pso);
}

BOOL HookSendPage(SURFOBJ* pso) {
    return Forward<PFN_DrvSendPage>(FindOemPDev(pso), kSlotSendPage, pso);
}

ULONG HookEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, void* pvIn, ULONG cjOut, void* pvOut) {
    return Forward<PFN_DrvEscape>(FindOemPDev(pso), kSlotEscape, pso, iEsc, cjIn, pvIn, cjOut,
                                  pvOut);
}

BOOL HookStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
    OemPDev* state = FindOemPDev(pso);
    // complete stays true when there is no driver state, which leaves the decision to
    // JobTextsComplete.
    bool complete = true;
    if (state != nullptr && state->GetDriverState() != nullptr)
        complete = state->StoreIdentitySettings();
    CDrvStatePSR* drv = state != nullptr ? state->GetDriverState() : nullptr;
    if (drv != nullptr && drv->GetSoup() != nullptr) {
        const settings::CKeySettingsUtility util(drv);
        // The monitor is launched only when the job-monitor option is set, and its launch does not
        // affect the job.
        if (util.IsOption(model::QZ_PROP_JOBMONITOR, model::QZ_PROP_TRUE))
            LaunchJobMonitor(PluginModule());
    }
    // Without device state the job fails with no error code set.
    if (state == nullptr) return FALSE;
    // A job whose secure-print or identity texts cannot be written must not
    // print without them.
    if (!complete || !JobTextsComplete(reinterpret_cast<PDEVOBJ>(pso->dhpdev))) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A null name leaves whatever name the state already held.
    if (pwszDocName != nullptr) state->SetDocumentName(pwszDocName);
    // The driver gets the original name pointer and job id.
    return Forward<PFN_DrvStartDoc>(state, kSlotStartDoc, pso, pwszDocName, dwJobId);
}

BOOL HookEndDoc(SURFOBJ* pso, FLONG fl) {
    return Forward<PFN_DrvEndDoc>(FindOemPDev(pso), kSlotEndDoc, pso, fl);
}

// Font queries carry a device handle rather than a surface, so the state is found from dhpdev.
PIFIMETRICS HookQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
    return Forward<PFN_DrvQueryFont>(FindOemPDev(dhpdev), kSlotQueryFont, dhpdev, iFile, iFace,
                                     pid);
}

void* HookQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
    return Forward<PFN_DrvQueryFontTree>(FindOemPDev(dhpdev), kSlotQueryFontTree, dhpdev, iFile,
                                         iFace, iMode, pid);
}

LONG HookQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd,
                       void* pv, ULONG cjSize) {
    return Forward<PFN_DrvQueryFontData>(FindOemPDev(dhpdev), kSlotQueryFontData, dhpdev, pfo,
                                         iMode, hg, pgd, pv, cjSize);
}

BOOL HookQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, void* pvWidths,
                            ULONG cGlyphs) {
    return Forward<PFN_DrvQueryAdvanceWidths>(FindOemPDev(dhpdev), kSlotQueryAdvanceWidths, dhpdev,
                                              pfo, iMode, phg, pvWidths, cGlyphs);
}

ULONG HookFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, void* pvIn,
                         ULONG cjOut, void* pvOut) {
    return Forward<PFN_DrvFontManagement>(FindOemPDev(pso), kSlotFontManagement, pso, pfo, iMode,
                                          cjIn, pvIn, cjOut, pvOut);
}

ULONG HookGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
    return Forward<PFN_DrvGetGlyphMode>(FindOemPDev(dhpdev), kSlotGetGlyphMode, dhpdev, pfo);
}

HANDLE HookIcmCreateColorTransform(DHPDEV dhpdev, LPLOGCOLORSPACEW pLogColorSpace,
                                   void* pvSourceProfile, ULONG cjSourceProfile,
                                   void* pvDestProfile, ULONG cjDestProfile, void* pvTargetProfile,
                                   ULONG cjTargetProfile, DWORD dwReserved) {
    return Forward<PFN_DrvIcmCreateColorTransform>(
        FindOemPDev(dhpdev), kSlotIcmCreateColorTransform, dhpdev, pLogColorSpace, pvSourceProfile,
        cjSourceProfile, pvDestProfile, cjDestProfile, pvTargetProfile, cjTargetProfile,
        dwReserved);
}

BOOL HookIcmDeleteColorTransform(DHPDEV dhpdev, HANDLE hcmXform) {
    return Forward<PFN_DrvIcmDeleteColorTransform>(FindOemPDev(dhpdev),
                                                   kSlotIcmDeleteColorTransform, dhpdev, hcmXform);
}

BOOL HookQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn,
                            void* pvIn, ULONG cjOut, void* pvOut) {
    return Forward<PFN_DrvQueryDeviceSupport>(FindOemPDev(pso), kSlotQueryDeviceSupport, pso, pxlo,
                                              pxo, iType, cjIn, pvIn, cjOut, pvOut);
}

// The driver calls a hook as its own DDI function: nothing thrown in the
// hook reaches it, the hook fails instead (FALSE, 0 or null).
template <auto Hook>
PFN Entry() {
    // The guarded instance for Hook is cast to the table's generic PFN; the driver calls it with
    // the hook's own signature.
    return reinterpret_cast<PFN>(model::kGuarded<Hook>);
}

// Each row pairs a DDI index with the guarded hook that stands in for the driver's function.
DRVFN g_hooks[kHookCount] = {
    {INDEX_DrvBitBlt, Entry<&HookBitBlt>()},
    {INDEX_DrvRealizeBrush, Entry<&HookRealizeBrush>()},
    {INDEX_DrvCopyBits, Entry<&HookCopyBits>()},
    {INDEX_DrvStretchBlt, Entry<&HookStretchBlt>()},
    {INDEX_DrvStretchBltROP, Entry<&HookStretchBltROP>()},
    {INDEX_DrvPlgBlt, Entry<&HookPlgBlt>()},
    {INDEX_DrvTransparentBlt, Entry<&HookTransparentBlt>()},
    {INDEX_DrvAlphaBlend, Entry<&HookAlphaBlend>()},
    {INDEX_DrvGradientFill, Entry<&HookGradientFill>()},
    {INDEX_DrvTextOut, Entry<&HookTextOut>()},
    {INDEX_DrvStrokePath, Entry<&HookStrokePath>()},
    {INDEX_DrvFillPath, Entry<&HookFillPath>()},
    {INDEX_DrvStrokeAndFillPath, Entry<&HookStrokeAndFillPath>()},
    {INDEX_DrvStartPage, Entry<&HookStartPage>()},
    {INDEX_DrvSendPage, Entry<&HookSendPage>()},
    {INDEX_DrvEscape, Entry<&HookEscape>()},
    {INDEX_DrvStartDoc, Entry<&HookStartDoc>()},
    {INDEX_DrvEndDoc, Entry<&HookEndDoc>()},
    {INDEX_DrvQueryFont, Entry<&HookQueryFont>()},
    {INDEX_DrvQueryFontTree, Entry<&HookQueryFontTree>()},
    {INDEX_DrvQueryFontData, Entry<&HookQueryFontData>()},
    {INDEX_DrvQueryAdvanceWidths, Entry<&HookQueryAdvanceWidths>()},
    {INDEX_DrvFontManagement, Entry<&HookFontManagement>()},
    {INDEX_DrvGetGlyphMode, Entry<&HookGetGlyphMode>()},
    {INDEX_DrvIcmCreateColorTransform, Entry<&HookIcmCreateColorTransform>()},
    {INDEX_DrvIcmDeleteColorTransform, Entry<&HookIcmDeleteColorTransform>()},
    {INDEX_DrvQueryDeviceSupport, Entry<&HookQueryDeviceSupport>()},
};

}  // namespace

// The table is static, so the pointer stays valid for the program's lifetime.
const DRVFN* HookTable() {
    return g_hooks;
}

bool JobTextsComplete(PDEVOBJ devobj) {
    // pdevOEM holds the plug-in's state; without it the texts count as incomplete.
    OemPDev* state = devobj != nullptr ? static_cast<OemPDev*>(devobj->pdevOEM) : nullptr;
    if (state == nullptr) return false;
    if (state->GetDriverState() == nullptr) {
        // Without the configuration nothing tells whether the block asks for
        // secure printing; printing it without its settings could put a
        // secure job out in the clear.
        OEM_DMEXTRAHEADER header{};
        // Without driver state, a device mode with no OEM part passes.
        if (devobj->pOEMDM == nullptr) return true;
        // Only the header is read, copied into a local. The job fails only when its signature
        // matches this plug-in's, that is, when the block is its own.
        std::memcpy(&header, devobj->pOEMDM, sizeof header);
        return header.dwSignature != settings::kDevmodeSignature;
    }
    // With driver state, the answer is whether the secure texts could be built.
    return state->SecureTextsBuild();
}

}  // namespace psrender
