/*
 * Reads a printer's driver name, data file or configuration file from the spooler into a fixed
 * buffer of kCallTextChars. Also holds the plug-in's module handle in a process-wide atomic.
 */
#include "model/callcontext.h"

#include <atomic>
#include <memory>
#include <new>

#include "platform/base/wstr.h"
#include "platform/print/spooler.h"

namespace model {

namespace {

std::atomic<HINSTANCE> g_instance{nullptr};

// The buffer of a two-call query: asks for the size, then fills. Null when
// either call fails.
template <class Query>
std::unique_ptr<BYTE[]> QueryLevel2(Query query) {
    // The first call has no buffer and only learns the size; a size of 0 means the query failed.
    DWORD needed = 0;
    query(nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
    if (!buffer || !query(buffer.get(), needed, &needed)) return nullptr;
    return buffer;
}

void CopyText(const char16_t* text, char16_t* out) {
    if (text == nullptr) return;
    const std::size_t length = platform::Wcslen(text);
    if (length >= kCallTextChars) return;  // refused whole rather than cut into another path
    // Copies length + 1 characters, terminator included, which is at most kCallTextChars.
    for (std::size_t i = 0; i <= length; ++i) out[i] = text[i];
}

}  // namespace

void SetPluginInstance(HINSTANCE instance) {
    g_instance.store(instance);
}
HINSTANCE GetPluginInstance() {
    return g_instance.load();
}

void ReadPrinterText(HANDLE printer, PrinterText which, char16_t* out) {
    // Cleared first so that every failure below leaves an empty text.
    out[0] = u'\0';
    if (printer == nullptr) return;
    if (which == PrinterText::kDriverName) {
        const auto buffer = QueryLevel2([printer](BYTE* data, DWORD bytes, DWORD* needed) {
            return GetPrinterW(printer, 2, data, bytes, needed);
        });
        if (buffer)
            CopyText(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get())->pDriverName, out);
        return;
    }
    const auto buffer = QueryLevel2([printer](BYTE* data, DWORD bytes, DWORD* needed) {
        // A null environment asks for the current platform's driver. The strings point into buffer
        // and are copied before it is freed.
        return GetPrinterDriverW(printer, nullptr, 2, data, bytes, needed);
    });
    if (!buffer) return;
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.get());
    CopyText(which == PrinterText::kDataFile ? info->pDataFile : info->pConfigFile, out);
}

}  // namespace model
