/*
 * Turns the driver's PostScript injection requests into the plug-in's own text. Dispatch looks the
 * injection index up in a fixed table, rebuilds the watermark setting, then calls the matching
 * handler. Handlers write DSC comments, setup PostScript or per-page code, including each
 * injection setting's text. All output goes through WriteText to the driver's DrvWriteSpoolBuf;
 * the wide writers first narrow to the ANSI code page, and the OEM writers first fetch a block
 * from the OEM module. OnBeginPageSetup raises the page counter and OnShowPage only reads it, so
 * each page's setup must come before its show page.
 */
#include "psrender/command.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/keytable.h"
#include "model/resources.h"
#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "psrender/oempdev.h"
#include "psrender/texts.h"
#include "settings/keyutil.h"
#include "settings/oemmodule.h"
#include "settings/watermark.h"

namespace psrender {

namespace {

using namespace model;

// One injection index and the member that answers it; a null handler makes Dispatch return 0
// without writing anything.
struct InjectRow {
    DWORD id;
    CommandProcessor::Handler handler;
};

// Only seven rows have a handler. FindHandler takes the first row whose id matches, so an id
// listed twice keeps its first handler.
const InjectRow kPsInjectTable[] = {
    {PSINJECT_BEGINSTREAM, nullptr},
    {PSINJECT_PSADOBE, nullptr},
    {PSINJECT_PAGESATEND, nullptr},
    {PSINJECT_PAGES, nullptr},
    {PSINJECT_DOCNEEDEDRES, nullptr},
    {PSINJECT_DOCSUPPLIEDRES, nullptr},
    {PSINJECT_PAGEORDER, nullptr},
    {PSINJECT_ORIENTATION, &CommandProcessor::OnOrientation},
    {PSINJECT_BOUNDINGBOX, nullptr},
    {PSINJECT_DOCUMENTPROCESSCOLORS, nullptr},
    {PSINJECT_COMMENTS, &CommandProcessor::OnComments},
    {PSINJECT_BEGINDEFAULTS, nullptr},
    {PSINJECT_ENDDEFAULTS, nullptr},
    {PSINJECT_BEGINPROLOG, nullptr},
    {PSINJECT_ENDPROLOG, nullptr},
    {PSINJECT_BEGINSETUP, &CommandProcessor::OnBeginSetup},
    {PSINJECT_ENDSETUP, &CommandProcessor::OnEndSetup},
    {PSINJECT_TRAILER, nullptr},
    {PSINJECT_EOF, nullptr},
    {PSINJECT_ENDSTREAM, nullptr},
    {PSINJECT_DOCUMENTPROCESSCOLORSATEND, nullptr},
    {PSINJECT_PAGENUMBER, nullptr},
    {PSINJECT_BEGINPAGESETUP, &CommandProcessor::OnBeginPageSetup},
    {PSINJECT_ENDPAGESETUP, nullptr},
    {PSINJECT_PAGETRAILER, nullptr},
    {PSINJECT_PLATECOLOR, nullptr},
    {PSINJECT_SHOWPAGE, &CommandProcessor::OnShowPage},
    {PSINJECT_PAGEBBOX, nullptr},
    {PSINJECT_ENDPAGECOMMENTS, &CommandProcessor::OnEndPageComments},
    {PSINJECT_VMSAVE, nullptr},
    {PSINJECT_VMRESTORE, nullptr},
};
// The row count is fixed at 31; adding or dropping a row means changing this check too.
static_assert(std::size(kPsInjectTable) == 31);

template <class Char>
Char Blank(Char c) {
    // Bytes 0x00 to 0x1F and 0x7F become a blank and all others stay, so bytes of 0x80 and above,
    // as in UTF-8 sequences, pass unchanged: "A\r\nB" becomes "A  B".
    return (c >= 0 && c < 0x20) || c == 0x7F ? static_cast<Char>(' ') : c;
}

// A bare invocation does not end its line; the next setting's
// %%BeginFeature must start one of its own.
template <class Text>
Text EndedLine(Text text) {
    // An empty text stays empty, so nothing is written for it. A text already ending in CR or LF
    // gets nothing added, while "x" becomes "x\r\n".
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        text += static_cast<typename Text::value_type>('\r');
        text += static_cast<typename Text::value_type>('\n');
    }
    return text;
}

}  // namespace

