// Dialog templates for the pages: conversion of classic templates to the
// extended form, copies, and the merge that inserts the controls of one
// template after an anchor control of another.
//
// Every read is checked against the template's size: a template that claims
// more items, or strings longer, than its bytes hold is refused (an empty
// block), never read past.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/win32.h"
#include "platform/kernel/module.h"

// An extended template (DLGTEMPLATEEX and its items), owned; empty when the
// conversion failed. Its size is the measured one: from the start to the
// DWORD-aligned end of the last item.
using DialogTemplateEx = std::vector<BYTE>;

// A template whose second WORD is 0xFFFF is copied (its measured size, zero
// padded where the resource ends before its last item's alignment); any
// other is converted by ToDialogTemplateEx.
DialogTemplateEx ToTemplateEx(const void* tmpl, std::size_t size);

// A classic template (DLGTEMPLATE and its items) in the extended form: help
// ids 0, font weight 400, not italic, character set 0, 16-bit ids widened
// without sign.
DialogTemplateEx ToDialogTemplateEx(const void* tmpl, std::size_t size);

// The main template with all items of the inserted one placed right after
// the first item whose id is anchorId, each moved by the anchor's position
// (and its height when below is non-zero). Without such an anchor: a copy of
// the main template. Empty when either template is malformed or the item
// count would not fit in 16 bits.
DialogTemplateEx MergeDialogTemplates(const void* main, std::size_t mainSize, const void* inserted,
                                      std::size_t insertedSize, DWORD anchorId, int below);

// The measured size of an extended template, 0 when it is malformed.
std::size_t MeasureDialogTemplateEx(const void* tmpl, std::size_t size);

// The dialog resource id of the module in the language (the language-neutral
// choice for 0) as an extended template; empty when it is missing or
// malformed.
DialogTemplateEx GetDialogTemplate(HMODULE module, WORD id, LANGID language);
