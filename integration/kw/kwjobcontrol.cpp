/*
 * Fills the job-control record that kw2 calls back through, and implements the callbacks its
 * entries point at. SetJobControlCallbacks zeroes the record, stamps the version and the owning
 * KWInterface as context, and places each callback by its byte offset; ResetJobControl later
 * clears every entry but two. The plain callbacks receive the KWInterface itself as context, while
 * the TQM forms receive the TQM handle and recover the KWInterface from the library's user data.
 * Documents from BuildTmqDataXml come from calloc and go back through FreeAndClear, whereas
 * RewriteConfigurationXml takes and returns its blocks through the TQM library's own memory
 * exports.
 */
#include "integration/kw/kwjobcontrol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "integration/kw/kwsession.h"
#include "integration/kw/kwtqm.h"
#include "integration/kw/kwxml.h"
#include "model/entryguard.h"
#include "platform/base/text.h"
#include "platform/window/gdi.h"

namespace integration {
namespace {

// The smallest block a document is handed out in (2048 characters); a longer
// document gets a block of its own size rather than being cut.
constexpr std::size_t kDocumentBlockBytes = 4096;
// The longest document of the TQM library read.
constexpr std::size_t kMaxTqmDocumentChars = std::size_t{1} << 24;

// Also the callback that answers null.
std::intptr_t AnswerZero(void*) {
    return 0;
}
std::intptr_t AnswerFailed(void*) {
    return kKWFailed;
}

template <class Fn>
KWProc Entry(Fn fn) {
    return reinterpret_cast<KWProc>(fn);
}

// Reads a narrow field of the session record in the ANSI code page. strnlen caps the read at the
// field's size, so a field with no NUL is taken whole rather than overrun. The first
// MultiByteToWideChar call only measures and the second fills. An empty field or a failed
// conversion gives an empty string.
std::u16string Widen(const char* text, std::size_t size) {
    const std::size_t length = strnlen(text, size);
    if (length == 0) return {};
    const int chars = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (chars <= 0) return {};
    std::u16string wide(static_cast<std::size_t>(chars), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), chars);
    return wide;
}

// The KWInterface the TQM library keeps as its user data.
KWInterface* FromTqmHandle(const TQMUse& tqm, void* handle) {
    // Without the TQM library loaded, or when GetUserData answers nonzero, there is no interface
    // to find, and callers fail.
    if (!tqm) return nullptr;
    void* user = nullptr;
    if (tqm->Api<TQMGetUserDataFn>(kTQMGetUserData)(handle, &user) != 0) return nullptr;
    return static_cast<KWInterface*>(user);
}

bool FillBitmap(const KWInterface* kw, HBITMAP* bitmap, std::int32_t* width, std::int32_t* height,
                std::int32_t* fourth, std::int32_t which) {
    // Picture's handle is passed out as it is; no copy is made here. A missing interface, a
    // missing picture, or a handle GetObjectW cannot describe answers false and leaves every
    // output untouched.
    HBITMAP picture = kw != nullptr ? kw->Picture(which) : nullptr;
    BITMAP info{};
    if (picture == nullptr || GetObjectW(picture, sizeof(info), &info) == 0) return false;
    if (bitmap != nullptr) *bitmap = picture;
    if (width != nullptr) *width = info.bmWidth;
    if (height != nullptr) *height = info.bmHeight;
    // The fourth output is always -1 on success.
    if (fourth != nullptr) *fourth = -1;
    return true;
}

}  // namespace

static int BuildTmqDataXmlWork(void* context, char16_t** text) {
    const auto* kw = static_cast<const KWInterface*>(context);
    if (kw == nullptr || text == nullptr) return kKWFailed;
    const OwnedPairList options = kw->InstalledOptionPairs(false, false);
    const std::u16string document =
        TmqDataDocument(kw->Language(), kw->PPDPath(), InstallableOptionsXml(options.get()));
    // Example: a 100-character document needs 202 bytes and still gets 4096; a 3000-character one
    // gets 6002. calloc zeroes the block, so everything past the copied text reads as NULs.
    const std::size_t bytes =
        std::max(kDocumentBlockBytes, (document.size() + 1) * sizeof(char16_t));
    // The block comes from calloc because the release entry at kKWReleaseOffset (FreeAndClear)
    // hands it to std::free.
    auto* block = static_cast<char16_t*>(std::calloc(1, bytes));
    if (block == nullptr) return kKWFailed;
    std::memcpy(block, document.c_str(), (document.size() + 1) * sizeof(char16_t));
    *text = block;
    return kKWOk;
}

int BuildTmqDataXml(void* context, char16_t** text) {
    return model::kGuarded<&BuildTmqDataXmlWork, kKWFailed>(context, text);
}

int FreeAndClear(void** block) {
    if (block != nullptr) {
        std::free(*block);
        *block = nullptr;
    }
    return 0;
}

