/*
 * Finds where printer overlay bitmaps come from and draws them to match the current settings.
 * CXMLParser loads a "Res.xml" description with libxml2 and runs XPath queries over it through the
 * Query and NodeText holders. GetPrinterBitmapInfo fills a PrinterBitmapInfo from a function the
 * OEM module exports, or else from the description beside the module. PrinterImage loads each
 * distinct bitmap and its mask into one image list. Draw then paints every record whose feature,
 * option and conditions all match the settings.
 */
#include "integration/pictures/printerimage.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "integration/pictures/imageload.h"
#include "platform/base/wstr.h"
#include "platform/kernel/file.h"
#include "platform/kernel/rcdefs.h"

namespace {

std::string Narrow(const char16_t* text) {
    std::string out;
    // A null or unconvertible text yields an empty string.
    if (!text || !platform::Utf16ToUtf8(text, out)) return {};
    return out;
}

// Copies UTF-8 text as UTF-16, at most maximum - 1 characters and the
// terminator.
void CopyWide(const xmlChar* text, int maximum, char16_t* buffer) {
    if (maximum <= 0 || !buffer) return;
    std::u16string wide;
    const auto* p =
        reinterpret_cast<const unsigned char*>(text ? reinterpret_cast<const char*>(text) : "");
    while (*p) {
        char32_t c = *p++;
        // The lead byte gives the number of continuation bytes, and the shifted mask keeps its
        // payload bits (0x1F, 0x0F or 0x07). For "é", bytes C3 A9, c is first 3 and then (3 << 6)
        // | 0x29 = 0xE9. Reading continuation bytes stops at the first byte not of the form
        // 10xxxxxx.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= 0x3F >> extra;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
        // Code points above the BMP become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    // maximum is at least 1 here, so there is always room for the terminator.
    std::size_t n = std::min<std::size_t>(wide.size(), static_cast<std::size_t>(maximum - 1));
    wide.copy(buffer, n);
    buffer[n] = 0;
}

// An XPath query's result, freed with it.
struct Query {
    xmlXPathContextPtr context = nullptr;
    xmlXPathObjectPtr result = nullptr;
    Query(xmlDocPtr document, const char* expression,
          std::initializer_list<std::pair<const char*, std::string>> variables = {}) {
        if (!document) return;
        context = xmlXPathNewContext(document);
        if (!context) return;
        // Ids travel as XPath variables, never inside the query text: an id
        // with a quote cannot change the query.
        for (const auto& [name, value] : variables)
            xmlXPathRegisterVariable(context, reinterpret_cast<const xmlChar*>(name),
                                     xmlXPathNewCString(value.c_str()));
        // A failed context or evaluation leaves result null, which Count reports as no nodes.
        result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context);
    }
    ~Query() {
        if (result) xmlXPathFreeObject(result);
        if (context) xmlXPathFreeContext(context);
    }
    int Count() const {
        return result && result->type == XPATH_NODESET && result->nodesetval
                   ? result->nodesetval->nodeNr
                   : 0;
    }
    // Callers keep i below Count(); At itself checks nothing.
    xmlNodePtr At(int i) const { return result->nodesetval->nodeTab[i]; }
};

// The text of a node (an attribute's value), freed with it.
struct NodeText {
    xmlChar* text;
    explicit NodeText(xmlNodePtr node) : text(node ? xmlNodeGetContent(node) : nullptr) {}
    ~NodeText() {
        if (text) xmlFree(text);
    }
};

// libxml2 reports to stderr unless told otherwise; the reason of a failed
// load is printed by the loader itself.
void Quiet(void*, const char*, ...) {}

}  // namespace

CXMLParser::CXMLParser(LPCWSTR path) {
    if (!path) return;
    std::string file;
    if (!platform::PosixPath(path, file)) return;
    // From here on, libxml2's generic errors go to Quiet. The flags below also suppress error and
    // warning reports, and NONET keeps the parser off the network.
    xmlSetGenericErrorFunc(nullptr, Quiet);
    document_ =
        xmlReadFile(file.c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document_) {
        // loaded_ is set only when a document exists. On failure document_ stays null, and every
        // query below returns its empty result.
        loaded_ = 1;
        return;
    }
    const xmlError* error = xmlGetLastError();
    std::printf("Failed to load DOM. %s\n", error && error->message ? error->message : "");
}

CXMLParser::~CXMLParser() {
    if (document_) xmlFreeDoc(document_);
}

bool CXMLParser::GetAttribute(xmlNodePtr node, LPCWSTR name, int maximum, char16_t* buffer) {
    std::string wanted = Narrow(name);
    for (xmlAttrPtr a = node ? node->properties : nullptr; a; a = a->next) {
        // Attribute names must match exactly, compared as UTF-8.
        if (wanted != reinterpret_cast<const char*>(a->name)) continue;
        NodeText value(reinterpret_cast<xmlNodePtr>(a));
        CopyWide(value.text, maximum, buffer);
        return true;
    }
    // A missing attribute still leaves buffer as an empty string.
    CopyWide(nullptr, maximum, buffer);
    return false;
}