std::string CommentValue(std::string text) {
    // Each byte is cast to unsigned char first, so bytes above 0x7F are not negative and reach
    // Blank as they are.
    for (char& c : text) c = static_cast<char>(Blank(static_cast<unsigned char>(c)));
    return text;
}

std::u16string CommentValue(std::u16string text) {
    // Works on single UTF-16 units, so the halves of a surrogate pair are never touched.
    for (char16_t& c : text) {
        // C1 controls and the line and paragraph separators end lines too.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = u' ';
    }
    return text;
}

CommandProcessor::Handler CommandProcessor::FindHandler(DWORD index) {
    for (const InjectRow& row : kPsInjectTable) {
        if (row.id == index) return row.handler;
    }
    return nullptr;
}

int CommandProcessor::Dispatch(PDEVOBJ devobj, DWORD index) {
    const Handler handler = FindHandler(index);
    // Checked before PrepareWatermark, so an index without a handler, or a call without device
    // object or state, changes no settings.
    if (handler == nullptr || devobj == nullptr || state_ == nullptr) return 0;
    // The watermark is rebuilt before every handled injection and its result is ignored, so the
    // handler runs even if the rebuild did nothing.
    PrepareWatermark();
    return (this->*handler)(devobj);
}

int CommandProcessor::PrepareWatermark() {
    CDrvStatePSR* drv = state_->GetDriverState();
    if (drv == nullptr) return 0;
    const settings::CKeySettingsUtility util(drv);
    CBaseSoup* soup = drv->GetSoup();
    const bool firstPageOnly = SettingIs(util, soup, QZ_PROP_WATERMARK_FIRSTPAGEONLY, QZ_PROP_TRUE);
    const bool landscape = SettingIs(util, soup, QZ_PROP_DMORIENTATION, QZ_PROP_LANDSCAPE);
    const auto* mark =
        dynamic_cast<const settings::CKeyWatermarkStr*>(util.FindSetting(QZ_PROP_WATERMARKSTR));
    // A job without a watermark setting still counts as success (1).
    if (mark == nullptr) return 1;
    // The found setting is const, so the resource is built on a clone, which the scratch cache
    // below hands to the driver state.
    std::unique_ptr<CKeySetting> clone = mark->Clone();
    auto* watermark = static_cast<settings::CKeyWatermarkStr*>(clone.get());

    // The fonts the watermark may name, with their names in the PPD's
    // language from the language module (none without it).
    static constexpr struct {
        const char16_t* font;
        UINT string;
    } kFonts[] = {
        {u"Symbol", 121}, {u"ZapfDingbats", 122}, {u"Wingdings", 123}, {u"Wingdings-Regular", 124}};
    // names owns each loaded string and must outlive rows, which only point into it, until
    // BuildResource has run.
    std::unique_ptr<char16_t[]> names[std::size(kFonts)];
    settings::WatermarkFontRow rows[std::size(kFonts)] = {};
    unsigned count = 0;
    if (HMODULE lan = state_->GetModuleHandle(kModuleLAN); lan != nullptr) {
        for (std::size_t i = 0; i < std::size(kFonts); ++i) {
            names[i] = model::LoadResString(lan, kFonts[i].string, state_->GetLangId(),
                                            state_->GetCodePage());
            // A string the module lacks gives an empty localized name, so every font still has its
            // row.
            rows[i] = {kFonts[i].font, names[i] != nullptr ? names[i].get() : u""};
        }
        count = std::size(kFonts);
    }
    // Without the language module, no rows are passed (null and a count of 0).
    watermark->BuildResource(landscape, state_->GetLangId(), u"en", firstPageOnly,
                             count != 0 ? rows : nullptr, count);
    KVCache scratch;
    // Merging through a throwaway cache is how the built clone reaches the driver state; scratch
    // is dropped when the method returns.
    scratch.Adopt(std::move(clone));
    drv->MergeKVCache(&scratch);
    return 1;
}