static int RewriteConfigurationXmlWork(void* tqmHandle, char16_t** text) {
    if (text == nullptr) return kKWFailed;
    const TQMUse tqm;
    const KWInterface* kw = FromTqmHandle(tqm, tqmHandle);
    if (kw == nullptr) return kKWFailed;
    // The configuration is built from the language and server fields of the TQM session record,
    // each read no further than its field's size.
    const KWSessionInfo& info = kw->SessionInfo();
    const std::u16string configuration =
        ConfigurationElement(Widen(info.languageCode, sizeof(info.languageCode)), kw->PPDPath(),
                             Widen(info.serverAddress, sizeof(info.serverAddress)), info.dataFlags);
    const OwnedPairList pairs = kw->InstalledOptionPairs(true, true);
    const std::u16string options = InstallableOptionsXml(pairs.get());
    // The library's own document comes from the XML entry of the TQM job-control record, called
    // with the TQM handle rather than a KWInterface.
    const auto own = reinterpret_cast<KWXmlCallback>(
        kw->TQMJobControl().entries[KWJobControlSlot(kKWXmlOffset)]);
    // With no installed options to splice in, no document is produced at all.
    if (options.empty() || own == nullptr) return kKWFailed;

    const auto freeMemory = tqm->Api<TQMFreeMemoryFn>(kTQMFreeMemory);
    char16_t* document = nullptr;
    // A document that came with a failure answer is still the library's memory, so it is returned
    // through TQMFreeMemory.
    if (own(tqmHandle, &document) != kKWOk || document == nullptr) {
        if (document != nullptr) freeMemory(tqmHandle, reinterpret_cast<void**>(&document));
        return kKWFailed;
    }
    // Example: a document with no NUL in its first 2^24 characters yields npos and is refused
    // rather than read further.
    const std::size_t length = BoundedLength(document, kMaxTqmDocumentChars);
    if (length == std::u16string::npos) {
        freeMemory(tqmHandle, reinterpret_cast<void**>(&document));
        return kKWFailed;
    }
    const std::optional<std::u16string> made =
        SpliceConfiguration(std::u16string_view(document, length), configuration, options);
    // The library's document is freed once splicing has produced its own copy, before the result
    // is checked.
    freeMemory(tqmHandle, reinterpret_cast<void**>(&document));
    // A document that cannot be spliced whole is not handed on: the library
    // would go on with its own configuration or without the installed
    // options.
    if (!made) return kKWFailed;
    const std::u16string& spliced = *made;

    void* block = nullptr;
    const std::size_t bytes = (spliced.size() + 1) * sizeof(char16_t);
    // The spliced document is allocated through TQMAllocMemory, not calloc, so the library can
    // release it with its own allocator. Its byte count includes the NUL.
    if (tqm->Api<TQMAllocMemoryFn>(kTQMAllocMemory)(tqmHandle, &block, bytes) != 0 ||
        block == nullptr) {
        if (block != nullptr) freeMemory(tqmHandle, &block);
        return kKWFailed;
    }
    std::memcpy(block, spliced.c_str(), bytes);
    *text = static_cast<char16_t*>(block);
    return kKWOk;
}

int RewriteConfigurationXml(void* tqmHandle, char16_t** text) {
    return model::kGuarded<&RewriteConfigurationXmlWork, kKWFailed>(tqmHandle, text);
}

static bool GetBitmapCallbackWork(void* context, HBITMAP* bitmap, std::int32_t* width,
                                  std::int32_t* height, std::int32_t* fourth, std::int32_t which) {
    return FillBitmap(static_cast<const KWInterface*>(context), bitmap, width, height, fourth,
                      which);
}

bool GetBitmapCallback(void* context, HBITMAP* bitmap, std::int32_t* width, std::int32_t* height,
                       std::int32_t* fourth, std::int32_t which) {
    // The context here is the KWInterface itself; the TQM form below finds it through the handle's
    // user data.
    return model::kGuarded<&GetBitmapCallbackWork>(context, bitmap, width, height, fourth, which);
}

static bool GetBitmapCallbackTQMWork(void* tqmHandle, HBITMAP* bitmap, std::int32_t* width,
                                     std::int32_t* height, std::int32_t* fourth,
                                     std::int32_t which) {
    const TQMUse tqm;
    return FillBitmap(FromTqmHandle(tqm, tqmHandle), bitmap, width, height, fourth, which);
}

bool GetBitmapCallbackTQM(void* tqmHandle, HBITMAP* bitmap, std::int32_t* width,
                          std::int32_t* height, std::int32_t* fourth, std::int32_t which) {
    return model::kGuarded<&GetBitmapCallbackTQMWork>(tqmHandle, bitmap, width, height, fourth,
                                                      which);
}

void KWInterface::SetJobControlCallbacks() {
    // Zeroing first leaves every entry not set below null, including offsets 56 and 88 among the
    // fixed-answer range.
    jobControl_ = {};
    jobControl_.version = kKWJobControlVersion;
    jobControl_.context = this;
    const auto set = [&](std::size_t offset, KWProc entry) {
        // Example: offset 312 maps to slot (312 - 16) / 8 = 37, and offset 32 to slot 2.
        jobControl_.entries[KWJobControlSlot(offset)] = entry;
    };
    set(kKWXmlOffset, Entry(&BuildTmqDataXml));
    for (std::size_t offset : {40, 48, 64, 96, 104, 112, 120}) set(offset, Entry(&AnswerZero));
    set(72, Entry(&AnswerZero));
    set(80, Entry(&AnswerFailed));
    set(kKWReleaseOffset, Entry(&FreeAndClear));
    set(kKWBitmapOffset, Entry(&GetBitmapCallback));
}

// Offsets 16 to 440 span all 54 slots; the entries at offsets 192 and 360 (slots 22 and 43) keep
// what they hold. The version is restored and the context is left alone.
void KWInterface::ResetJobControl() {
    jobControl_.version = kKWJobControlVersion;
    for (std::size_t offset = 16; offset <= 440; offset += 8) {
        if (offset == 192 || offset == 360) continue;
        jobControl_.entries[KWJobControlSlot(offset)] = nullptr;
    }
}

}  // namespace integration
