// Stand-ins of the PostScript core driver for tests: they keep the current
// option of each feature, answer the plug-ins' calls the way the core driver
// does and record what they were given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/print/com.h"

namespace peers {

// A plug-in module as the core driver loads it: the library and its two
// exports (null where missing).
struct PluginModule {
    HMODULE module = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
};
PluginModule LoadPluginModule(const char* path);

// Features (PPD keywords without '*') and their current options, in the order
// the features were first set.
class FeatureOptions {
  public:
    void Set(const std::string& feature, const std::string& option);
    // The feature's option, or null.
    const std::string* Find(const std::string& feature) const;
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// The pairs of a "Feature\0Option\0...\0" list of size bytes; false when the
// list does not end with its own NUL inside size or a pair lacks its option.
bool ParseFeatureOptionList(const char* list, std::size_t size,
                            std::vector<std::pair<std::string, std::string>>* pairs);

// The interface id a double answers besides IID_IUnknown.
template <class Interface>
inline constexpr const IID* kDoubleIid = nullptr;
template <>
inline constexpr const IID* kDoubleIid<IPrintCoreUI2> = &IID_IPrintCoreUI2;
template <>
inline constexpr const IID* kDoubleIid<IPrintOemDriverPS> = &IID_IPrintOemDriverPS;

// Counts references without deleting itself: the test that made it owns it.
template <class Interface>
class CountedDouble : public Interface {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        const IID* own = kDoubleIid<Interface>;
        if (!(iid == IID_IUnknown) && !(own != nullptr && iid == *own)) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

// SetOptions' answers in *pdwResult.
inline constexpr DWORD SETOPTIONS_RESULT_NO_CONFLICT = 0;
inline constexpr DWORD SETOPTIONS_RESULT_CONFLICT_RESOLVED = 1;
inline constexpr DWORD SETOPTIONS_RESULT_CONFLICT_REMAINED = 2;

// A pair of choices the PPD does not allow together (*UIConstraints).
struct FeatureConstraint {
    std::string feature1, option1, feature2, option2;
};

class CoreUIDouble : public CountedDouble<IPrintCoreUI2> {
  public:
    HRESULT GetOptions(LPVOID poemuiobj, DWORD dwFlags, LPCSTR pmszFeaturesRequested, DWORD cbIn,
                       LPSTR pmszFeatureOptionBuf, DWORD cbSize, DWORD* pcbNeeded) override;
    HRESULT SetOptions(LPVOID poemuiobj, DWORD dwFlags, LPCSTR pmszFeatureOptionBuf, DWORD cbIn,
                       DWORD* pdwResult) override;

    FeatureOptions options;
    // A core driver that answers the size query with S_OK (nothing written).
    bool sizeQueryAnswersOk = false;
    // What SetOptions answers for a well-formed list.
    HRESULT setOptionsAnswer = S_OK;

    // The constraints SetOptions checks after taking a list: under
    // SETOPTIONS_FLAG_KEEP_CONFLICT a conflict stays as given (answered
    // CONFLICT_REMAINED); otherwise the second choice of each violated pair
    // goes back to what it was (CONFLICT_RESOLVED).
    std::vector<FeatureConstraint> constraints;

    // Every call in order: its name ("GetOptions", "SetOptions"), flags, the
    // list given or answered (its bytes) and the answer.
    struct Call {
        std::string name;
        DWORD flags;
        std::string list;
        HRESULT hr;
    };
    std::vector<Call> log;

    int getCalls = 0;
    int setCalls = 0;
    // The last list SetOptions was given, as its cbIn bytes, its flags and pairs.
    std::string lastSetList;
    DWORD lastSetFlags = 0;
    std::vector<std::pair<std::string, std::string>> lastSetPairs;
    DWORD lastSetResult = SETOPTIONS_RESULT_NO_CONFLICT;

  private:
    HRESULT Options(LPVOID poemuiobj, LPCSTR requested, DWORD cbIn, LPSTR buffer, DWORD cbSize,
                    DWORD* needed);
    HRESULT TakeOptions(LPVOID poemuiobj, DWORD flags, LPCSTR list, DWORD cbIn, DWORD* result);
};

class DriverPSDouble : public CountedDouble<IPrintOemDriverPS> {
  public:
    HRESULT DrvGetDriverSetting(LPVOID pdriverobj, LPCSTR Feature, LPVOID pOutput, DWORD cbSize,
                                DWORD* pcbNeeded, DWORD* pdwOptionsReturned) override;
    HRESULT DrvWriteSpoolBuf(LPVOID pdevobj, LPVOID pBuffer, DWORD cbSize,
                             DWORD* pdwResult) override;

    FeatureOptions options;
    // The features asked for, in order.
    std::vector<std::string> asked;
    // Everything written to the spool stream.
    std::string spooled;
};

}  // namespace peers