bool CommandProcessor::WriteText(PDEVOBJ devobj, const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    CDrvStatePSR* drv = state_->GetDriverState();
    IPrintOemDriverPS* driver = drv != nullptr ? drv->GetDriver() : nullptr;
    if (driver == nullptr) return false;
    // The terminating NUL is not sent.
    const auto length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    // True only when the driver returns S_OK and took every byte; a short write counts as failure.
    return driver->DrvWriteSpoolBuf(devobj, const_cast<char*>(text), length, &written) == S_OK &&
           written == length;
}

bool CommandProcessor::WriteWideText(PDEVOBJ devobj, const char16_t* text) {
    if (text == nullptr || text[0] == u'\0') return false;
    // With -1 the count includes the terminator, so 1 means an empty result and 0 a failed
    // conversion; either one writes nothing. Characters missing from the ANSI code page come out
    // as its default character.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return false;
    std::vector<char> narrow(static_cast<std::size_t>(bytes), '\0');
    // The second pass must produce exactly the size the first pass measured.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), bytes, nullptr, nullptr) != bytes)
        return false;
    return WriteText(devobj, narrow.data());
}

bool CommandProcessor::WriteFormat(PDEVOBJ devobj, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // _vscwprintf consumes args, so the formatting pass needs its own copy.
    va_copy(again, args);
    // The length excludes the terminator, hence the +1 below. An empty result or a format error
    // (negative) writes nothing.
    const int length = _vscwprintf(format, args);
    va_end(args);
    bool written = false;
    if (length > 0) {
        std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, u'\0');
        // Text is written only when formatting yields exactly the measured length; each "%%%%" in
        // the callers' formats comes out as "%%".
        if (vswprintf_s(buffer.data(), buffer.size(), format, again) == length)
            written = WriteWideText(devobj, buffer.data());
    }
    va_end(again);
    return written;
}

namespace {

// The module's block of a kind: GetBuffer (or GetBufferEx) twice, size then
// fill, into a block one byte longer than the module asked for and ended
// there, whatever the module wrote. Null when there is none.
std::unique_ptr<char[]> OemBlock(const OemPDev* state, std::uint32_t kind, bool extended,
                                 std::size_t* size) {
    *size = 0;
    // The interface lock stays held for the whole function, covering both calls. No manager for
    // the OEM module's path means no block.
    const settings::OEMInterfaceLock oem(settings::GetOEMManager(state->GetModulePath(kModuleOEM)));
    if (!oem) return nullptr;
    const char16_t* driverName = state->GetDriverName();
    const auto call = [&](char** buffer, std::size_t* bytes) {
        return extended ? oem->CallGetBufferEx(0, 1, driverName, kind, buffer, bytes, 0)
                        : oem->CallGetBuffer(0, 1, driverName, kind, buffer, bytes);
    };
    std::size_t needed = 0;
    // The first call, with a null buffer, asks for the size; an error or a zero size gives no
    // block.
    if (call(nullptr, &needed) != 0 || needed == 0) return nullptr;
    auto block = std::make_unique<char[]>(needed + 1);
    char* buffer = block.get();
    // The module gets its own size back as capacity. Whatever it reports in filled, the block is
    // cut at needed below.
    std::size_t filled = needed;
    if (call(&buffer, &filled) != 0) return nullptr;
    // The extra byte ends the text, so WriteText's strlen stops there at the latest, or earlier at
    // an embedded NUL.
    block[needed] = '\0';
    *size = needed;
    return block;
}

}  // namespace

bool CommandProcessor::WriteOemBuffer(PDEVOBJ devobj, std::uint32_t kind) {
    std::size_t size = 0;
    const std::unique_ptr<char[]> block = OemBlock(state_, kind, false, &size);
    if (block != nullptr) WriteText(devobj, block.get());
    // Reports whether the module had a block, not whether writing it succeeded.
    return block != nullptr;
}

bool CommandProcessor::WriteOemBufferEx(PDEVOBJ devobj, std::uint32_t kind, const char* format) {
    std::size_t size = 0;
    const std::unique_ptr<char[]> block = OemBlock(state_, kind, true, &size);
    if (block == nullptr) return false;
    if (format == nullptr) {
        WriteText(devobj, block.get());
        return true;
    }
    // Room for the block, the format and a terminator. The format OnComments passes has no
    // conversion, so the block itself is not used and the output is the format with each "%%"
    // halved.
    std::vector<char> out(size + std::strlen(format) + 1, '\0');
    if (sprintf_s(out.data(), out.size(), format, block.get()) >= 0) WriteText(devobj, out.data());
    return true;
}

