/*
 * Test doubles of the core driver's option and output interfaces, with the parsing they share.
 * FeatureOptions keeps feature/option pairs in the order features were first set. CoreUIDouble's
 * public GetOptions and SetOptions each run a private worker (Options, TakeOptions), then append
 * one Call to log carrying the worker's result. Both workers and ParseFeatureOptionList read
 * NUL-separated lists through TakeText, which advances a shared position. DriverPSDouble answers
 * single settings from its own options and gathers spooled bytes.
 */
#include "peers/coredriver/coredriver_double.h"

#include <cstring>

#include "platform/base/text.h"

namespace peers {

// The path goes from UTF-8 to UTF-16 for LoadLibraryW. The exports are looked up only when the
// library loaded; otherwise all three fields stay null. Nothing here frees the module.
PluginModule LoadPluginModule(const char* path) {
    PluginModule p;
    p.module = LoadLibraryW(platform::Utf8ToUtf16(path).c_str());
    if (p.module != nullptr) {
        p.getClassObject =
            reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(p.module, "DllGetClassObject"));
        p.canUnloadNow =
            reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(p.module, "DllCanUnloadNow"));
    }
    return p;
}

// A linear search keeps each feature once. An existing feature keeps its place and only its option
// changes; a new one is appended.
void FeatureOptions::Set(const std::string& feature, const std::string& option) {
    for (auto& pair : pairs_) {
        if (pair.first == feature) {
            pair.second = option;
            return;
        }
    }
    pairs_.emplace_back(feature, option);
}

// The pointer goes into pairs_, so a later Set that appends can invalidate it.
const std::string* FeatureOptions::Find(const std::string& feature) const {
    for (const auto& pair : pairs_) {
        if (pair.first == feature) return &pair.second;
    }
    return nullptr;
}

namespace {

// The text at list[*pos] up to its NUL inside size; false when there is none.
bool TakeText(const char* list, std::size_t size, std::size_t* pos, std::string* out) {
    // Only the size - *pos bytes left are searched, so a text with no NUL before size fails and
    // leaves *pos unchanged. Callers keep *pos < size. Example: "A\0B\0\0", size 5, pos 0: the NUL
    // is at 1, out is "A" and pos becomes 2.
    const void* end = std::memchr(list + *pos, 0, size - *pos);
    if (end == nullptr) return false;
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const char*>(end) - list) - *pos;
    out->assign(list + *pos, length);
    *pos += length + 1;
    return true;
}

}  // namespace

bool ParseFeatureOptionList(const char* list, std::size_t size,
                            std::vector<std::pair<std::string, std::string>>* pairs) {
    pairs->clear();
    if (list == nullptr) return false;
    std::size_t pos = 0;
    // Stops at an empty text, which is the list's closing NUL. Example: "PageSize\0A4\0\0", size
    // 13: the feature ends at pos 9, the option at pos 12, and list[12] is 0. On false, *pairs
    // keeps the pairs read before the failure.
    while (pos < size && list[pos] != 0) {
        std::string feature;
        std::string option;
        // Nothing left after the feature means it has no option.
        if (!TakeText(list, size, &pos, &feature) || pos >= size) return false;
        if (!TakeText(list, size, &pos, &option) || option.empty()) return false;
        pairs->emplace_back(std::move(feature), std::move(option));
    }
    return pos < size;  // the list's own closing NUL
}

HRESULT CoreUIDouble::GetOptions(LPVOID poemuiobj, DWORD dwFlags, LPCSTR pmszFeaturesRequested,
                                 DWORD cbIn, LPSTR pmszFeatureOptionBuf, DWORD cbSize,
                                 DWORD* pcbNeeded) {
    const HRESULT hr =
        Options(poemuiobj, pmszFeaturesRequested, cbIn, pmszFeatureOptionBuf, cbSize, pcbNeeded);
    // The list is logged only when it was actually written. A size query, or a buffer too small
    // under sizeQueryAnswersOk, gives an empty entry.
    log.push_back({"GetOptions", dwFlags,
                   SUCCEEDED(hr) && pmszFeatureOptionBuf && pcbNeeded && *pcbNeeded <= cbSize
                       ? std::string(pmszFeatureOptionBuf, *pcbNeeded)
                       : std::string(),
                   hr});
    return hr;
}

HRESULT CoreUIDouble::Options(LPVOID poemuiobj, LPCSTR pmszFeaturesRequested, DWORD cbIn,
                              LPSTR pmszFeatureOptionBuf, DWORD cbSize, DWORD* pcbNeeded) {
    // Counted before the argument checks, so rejected calls count too.
    ++getCalls;
    if (poemuiobj == nullptr || pcbNeeded == nullptr) return E_INVALIDARG;
    std::string list;
    auto append = [&list](const std::string& feature, const std::string& option) {
        list.append(feature).push_back('\0');
        list.append(option).push_back('\0');
    };
    // With no request, every pair is answered in Set order. Otherwise the request's order is used,
    // and features that options lacks are silently left out.
    if (pmszFeaturesRequested == nullptr) {
        for (const auto& [feature, option] : options.Pairs()) append(feature, option);
    } else {
        std::size_t pos = 0;
        while (pos < cbIn && pmszFeaturesRequested[pos] != 0) {
            std::string feature;
            if (!TakeText(pmszFeaturesRequested, cbIn, &pos, &feature)) return E_INVALIDARG;
            if (const std::string* option = options.Find(feature)) append(feature, *option);
        }
    }
    // Even an empty answer is one byte, so *pcbNeeded is never 0.
    list.push_back('\0');
    *pcbNeeded = static_cast<DWORD>(list.size());
    // Example: with only PageSize=A4 and cbSize 12, *pcbNeeded becomes 13 and the buffer is left
    // untouched.
    if (pmszFeatureOptionBuf == nullptr || cbSize < list.size()) {
        return sizeQueryAnswersOk ? S_OK : E_OUTOFMEMORY;
    }
    std::memcpy(pmszFeatureOptionBuf, list.data(), list.size());
    return S_OK;
}

