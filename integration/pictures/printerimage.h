// The printer picture: overlay bitmaps of the .OEM module beside the PPD,
// each drawn when the installed options it stands for are set. The overlays
// come from the module's export OEMGetPrinterBitmapInfo or, without it, from
// the XML description beside the module (Res.xml), read with libxml2 with no
// network access and no entity expansion.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "model/kvcache.h"
#include "model/soup.h"
#include "platform/kernel/module.h"
#include "platform/window/gdi.h"
#include "settings/oemmodule.h"

// A condition of an overlay: a PPD key and the option it must have.
struct FeatureOptionPair {
    char16_t feature[129];
    char16_t option[129];
};
static_assert(sizeof(FeatureOptionPair) == 516);

// One overlay, as the .OEM module hands them over (an array of these).
struct OverlayRecord {
    char16_t feature[129];  // "" = no condition of its own
    char16_t option[129];
    std::int32_t x;
    std::int32_t y;
    std::int32_t maskId;
    std::int32_t reserved0;  // 0 from Res.xml
    std::int32_t bitmapId;
    std::int32_t reserved1;  // -1 from Res.xml
    FeatureOptionPair* conditions;
    std::int32_t conditionCount;
};
static_assert(sizeof(OverlayRecord) == 560);
static_assert(offsetof(OverlayRecord, option) == 258);
static_assert(offsetof(OverlayRecord, x) == 516);
static_assert(offsetof(OverlayRecord, bitmapId) == 532);
static_assert(offsetof(OverlayRecord, conditions) == 544);
static_assert(offsetof(OverlayRecord, conditionCount) == 552);

// The module's export: records, their count and four values of its own.
using PFN_OEMGetPrinterBitmapInfo = std::int64_t (*)(OverlayRecord** records, std::int32_t* count,
                                                     std::intptr_t* value0, std::intptr_t* value1,
                                                     std::intptr_t* value2, std::intptr_t* value3);

// The overlays of one module: an owned copy of the records; the condition
// arrays read from Res.xml are owned too, those the export returned stay the
// module's.
struct PrinterBitmapInfo {
    std::vector<OverlayRecord> records;
    std::intptr_t values[4] = {0, 0, 0, 0};
    std::vector<std::unique_ptr<FeatureOptionPair[]>> ownedConditions;
};

inline constexpr std::int64_t kBitmapInfoFailed = INT64_MIN;

// Reads a Res.xml description. Parsing never touches the network and leaves
// entities unexpanded; a file that does not load leaves an empty document.
class CXMLParser {
  public:
    explicit CXMLParser(LPCWSTR path);
    virtual ~CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    bool Loaded() const { return loaded_ != 0; }
    // The attribute's value, at most maximum - 1 characters; "" and false when
    // the node has no such attribute.
    static bool GetAttribute(xmlNodePtr node, LPCWSTR name, int maximum, char16_t* buffer);
    // The id of the first OEMbitmaps bmp whose name is name; -1 when none.
    int GetOEMBitmapId(LPCWSTR name);
    // With null: the number of bmpgroup bmp entries; else fills that many.
    int ReadBitmapEntries(OverlayRecord* records, PrinterBitmapInfo* owner = nullptr);
    // The names of a condition's feature and option ids; both "" unless both
    // are found. The outputs may be the id buffers themselves (128 characters
    // and the terminator each).
    void GetFeatureOptionNames(LPCWSTR featureId, LPCWSTR optionId, char16_t* featureName,
                               char16_t* optionName);

  private:
    xmlDocPtr document_ = nullptr;
    int loaded_ = 0;
};

// The Res.xml beside a file: its path with the file name's extension
// replaced by "Res.xml" (folders may hold dots); false when the result would
// not fit in MAX_PATH characters. needDot: a file name without an extension
// gives false.
bool ResXmlPathOf(LPCWSTR path, bool needDot, std::u16string& out);

// The resource id that the description beside path gives the symbolic name;
// -1 when either is null or the name is not there.
int FindResXmlBitmapId(LPCWSTR path, LPCWSTR name);

// The overlays of the .OEM module: from its export OEMGetPrinterBitmapInfo,
// else from the Res.xml beside the module. kBitmapInfoFailed without a
// module, or when neither gives any.
std::int64_t GetPrinterBitmapInfo(const settings::COEMInterface* oem, PrinterBitmapInfo& info);

// The printer picture of one .OEM module over the PPD's soup.
class PrinterImage {
  public:
    PrinterImage(const settings::COEMInterface* oem, model::CBaseSoup* soup);
    virtual ~PrinterImage();
    PrinterImage(const PrinterImage&) = delete;
    PrinterImage& operator=(const PrinterImage&) = delete;

    // Draws every overlay whose conditions the settings meet, in record
    // order; 1, or 0 without a context or settings.
    int Draw(HDC dc, SIZE target, const model::KVCache* settings);
    int ImageWidth() const { return width_; }
    int ImageHeight() const { return height_; }
    bool HasImages() const { return list_ != nullptr; }

  private:
    bool BuildImageList(const settings::COEMInterface* oem);
    bool Holds(const char16_t* feature, const char16_t* option,
               const model::KVCache& settings) const;

    PrinterBitmapInfo info_;
    HIMAGELIST list_ = nullptr;
    model::CBaseSoup* soup_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::map<std::int32_t, int> indexes_;
};
