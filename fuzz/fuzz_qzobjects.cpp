// The data objects of the print-server access library as an outside library
// may fill them: lists of any length and block size whose key/value texts
// fill their fields with or without a terminator, merged by a server
// connection into settings of a real PPD. Nothing is read outside a field.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bidiserver/connection.h"
#include "bidiserver/qzobjects.h"
#include "bidiserver/server.h"
#include "settings/cfgfactory.h"

namespace {

constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *Duplex/Two-Sided: PickOne
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*OpenUI *LDAP_port/LDAP Port: PickOne
*DefaultLDAP_port: 389
*LDAP_port 389/389: ""
*LDAP_port 636/636: ""
*CloseUI: *LDAP_port
)";

std::u16string PpdPath() {
    settings::InstallSettingClasses();
    const std::string dir = "/tmp/fuzz_qzobjects." + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/Q.PPD";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(kPpd, 1, sizeof kPpd - 1, f);
        std::fclose(f);
    }
    return std::u16string(path.begin(), path.end());
}

// Fills a field from the input: up to its whole length, terminated or not.
void Fill(char16_t* field, std::size_t length, const std::uint8_t*& data, std::size_t& size) {
    const std::size_t chars = std::min<std::size_t>(size / 2, data[0] % (length + 1));
    for (std::size_t i = 0; i < chars; ++i) {
        // Mostly letters, so that keys of the PPD come up.
        const std::uint8_t byte = data[1 + i % (size - 1)];
        field[i] = byte < 0xC0 ? static_cast<char16_t>(u"Duplex_LDAPport389636 None*"[byte % 27])
                               : static_cast<char16_t>(byte << 4);
    }
    const std::size_t used = std::min(size, chars + 1);
    data += used;
    size -= used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::u16string ppd = PpdPath();
    static bidiserver::CBiDiServer server(nullptr);
    if (size < 2) return 0;
    QZObList list(1 + data[0] % 4);
    ++data;
    --size;
    std::vector<std::unique_ptr<QZKeyVal>> items;
    while (size >= 2 && items.size() < 64) {
        auto item = std::make_unique<QZKeyVal>();
        std::memset(item->key, 0x41, sizeof item->key);
        std::memset(item->value, 0x41, sizeof item->value);
        Fill(item->key, kQZKeyLength, data, size);
        if (size >= 2) Fill(item->value, kQZValueLength, data, size);
        if (!list.AddTail(&item->object)) __builtin_trap();
        items.push_back(std::move(item));
    }
    if (list.count != static_cast<int32_t>(items.size())) __builtin_trap();
    std::size_t walked = 0;
    for (QZObNode* position = list.head; position != nullptr; ++walked) {
        if (*list.GetNext(position) != &items[walked]->object) __builtin_trap();
    }
    if (walked != items.size()) __builtin_trap();

    bidiserver::CBiDiConnection connection(server, ppd.c_str(), u"ctrl1", u"");
    model::KVCache merged;
    const int32_t ids[] = {5082};
    connection.MergeKeyValList(&merged, &list, ids, 1);
    return 0;
}