HRESULT CoreUIDouble::SetOptions(LPVOID poemuiobj, DWORD dwFlags, LPCSTR pmszFeatureOptionBuf,
                                 DWORD cbIn, DWORD* pdwResult) {
    const HRESULT hr = TakeOptions(poemuiobj, dwFlags, pmszFeatureOptionBuf, cbIn, pdwResult);
    // The bytes given are logged even when the call fails.
    log.push_back({"SetOptions", dwFlags,
                   pmszFeatureOptionBuf ? std::string(pmszFeatureOptionBuf, cbIn) : std::string(),
                   hr});
    return hr;
}

HRESULT CoreUIDouble::TakeOptions(LPVOID poemuiobj, DWORD dwFlags, LPCSTR pmszFeatureOptionBuf,
                                  DWORD cbIn, DWORD* pdwResult) {
    ++setCalls;
    if (poemuiobj == nullptr || pmszFeatureOptionBuf == nullptr) return E_INVALIDARG;
    // Recorded before parsing, so malformed lists are kept too. On a parse failure lastSetPairs
    // keeps only the pairs read so far.
    lastSetList.assign(pmszFeatureOptionBuf, cbIn);
    lastSetFlags = dwFlags;
    if (!ParseFeatureOptionList(pmszFeatureOptionBuf, cbIn, &lastSetPairs)) return E_INVALIDARG;
    // Returned before anything changes: options, *pdwResult and lastSetResult stay as they were.
    if (setOptionsAnswer != S_OK) return setOptionsAnswer;
    const FeatureOptions before = options;
    // All pairs are applied first, so constraints are checked against the combined state.
    for (const auto& [feature, option] : lastSetPairs) options.Set(feature, option);
    lastSetResult = SETOPTIONS_RESULT_NO_CONFLICT;
    for (const FeatureConstraint& c : constraints) {
        const std::string* first = options.Find(c.feature1);
        const std::string* second = options.Find(c.feature2);
        if (!first || !second || *first != c.option1 || *second != c.option2) continue;
        if (dwFlags & SETOPTIONS_FLAG_KEEP_CONFLICT) {
            lastSetResult = SETOPTIONS_RESULT_CONFLICT_REMAINED;
        } else {
            // Only feature2 is restored, to its value before this call. With no earlier value it
            // cannot be restored and the conflict remains.
            const std::string* was = before.Find(c.feature2);
            if (was == nullptr) {
                lastSetResult = SETOPTIONS_RESULT_CONFLICT_REMAINED;
                continue;
            }
            options.Set(c.feature2, *was);
            // The results rank REMAINED over RESOLVED over NO_CONFLICT. Example: with Duplex=On
            // forbidding PageSize=Env10 and PageSize earlier A4, setting Env10 restores A4 and
            // answers 1.
            if (lastSetResult == SETOPTIONS_RESULT_NO_CONFLICT)
                lastSetResult = SETOPTIONS_RESULT_CONFLICT_RESOLVED;
        }
    }
    if (pdwResult != nullptr) *pdwResult = lastSetResult;
    return S_OK;
}

HRESULT DriverPSDouble::DrvGetDriverSetting(LPVOID pdriverobj, LPCSTR Feature, LPVOID pOutput,
                                            DWORD cbSize, DWORD* pcbNeeded,
                                            DWORD* pdwOptionsReturned) {
    if (pdriverobj == nullptr || Feature == nullptr || pcbNeeded == nullptr) return E_INVALIDARG;
    // Recorded only after the argument checks, even for features that are unknown.
    asked.emplace_back(Feature);
    const std::string* option = options.Find(Feature);
    if (option == nullptr) return E_FAIL;
    *pcbNeeded = static_cast<DWORD>(option->size() + 1);
    // *pcbNeeded is already set, so a size query learns the length.
    if (pOutput == nullptr || cbSize < *pcbNeeded) return E_OUTOFMEMORY;
    std::memcpy(pOutput, option->c_str(), option->size() + 1);
    if (pdwOptionsReturned != nullptr) *pdwOptionsReturned = 1;
    return S_OK;
}

HRESULT DriverPSDouble::DrvWriteSpoolBuf(LPVOID pdevobj, LPVOID pBuffer, DWORD cbSize,
                                         DWORD* pdwResult) {
    if (pdevobj == nullptr || (pBuffer == nullptr && cbSize != 0)) return E_INVALIDARG;
    if (cbSize != 0) spooled.append(static_cast<const char*>(pBuffer), cbSize);
    // A zero-length write with a null buffer succeeds; every byte is reported as taken.
    if (pdwResult != nullptr) *pdwResult = cbSize;
    return S_OK;
}

}  // namespace peers
