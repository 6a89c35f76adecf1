// The context of one plug-in call: the printer handle and core driver
// interface the driver passed, and the three facts about the printer every
// call needs (the PPD, the configuration file, the driver name), read once
// when the call begins.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"
#include "platform/kernel/module.h"
#include "platform/print/com.h"

struct OEMDMPARAM;

namespace model {

inline constexpr std::size_t kCallTextChars = 260;

// The plug-in's own module handle, kept at process attach.
void SetPluginInstance(HINSTANCE instance);
HINSTANCE GetPluginInstance();

enum class PrinterText { kDataFile, kConfigFile, kDriverName };

// Fills out (kCallTextChars) with one of the printer's texts; empty when the
// query fails or the text does not fit (a path is never cut short).
void ReadPrinterText(HANDLE printer, PrinterText which, char16_t* out);

template <class T>
class GeneralInfo {
  public:
    GeneralInfo(HANDLE printer, T* core)
        : module_(GetPluginInstance()), printer_(printer), core_(core) {
        if (core_ != nullptr) core_->AddRef();
        ReadDataFile();
        ReadConfigFile();
        ReadDriverName();
    }
    GeneralInfo(const GeneralInfo&) = delete;
    GeneralInfo& operator=(const GeneralInfo&) = delete;
    virtual ~GeneralInfo() {
        if (core_ != nullptr) core_->Release();
    }

    const char16_t* GetDataFile() const { return TextOrNull(dataFile_); }
    const char16_t* GetConfigFile() const { return TextOrNull(configFile_); }
    const char16_t* GetDriverName() const { return TextOrNull(driverName_); }
    HINSTANCE GetModule() const { return module_; }
    HANDLE GetPrinter() const { return printer_; }
    T* GetCore() const { return core_; }

  protected:
    void ReadDataFile() { ReadPrinterText(printer_, PrinterText::kDataFile, dataFile_); }
    void ReadConfigFile() { ReadPrinterText(printer_, PrinterText::kConfigFile, configFile_); }
    void ReadDriverName() { ReadPrinterText(printer_, PrinterText::kDriverName, driverName_); }

  private:
    static const char16_t* TextOrNull(const char16_t* text) {
        return text[0] != u'\0' ? text : nullptr;
    }

    HINSTANCE module_;
    HANDLE printer_;
    T* core_;
    char16_t dataFile_[kCallTextChars] = {};
    char16_t configFile_[kCallTextChars] = {};
    char16_t driverName_[kCallTextChars] = {};
};

template <class T>
class DevmodeInfo : public GeneralInfo<T> {
  public:
    DevmodeInfo(HANDLE printer, T* core, OEMDMPARAM* param)
        : GeneralInfo<T>(printer, core), param_(param) {}

    OEMDMPARAM* GetParam() const { return param_; }

  private:
    OEMDMPARAM* param_;
};

}  // namespace model