int CXMLParser::GetOEMBitmapId(LPCWSTR name) {
    if (!document_ || !name) return -1;
    Query q(document_, "//oemdllfeatures//bitmapinfo//OEMbitmaps//bmp");
    for (int i = 0; i < q.Count(); ++i) {
        char16_t found[64];
        // The name is compared after being cut to 63 characters. An id that is not a number gives
        // 0 from _wtoi.
        GetAttribute(q.At(i), u"name", 64, found);
        if (platform::Wcscmp(found, name) != 0) continue;
        char16_t id[64];
        GetAttribute(q.At(i), u"id", 64, id);
        return _wtoi(id);
    }
    return -1;
}

void CXMLParser::GetFeatureOptionNames(LPCWSTR featureId, LPCWSTR optionId, char16_t* featureName,
                                       char16_t* optionName) {
    // Both ids are converted before anything is written. The caller may therefore pass the same
    // buffers as ids and as outputs, as ReadBitmapEntries does.
    std::string feature = Narrow(featureId), option = Narrow(optionId);
    Query f(document_, "//bitmapinfo//featuregroup//feature[@id=$feature]//@name",
            {{"feature", feature}});
    Query o(document_,
            "//bitmapinfo//featuregroup//feature[@id=$feature]//option[@id=$option]//@name",
            {{"feature", feature}, {"option", option}});
    // Only the first match of each is used. When either is missing, both outputs are emptied.
    if (f.Count() > 0 && o.Count() > 0) {
        NodeText fn(f.At(0)), on(o.At(0));
        CopyWide(fn.text, 129, featureName);
        CopyWide(on.text, 129, optionName);
        return;
    }
    featureName[0] = 0;
    optionName[0] = 0;
}

int CXMLParser::ReadBitmapEntries(OverlayRecord* records, PrinterBitmapInfo* owner) {
    if (!document_) return 0;
    Query q(document_, "//bitmapinfo//bmpgroup//bmp");
    // With null records this only counts. The caller then sizes the array so that the second call
    // fills exactly that many.
    if (!records) return q.Count();
    for (int i = 0; i < q.Count(); ++i) {
        xmlNodePtr node = q.At(i);
        OverlayRecord& r = records[i];
        r = OverlayRecord{};
        char16_t value[50];
        GetAttribute(node, u"resid", 50, value);
        r.bitmapId = _wtoi(value);
        GetAttribute(node, u"maskid", 50, value);
        r.maskId = _wtoi(value);
        // A zero or missing mask id makes the bitmap its own mask.
        if (r.maskId == 0) r.maskId = r.bitmapId;
        GetAttribute(node, u"xoffset", 50, value);
        r.x = _wtoi(value);
        GetAttribute(node, u"yoffset", 50, value);
        r.y = _wtoi(value);
        r.reserved0 = 0;
        r.reserved1 = -1;
        int count = 0;
        for (xmlNodePtr c = node->children; c; c = c->next) ++count;
        // Records only point into arrays kept in owner->ownedConditions, so conditions need an
        // owner. Without an owner or without children, the record has no conditions.
        if (count == 0 || !owner) continue;
        std::unique_ptr<FeatureOptionPair[]> pairs(new (std::nothrow) FeatureOptionPair[count]());
        if (!pairs) continue;
        int k = 0;
        for (xmlNodePtr c = node->children; c; c = c->next, ++k) {
            FeatureOptionPair& p = pairs[k];
            GetAttribute(c, u"featureid", 128, p.feature);
            GetAttribute(c, u"optionid", 128, p.option);
            // Each child's ids are replaced in place by the feature and option names. When they
            // are not found, both become empty, and an empty feature always holds.
            GetFeatureOptionNames(p.feature, p.option, p.feature, p.option);
        }
        r.conditions = pairs.get();
        r.conditionCount = count;
        owner->ownedConditions.push_back(std::move(pairs));
    }
    return q.Count();
}

bool ResXmlPathOf(LPCWSTR path, bool needDot, std::u16string& out) {
    if (!path) return false;
    std::u16string p(path);
    std::size_t name = p.find_last_of(u"\\/");
    name = name == std::u16string::npos ? 0 : name + 1;
    // Only the first dot of the file-name part counts, so C:\a.b\oem.x.dll gives
    // C:\a.b\oemRes.xml. With needDot false, a name without a dot simply gets "Res.xml" appended.
    std::size_t dot = p.find(u'.', name);
    if (dot == std::u16string::npos) {
        if (needDot) return false;
        dot = p.size();
    }
    out = p.substr(0, dot) + u"Res.xml";
    // The result must leave room for a terminator within MAX_PATH.
    return out.size() < MAX_PATH;
}

int FindResXmlBitmapId(LPCWSTR path, LPCWSTR name) {
    if (!path || !name) return -1;
    std::u16string description;
    if (!ResXmlPathOf(path, false, description)) return -1;
    CXMLParser parser(description.c_str());
    return parser.GetOEMBitmapId(name);
}

