/*
 * Defines HtmlHelpW, which opens nothing and returns null, SetForegroundWindow, which only returns
 * TRUE, and LoadStringW, which copies text from model::LoadResString.
 */
#pragma once
#include "platform/window/window.h"
using DWORD_PTR = std::uintptr_t;
inline constexpr UINT HH_DISPLAY_TOPIC = 0;
inline constexpr UINT HH_HELP_CONTEXT = 15;
inline HWND HtmlHelpW(HWND, LPCWSTR, UINT, DWORD_PTR) {
    return nullptr;
}
inline BOOL SetForegroundWindow(HWND) {
    return TRUE;
}
#include <cstring>
#include "model/resources.h"
inline int LoadStringW(HINSTANCE module, UINT id, char16_t* buffer, int max) {
    auto t = model::LoadResString(module, id, 0);
    if (!t || max <= 0) return 0;
    int n = 0;
    /* Copies at most max - 1 characters so the terminator always fits: "abcd" with max 3 gives
       "ab" and returns 2; a missing string or a max of zero or less writes nothing and returns 0. */
    while (t[n] && n < max - 1) {
        buffer[n] = t[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}