// Writes nothing and returns 0, but Dispatch has already rebuilt the watermark before calling it.
int CommandProcessor::OnOrientation(PDEVOBJ) {
    return 0;
}

int CommandProcessor::OnEndPageComments(PDEVOBJ) {
    return 0;
}

int CommandProcessor::OnComments(PDEVOBJ devobj) {
    CDrvStatePSR* drv = state_->GetDriverState();
    if (drv == nullptr || drv->GetSoup() == nullptr) return 0;
    // DSC readers refuse a line over 255 bytes (its line end not counted): a
    // long name is cut to what fits, before a character's first byte.
    constexpr std::size_t kLongestLine = 255;
    // 255 minus the 11 bytes of "%%QZTitle: " leaves 244 bytes for the title.
    constexpr std::size_t kTitleRoom = kLongestLine - std::char_traits<char>::length("%%QZTitle: ");
    std::string title = CommentValue(platform::Utf16ToUtf8(state_->GetDocumentName()));
    if (title.size() > kTitleRoom) {
        // If byte 244 is a UTF-8 continuation byte (10xxxxxx), cut steps back to its character's
        // lead byte and drops that character whole. A two-byte character at bytes 243 and 244
        // leaves a 243-byte title.
        std::size_t cut = kTitleRoom;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
    }
    // The 32 extra bytes cover the 11-byte prefix, the CRLF and the terminator.
    std::vector<char> line(title.size() + 32, '\0');
    if (sprintf_s(line.data(), line.size(), "%%%%QZTitle: %s\r\n", title.c_str()) > 0)
        WriteText(devobj, line.data());
    // The N-Up count written here is always 1.
    WriteFormat(devobj, u"%%%%N-Up: %d\r\n", 1);
    WriteFormat(devobj, u"%%%%QZXDriver\r\n");
    WriteBillingComments(devobj);
    // For each injection setting the narrow comment wins, and the wide one is asked for only when
    // the narrow one is empty. Either is cleaned by CommentValue and gets its own CRLF, so a
    // setting's text cannot end the comment line early.
    state_->ForEachInjectionSetting([&](const settings::CKeyBaseSetting& setting) {
        const std::string narrow = NarrowText(
            [&](char* out, unsigned size) { return setting.GetCommentA(drv, out, size); });
        if (!narrow.empty()) {
            WriteText(devobj, (CommentValue(narrow) + "\r\n").c_str());
            return;
        }
        const std::u16string wide = WideText(
            [&](char16_t* out, unsigned count) { return setting.GetCommentW(drv, out, count); });
        if (!wide.empty()) WriteWideText(devobj, (CommentValue(wide) + u"\r\n").c_str());
    });
    // The OEM module's blocks come last: kind 1 as it is, then, only when a kind-3 block exists,
    // the fixed ExpectJA line in place of that block.
    WriteOemBuffer(devobj, 1);
    WriteOemBufferEx(devobj, 3, "%%%%ExpectJA: 1\r\n");
    // Returns 0 whatever was written.
    return 0;
}

