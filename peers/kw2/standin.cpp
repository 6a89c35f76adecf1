#include "peers/kw2/standin.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "peers/jobmonitor/record.h"
#include "platform/base/root.h"
#include "platform/base/text.h"

namespace kw2 {

namespace {

// Strips spaces, tabs and carriage returns at both ends; an all-blank line gives an empty string,
// e.g. " a b\r" becomes "a b".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Indexed by static_cast<int>(Pool): 0 is Kw2 and 1 is Tqm; each map holds a live block's address
// and the size asked for.
struct Pools {
    std::mutex mutex;
    std::map<void*, std::size_t> blocks[2];

    ~Pools() {
        // Whatever a caller never gave back goes with the library.
        for (auto& pool : blocks) {
            for (auto& [block, size] : pool) std::free(block);
        }
    }
};

// A function-local static, built on first use with thread-safe initialisation, so both halves of
// the library share one set of pools.
Pools& ThePools() {
    static Pools pools;
    return pools;
}

}  // namespace

std::string CallLogPath() {
    const std::string folder = platform::PlatformDir("kw2");
    return folder.empty() ? std::string() : folder + "/calls.log";
}

void Record(const std::string& line) {
    peers::AppendRecordLine(CallLogPath(), line);
}

std::string Field(std::u16string_view text) {
    return peers::EscapeRecordField(platform::Utf16ToUtf8(text));
}

std::string Field(const std::string& text) {
    return peers::EscapeRecordField(text);
}

std::string PairsField(const Pairs& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ";";
        // ';' and '=' inside a key or value stay readable: the test that
        // needs them looks at whole values it planted.
        out += Field(pairs[i].first) + "=" + Field(pairs[i].second);
    }
    return out + "]";
}

// Rereads the file on every call. Lines before any header go to the section named "", a header
// alone still creates an empty section, and lines without '=' are ignored. An unopenable file
// leaves getline failing at once, so the map stays empty.
std::map<std::string, Section> ReadScenario() {
    std::map<std::string, Section> sections;
    const std::string folder = platform::PlatformDir("kw2");
    if (folder.empty()) return sections;
    std::ifstream in(folder + "/scenario.ini");
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            sections[section];
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        sections[section].emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return sections;
}

// Duplicate keys are kept in order; the first match wins.
std::string ScenarioValue(const std::string& section, const std::string& key,
                          const std::string& fallback) {
    const auto sections = ReadScenario();
    const auto found = sections.find(section);
    if (found == sections.end()) return fallback;
    for (const auto& [k, v] : found->second) {
        if (k == key) return v;
    }
    return fallback;
}

void* Allocate(Pool pool, std::size_t size) {
    // A zero size still allocates one byte, so each call returns a distinct non-null address the
    // map can track; the recorded size stays 0.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    Pools& pools = ThePools();
    std::lock_guard lock(pools.mutex);
    pools.blocks[static_cast<int>(pool)][block] = size;
    return block;
}

// Lookup and free happen under the lock; the VIOLATION line is written after it is dropped. A
// second release of the same block finds nothing and is reported.
int Release(Pool pool, void* block, const char* caller) {
    Pools& pools = ThePools();
    {
        std::lock_guard lock(pools.mutex);
        auto& blocks = pools.blocks[static_cast<int>(pool)];
        const auto found = blocks.find(block);
        if (found != blocks.end()) {
            blocks.erase(found);
            std::free(block);
            return 1;
        }
    }
    std::ostringstream line;
    line << "VIOLATION " << caller << " released a block it was not given: " << block;
    Record(line.str());
    return 0;
}

std::size_t Outstanding(Pool pool) {
    Pools& pools = ThePools();
    std::lock_guard lock(pools.mutex);
    return pools.blocks[static_cast<int>(pool)].size();
}

PairList* MakePairList(Pool pool, const Pairs& pairs) {
    // For one pair with key "ab" and value "c": 16 header + 16 pair + (3 + 2) * 2 text bytes = 42
    // bytes.
    std::size_t size = sizeof(PairList) + pairs.size() * sizeof(Pair);
    for (const auto& [key, value] : pairs) {
        size += (key.size() + 1 + value.size() + 1) * sizeof(char16_t);
    }
    auto* bytes = static_cast<unsigned char*>(Allocate(pool, size));
    if (!bytes) return nullptr;
    auto* list = reinterpret_cast<PairList*>(bytes);
    list->count = pairs.size();
    list->pairs = reinterpret_cast<Pair*>(bytes + sizeof(PairList));
    auto* text =
        reinterpret_cast<char16_t*>(bytes + sizeof(PairList) + pairs.size() * sizeof(Pair));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The block is zeroed: each text's NUL is already there.
        list->pairs[i].key = text;
        std::memcpy(text, pairs[i].first.data(), pairs[i].first.size() * sizeof(char16_t));
        // Steps past the copied characters and the NUL that calloc left after them.
        text += pairs[i].first.size() + 1;
        list->pairs[i].value = text;
        std::memcpy(text, pairs[i].second.data(), pairs[i].second.size() * sizeof(char16_t));
        text += pairs[i].second.size() + 1;
    }
    return list;
}

std::u16string ReadText(const char16_t* text, std::size_t limit) {
    std::u16string out;
    if (!text) return out;
    // Stops at the first NUL or at limit characters, whichever comes first; longer text is cut
    // short silently.
    for (std::size_t i = 0; i < limit && text[i]; ++i) out.push_back(text[i]);
    return out;
}

Pairs ReadPairList(const PairList* list, int* skipped) {
    Pairs pairs;
    int dropped = 0;
    if (list && list->pairs) {
        // Entries with a null key or value are dropped but still count toward the kMaxPairs cap.
        const std::uint64_t count = list->count < kMaxPairs ? list->count : kMaxPairs;
        for (std::uint64_t i = 0; i < count; ++i) {
            const Pair& pair = list->pairs[i];
            if (!pair.key || !pair.value) {
                ++dropped;
                continue;
            }
            pairs.emplace_back(ReadText(pair.key, kMaxText), ReadText(pair.value, kMaxText));
        }
    }
    if (skipped) *skipped = dropped;
    return pairs;
}

std::string SessionText(const unsigned char* info, std::size_t offset, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(info + offset);
    // strnlen keeps a field with no NUL to at most size bytes.
    return std::string(text, strnlen(text, size));
}

}  // namespace kw2
