// The printer driver's common property-sheet UI as a plug-in meets it: the
// function through which the plug-in adds its pages and reports its result,
// and the callback protocol by which the UI asks the plug-in for its sheet
// (PROPSHEETUI_INFO with a reason, the header, the result). The pages
// themselves are the window system's (platform/window/propsheet.h); here they
// pass as opaque parameters only.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"
#include "platform/graphics/gditypes.h"
#include "platform/kernel/module.h"

// The common property-sheet function. CPSFUNC_ADD_PROPSHEETPAGEW takes a
// PROPSHEETPAGEW* in lParam1 and answers a page handle (0 on failure);
// CPSFUNC_SET_RESULT takes the handle of whom the result is about in lParam1
// and the result (CPSUI_*) in lParam2.
using PFNCOMPROPSHEET = LONG_PTR (*)(HANDLE hComPropSheet, UINT function, LPARAM lParam1,
                                     LPARAM lParam2);
inline constexpr UINT CPSFUNC_ADD_PROPSHEETPAGEW = 1;
inline constexpr UINT CPSFUNC_SET_RESULT = 9;
inline constexpr LONG_PTR CPSUI_CANCEL = 0;
inline constexpr LONG_PTR CPSUI_OK = 1;

inline constexpr WORD PROPSHEETUI_INFO_VERSION = 0x0100;
inline constexpr WORD PSUIINFO_UNICODE = 0x0001;

// Why the UI calls the sheet's callback.
inline constexpr WORD PROPSHEETUI_REASON_INIT = 0;
inline constexpr WORD PROPSHEETUI_REASON_GET_INFO_HEADER = 1;
inline constexpr WORD PROPSHEETUI_REASON_DESTROY = 2;
inline constexpr WORD PROPSHEETUI_REASON_SET_RESULT = 3;

// One sheet callback's record, the same for every call of one sheet: the
// callback keeps its own state in UserData and answers through Result.
struct PROPSHEETUI_INFO {
    WORD cbSize;
    WORD Version;
    WORD Flags;
    WORD Reason;
    HANDLE hComPropSheet;
    PFNCOMPROPSHEET pfnComPropSheet;
    LPARAM lParamInit;
    ULONG_PTR UserData;
    ULONG_PTR Result;
};
static_assert(sizeof(PROPSHEETUI_INFO) == 48);
static_assert(offsetof(PROPSHEETUI_INFO, hComPropSheet) == 8);
static_assert(offsetof(PROPSHEETUI_INFO, lParamInit) == 24);
static_assert(offsetof(PROPSHEETUI_INFO, Result) == 40);
using PPROPSHEETUI_INFO = PROPSHEETUI_INFO*;

// What PROPSHEETUI_REASON_GET_INFO_HEADER fills in (lParam points at it).
struct PROPSHEETUI_INFO_HEADER {
    WORD cbSize;
    WORD Flags;
    LPWSTR pTitle;
    HWND hWndParent;
    HINSTANCE hInst;
    union {
        HICON hIcon;
        ULONG_PTR IconID;
    };
};
static_assert(sizeof(PROPSHEETUI_INFO_HEADER) == 40);
static_assert(offsetof(PROPSHEETUI_INFO_HEADER, pTitle) == 8);
static_assert(offsetof(PROPSHEETUI_INFO_HEADER, hIcon) == 32);

// What PROPSHEETUI_REASON_SET_RESULT carries (lParam points at it).
struct SETRESULT_INFO {
    WORD cbSize;
    WORD wReserved;
    HANDLE hSetResult;
    LRESULT Result;
};
static_assert(sizeof(SETRESULT_INFO) == 24);
static_assert(offsetof(SETRESULT_INFO, hSetResult) == 8);
static_assert(offsetof(SETRESULT_INFO, Result) == 16);