void CommandProcessor::WriteBillingComments(PDEVOBJ devobj) {
    const settings::CQZXOptionUtility options(state_->GetDriverState());
    const auto listed = [&](std::int32_t option, std::int32_t value) {
        return options.HasListedValue(QZ_PROP_SPECIALOPTION, option, value);
    };
    std::u16string block;
    // Each listed option adds placeholder fields: a code of zeros, then three ID and string pairs
    // whose strings are 32 blanks; the client job ID below is 80 blanks.
    if (listed(QZ_PROP_BILLINGCODE, QZ_PROP_TRUE)) {
        const std::u16string text(32, u' ');
        block += u"%%QZXBILLINGCODE_STR_CODE: (0000)\r\n";
        for (const char16_t* n : {u"1", u"2", u"3"}) {
            block += std::u16string(u"%%QZXBILLINGCODEID") + n + u": (00000000)\r\n";
            block += std::u16string(u"%%QZXBILLINGCODESTR") + n + u": (" + text + u")\r\n";
        }
    }
    if (listed(QZ_PROP_CLIENTJOBID, QZ_PROP_TRUE))
        block += u"%%QZXCLIENTJOBID: (" + std::u16string(80, u' ') + u")\r\n";
    // The PPD lists one version; the first of 3, 1, 4 it lists is written.
    if (listed(QZ_PROP_UTF8_VERSION, QZ_PROP_3))
        block += u"%%QZUTF8_Version: 3\r\n";
    else if (listed(QZ_PROP_UTF8_VERSION, QZ_PROP_1))
        block += u"%%QZUTF8_Version: 1\r\n";
    else if (listed(QZ_PROP_UTF8_VERSION, QZ_PROP_4))
        block += u"%%QZUTF8_Version: 4\r\n";
    // When no option is listed, nothing is written.
    if (block.empty()) return;
    // The same block also goes to the debugger output before being written to the spool.
    OutputDebugStringW(block.c_str());
    WriteWideText(devobj, block.c_str());
}

void CommandProcessor::WriteNUpSetting(PDEVOBJ devobj) {
    // The key is a single statement, not a UI key: its value is in the slot
    // forest; the option forest never lists it.
    const CDrvStatePSR* drv = state_->GetDriverState();
    // Without driver state or soup, values stays null and plus90 is false.
    CBaseSoup* soup = drv != nullptr ? drv->GetSoup() : nullptr;
    const std::vector<SoupSlotID>* values =
        soup != nullptr ? drv->GetSlotForest()->FindList(
                              soup->GetPredefinedSlot(QZ_PROP_LANDSCAPEORIENTATION, true))
                        : nullptr;
    // plus90 holds when the landscape-orientation slot's list contains the PLUS90 slot.
    const bool plus90 = values != nullptr &&
                        std::find(values->begin(), values->end(),
                                  soup->GetPredefinedSlot(QZ_PROP_PLUS90, true)) != values->end();
    // The PostScript runs the N-Up procedure only when both the dictionary and its entry exist,
    // passing it 1 and the plus90 flag.
    WriteFormat(devobj,
                u"%%%%QZX Begin N-Up_Setting\r\nuserdict /ZarnaYKdict known\r\n{\r\n"
                u"ZarnaYKdict /QZXDoing_N_Up known\r\n"
                u"{ %d %s ZarnaYKdict /QZXDoing_N_Up get exec } if\r\n} if\r\n%%%%QZX End\r\n",
                1, plus90 ? u"true" : u"false");
}

void CommandProcessor::WriteLandscapeLines(PDEVOBJ devobj) {
    const settings::CKeySettingsUtility util(state_->GetDriverState());
    const bool landscape = util.IsOption(QZ_PROP_DMORIENTATION, QZ_PROP_LANDSCAPE);
    // The QZLandscapeSetup call is written only when no orientation setting exists or when it is
    // false, while the QZX_LandscapeDoc line is always written. With landscape and an orientation
    // setting of true, only "globaldict /QZX_LandscapeDoc true put" appears.
    if (!util.HasSetting(QZ_PROP_ORIENTATION) || util.IsOption(QZ_PROP_ORIENTATION, QZ_PROP_FALSE))
        WriteFormat(devobj, u"userdict /QZLandscapeSetup known { %d QZLandscapeSetup } if\r\n",
                    landscape ? 1 : 0);
    WriteFormat(devobj, u"globaldict /QZX_LandscapeDoc %s put\r\n", landscape ? u"true" : u"false");
}

void CommandProcessor::WriteSourceAppType(PDEVOBJ devobj) {
    // The host program name is cleaned of control characters so that it stays on the
    // %%BeginFeature line.
    const std::u16string program = CommentValue(state_->GetHostProgram());
    WriteFormat(devobj, u"%%%%BeginFeature: %s %s\r\n  %%%%EmptyOption\r\n%%%%EndFeature\r\n",
                u"*QZSourceAppType", program.c_str());
}