std::int64_t GetPrinterBitmapInfo(const settings::COEMInterface* oem, PrinterBitmapInfo& info) {
    HMODULE oemModule = oem ? oem->GetModule() : nullptr;
    if (!oemModule) return kBitmapInfoFailed;
    info = PrinterBitmapInfo{};
    auto exported = reinterpret_cast<PFN_OEMGetPrinterBitmapInfo>(oem->Exports().printerBitmapInfo);
    if (exported) {
        OverlayRecord* records = nullptr;
        std::int32_t count = 0;
        std::int64_t result = exported(&records, &count, &info.values[0], &info.values[1],
                                       &info.values[2], &info.values[3]);
        // The exported function's records are copied, and its return value is passed on as it is.
        if (records && count > 0) info.records.assign(records, records + count);
        return result;
    }
    char16_t file[MAX_PATH];
    DWORD length = GetModuleFileNameW(oemModule, file, MAX_PATH);
    std::u16string description;
    if (length == 0 || length >= MAX_PATH || !ResXmlPathOf(file, true, description))
        return kBitmapInfoFailed;
    CXMLParser parser(description.c_str());
    // The first pass counts the bmp nodes. The second fills the vector sized from that count and
    // makes info the owner of the condition arrays.
    int count = parser.ReadBitmapEntries(nullptr);
    if (count <= 0) return kBitmapInfoFailed;
    info.records.resize(static_cast<std::size_t>(count));
    parser.ReadBitmapEntries(info.records.data(), &info);
    return 0;
}

PrinterImage::PrinterImage(const settings::COEMInterface* oem, model::CBaseSoup* soup) {
    // soup_ is set only when the list was built. After a failed build, Holds is false for every
    // non-empty feature and Draw draws nothing.
    if (oem && soup && BuildImageList(oem)) soup_ = soup;
}

PrinterImage::~PrinterImage() {
    if (list_) ImageList_Destroy(list_);
}

bool PrinterImage::BuildImageList(const settings::COEMInterface* oem) {
    HMODULE oemModule = oem->GetModule();
    if (!oemModule || GetPrinterBitmapInfo(oem, info_) == kBitmapInfoFailed ||
        info_.records.empty())
        return false;
    HBITMAP first =
        LoadImageResourceStraight(oemModule, MAKEINTRESOURCEW(info_.records[0].bitmapId));
    BITMAP size{};
    bool sized = first && GetObjectW(first, sizeof size, &size) == static_cast<int>(sizeof size);
    if (first) DeleteObject(first);
    if (!sized) return false;
    HIMAGELIST list = ImageList_Create(size.bmWidth, size.bmHeight, ILC_COLOR24 | ILC_MASK, 1, 1);
    if (!list) return false;
    bool ok = true;
    for (const auto& record : info_.records) {
        // Each bitmap id is added once, even when several records use it.
        if (indexes_.count(record.bitmapId)) continue;
        HBITMAP image = LoadImageResourceStraight(oemModule, MAKEINTRESOURCEW(record.bitmapId));
        HBITMAP mask = LoadImageResourceStraight(oemModule, MAKEINTRESOURCEW(record.maskId));
        if (image && mask && ImageList_Add(list, image, mask) >= 0)
            indexes_[record.bitmapId] = static_cast<int>(indexes_.size());
        else
            ok = false;
        if (image) DeleteObject(image);
        if (mask) DeleteObject(mask);
    }
    // A single failed image discards the whole list.
    if (!ok) {
        ImageList_Destroy(list);
        indexes_.clear();
        return false;
    }
    list_ = list;
    width_ = size.bmWidth;
    height_ = size.bmHeight;
    return true;
}

bool PrinterImage::Holds(const char16_t* feature, const char16_t* option,
                         const model::KVCache& settings) const {
    // An empty feature matches unconditionally.
    if (feature[0] == 0) return true;
    if (!soup_) return false;
    model::SoupSlotID key = soup_->Intern(feature);
    model::SoupSlotID value = soup_->Intern(option);
    if (!key.IsValid() || !value.IsValid()) return false;
    const model::CKeySetting* setting = settings.Find(key);
    // The setting holds when the settings have an entry for the feature whose option slot equals
    // the interned option.
    return setting && setting->GetKeyOptionPair().second == value;
}

int PrinterImage::Draw(HDC dc, SIZE, const model::KVCache* settings) {
    if (!dc || !settings) return 0;
    // With no list there is nothing to draw, yet it still counts as success. Only a missing device
    // context or missing settings returns 0.
    if (!list_) return 1;
    for (const auto& record : info_.records) {
        auto index = indexes_.find(record.bitmapId);
        if (index == indexes_.end() || !Holds(record.feature, record.option, *settings)) continue;
        bool all = true;
        // The loop stops at the first condition that does not hold.
        for (std::int32_t i = 0; all && record.conditions && i < record.conditionCount; ++i)
            all = Holds(record.conditions[i].feature, record.conditions[i].option, *settings);
        if (all)
            ImageList_DrawEx(list_, index->second, dc, record.x, record.y, 0, 0, CLR_NONE, CLR_NONE,
                             ILD_TRANSPARENT);
    }
    return 1;
}