int CommandProcessor::OnBeginSetup(PDEVOBJ devobj) {
    CDrvStatePSR* drv = state_->GetDriverState();
    if (drv == nullptr) return 0;
    // The N-Up block is written first, even when there is no soup.
    WriteNUpSetting(devobj);
    CBaseSoup* soup = drv->GetSoup();
    if (soup != nullptr) {
        const settings::CKeySettingsUtility util(drv);
        const CKeySetting* custom = util.FindSetting(QZ_PROP_CUSTOMPAGESIZE_DEFAULT);
        if (custom != nullptr) {
            std::unique_ptr<CKeySetting> clone = custom->Clone();
            // The clone takes its text from the custom-page-size slot's string and is merged into
            // the driver state through a scratch cache, as in PrepareWatermark.
            clone->SetText(soup, drv->GetOptionForest(),
                           soup->GetString(util.Slot(QZ_PROP_CUSTOMPAGESIZE_DEFAULT)), u"");
            KVCache scratch;
            scratch.Adopt(std::move(clone));
            drv->MergeKVCache(&scratch);
        }
        WriteLandscapeLines(devobj);
    }
    // Feature text follows the same narrow-first rule as the comments but is not cleaned;
    // EndedLine only makes sure each one ends its line.
    state_->ForEachInjectionSetting([&](const settings::CKeyBaseSetting& setting) {
        const std::string narrow = NarrowText(
            [&](char* out, unsigned size) { return setting.GetFeatureA(drv, out, size); });
        if (!narrow.empty()) {
            WriteText(devobj, EndedLine(narrow).c_str());
            return;
        }
        const std::u16string wide = WideText(
            [&](char16_t* out, unsigned count) { return setting.GetFeatureW(drv, out, count); });
        if (!wide.empty()) WriteWideText(devobj, EndedLine(wide).c_str());
    });
    // Setup ends with the kind-3 OEM block as it is, then the kind-2 block, then the source
    // application feature.
    WriteOemBufferEx(devobj, 3, nullptr);
    WriteOemBuffer(devobj, 2);
    WriteSourceAppType(devobj);
    return 0;
}

int CommandProcessor::OnEndSetup(PDEVOBJ devobj) {
    // Returns 1 only when the whole end-of-setup text was written.
    return WriteFormat(devobj,
                       u"%%%%EndZarnaPreparse1: True\r\n"
                       u"/YKXPPDInsertionComplete where { pop YKXPPDInsertionComplete } if\r\n")
               ? 1
               : 0;
}

int CommandProcessor::OnBeginPageSetup(PDEVOBJ devobj) {
    // Raised first, even when the method returns early below, so the counter counts every
    // page-setup call.
    const int page = state_->RaisePageCounter();
    CDrvStatePSR* drv = state_->GetDriverState();
    if (drv == nullptr || drv->GetSoup() == nullptr) return 0;
    const settings::CKeySettingsUtility util(drv);
    const SoupSlotID orientation = util.GetOption(QZ_PROP_DMORIENTATION);
    // The landscape lines are repeated only when the orientation differs from the last one
    // recorded; the new one is recorded before writing.
    if (orientation != state_->GetLastOrientation()) {
        state_->SetLastOrientation(orientation);
        WriteLandscapeLines(devobj);
    }
    state_->ForEachInjectionSetting([&](const settings::CKeyBaseSetting& setting) {
        // An empty page-setup text writes nothing, since WriteWideText rejects it.
        const std::u16string text = WideText([&](char16_t* out, unsigned count) {
            return setting.GetPageSetupW(drv, out, count, page);
        });
        WriteWideText(devobj, text.c_str());
    });
    return 1;
}

int CommandProcessor::OnShowPage(PDEVOBJ devobj) {
    CDrvStatePSR* drv = state_->GetDriverState();
    if (drv == nullptr || drv->GetSoup() == nullptr) return 0;
    // Read, not raised: the page number is the one the preceding page setup produced.
    const int page = state_->GetPageCounter();
    state_->ForEachInjectionSetting([&](const settings::CKeyBaseSetting& setting) {
        const std::u16string text = WideText([&](char16_t* out, unsigned count) {
            return setting.GetShowPageW(drv, out, count, page);
        });
        WriteWideText(devobj, text.c_str());
    });
    return 1;
}

}  // namespace psrender
