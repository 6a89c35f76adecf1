#include "model/soup.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/text.h"

namespace model {
namespace {

std::int32_t ReadLE32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLE32(std::uint8_t* p, std::int64_t value) {
    auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool IsAscii(std::u16string_view text) {
    // A whole-text pass (which vectorises) rather than a test per unit.
    char16_t seen = 0;
    for (char16_t c : text) seen |= c;
    return seen < 0x80;
}

// Nearly every text of a PPD is ASCII: those skip the code-page conversion,
// which gives the same bytes.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // A unit gives at most three bytes (a pair of surrogates four for two
    // units, a lone one its replacement's three): one conversion into room
    // for the most, rather than one to size and another to write.
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3))
        return out;
    out.resize(3 * text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Converts length UTF-8 bytes into out, which has room for length units;
// answers the units written (0 for text that does not convert).
std::size_t FromUtf8(const std::uint8_t* bytes, std::size_t length, char16_t* out) {
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
    // Whole-text passes (which vectorise) rather than a test per byte.
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) seen |= bytes[i];
    if (seen < 0x80) {
        for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(bytes[i]);
        return length;
    }
    auto src = reinterpret_cast<const char*>(bytes);
    const int n = MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(length), out,
                                      static_cast<int>(length));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::uint32_t HashText(std::u16string_view text) {
    // Four units at a time, multiplied in and folded; the last step mixes
    // the high bits into the low ones that pick the bucket.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    const char16_t* p = text.data();
    std::size_t n = text.size();
    for (; n >= 4; n -= 4, p += 4) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    if (n != 0) std::memcpy(&tail, p, n * sizeof(char16_t));
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
}

constexpr std::size_t kChunkChars = 8192;

// The predefined keys' texts chained by a key of their length and two of
// their units: a pass over a soup's texts sees at a glance which could be one.
class PredefinedTexts {
  public:
    PredefinedTexts() {
        heads_.fill(-1);
        const PredefinedKeyRow* rows = PredefinedKeyTable();
        for (int r = kPredefinedKeyCount - 1; r >= 0; --r) {
            const std::u16string_view text(rows[r].text);
            if (text.empty()) continue;
            longest_ = std::max(longest_, text.size());
            const std::size_t key = Key(text);
            next_[static_cast<std::size_t>(r)] = heads_[key];
            heads_[key] = static_cast<std::int16_t>(r);
        }
    }

    // Calls found(row) for each row whose text is text.
    template <class Found>
    void Match(std::u16string_view text, Found&& found) const {
        if (text.empty() || text.size() > longest_) return;
        const PredefinedKeyRow* rows = PredefinedKeyTable();
        for (std::int16_t r = heads_[Key(text)]; r >= 0; r = next_[static_cast<std::size_t>(r)]) {
            if (std::u16string_view(rows[r].text) == text) found(static_cast<std::size_t>(r));
        }
    }

  private:
    static constexpr std::size_t kBuckets = 1024;
    static std::size_t Key(std::u16string_view text) {
        return (text.size() * 31 + text[text.size() / 2] * 7u + text.back()) & (kBuckets - 1);
    }

    std::array<std::int16_t, kBuckets> heads_;
    std::array<std::int16_t, kPredefinedKeyCount> next_{};
    std::size_t longest_ = 0;
};

}  // namespace

// ---- CBaseSoup --------------------------------------------------------------

CBaseSoup::CBaseSoup() {
    ForgetPredefinedLocked();
}

void CBaseSoup::ForgetPredefinedLocked() {
    for (auto& slot : predefined_) slot.store(-1, std::memory_order_relaxed);
}

CBaseSoup::~CBaseSoup() = default;

SoupSlotID CBaseSoup::InternView(std::u16string_view text) {
    SoupLock lock(&mutex_);
    SoupSlotID slot = FindLocked(text);
    if (slot.IsValid()) return slot;
    return AddLocked(text);
}

SoupSlotID CBaseSoup::Intern(const char16_t* text) {
    if (!text) return -1;
    return InternView(std::u16string_view(text));
}

SoupSlotID CBaseSoup::InternText(std::u16string_view text) {
    // Texts nearly never hold a null: a whole-text pass (which vectorises)
    // rules it out before any search for it.
    char16_t lowest = 0xFFFF;
    for (char16_t c : text) lowest = std::min(lowest, c);
    return InternView(lowest != 0 ? text : text.substr(0, text.find(u'\0')));
}

SoupSlotID CBaseSoup::Intern(const std::u16string& text) {
    return InternView(std::u16string_view(text.c_str()));
}

const char16_t* CBaseSoup::GetString(SoupSlotID slot) const {
    SoupLock lock(&mutex_);
    if (slot.IsInvalid() || static_cast<std::size_t>(slot.Value()) >= strings_.size())
        return nullptr;
    return strings_[static_cast<std::size_t>(slot.Value())];
}

SoupSlotID CBaseSoup::GetPredefinedSlot(std::int32_t id, bool addIfMissing) {
    if (id < kFirstPredefinedKey || id > kLastPredefinedKey) return -1;
    const auto r = static_cast<std::size_t>(id - kFirstPredefinedKey);
    const std::int32_t known = predefined_[r].load(std::memory_order_acquire);
    if (known >= 0 || !addIfMissing) return known;
    const PredefinedKeyRow* row = FindPredefinedKey(id);
    if (!row) return -1;
    SoupLock lock(&mutex_);
    if (predefined_[r].load(std::memory_order_relaxed) < 0) {
        const std::u16string_view text(row->text);
        SoupSlotID slot = FindPredefinedLocked(r, text);
        if (slot.IsInvalid()) slot = AddLocked(text);
        if (slot.IsValid()) predefined_[r].store(slot.Value(), std::memory_order_release);
    }
    return predefined_[r].load(std::memory_order_relaxed);
}

SoupSlotID CBaseSoup::FindPredefinedLocked(std::size_t, std::u16string_view text) {
    return FindLocked(text);
}

const char16_t* CBaseSoup::StoreLocked(std::u16string_view text) {
    const std::size_t need = text.size() + 1;
    if (need > freeLeft_) {
        // A text longer than a chunk gets a chunk of its own; the current
        // chunk's rest stays for the texts after it.
        const std::size_t chars = std::max(need, kChunkChars);
        std::unique_ptr<char16_t[]> chunk(new (std::nothrow) char16_t[chars]);
        if (!chunk) return nullptr;
        char16_t* at = chunk.get();
        chunks_.push_back(std::move(chunk));
        if (chars > kChunkChars) {
            std::char_traits<char16_t>::copy(at, text.data(), text.size());
            at[text.size()] = u'\0';
            return at;
        }
        free_ = at;
        freeLeft_ = chars;
    }
    char16_t* at = free_;
    std::char_traits<char16_t>::copy(at, text.data(), text.size());
    at[text.size()] = u'\0';
    free_ += need;
    freeLeft_ -= need;
    return at;
}

std::size_t CBaseSoup::Serialize(std::uint8_t* buffer, std::size_t size) const {
    return SerializeInto(buffer, size, nullptr);
}

std::vector<std::uint8_t> CBaseSoup::Serialize() const {
    std::vector<std::uint8_t> blob;
    if (SerializeInto(nullptr, 0, &blob) == 0) blob.clear();
    return blob;
}

std::size_t CBaseSoup::SerializeInto(std::uint8_t* buffer, std::size_t size,
                                     std::vector<std::uint8_t>* blob) const {
    SoupLock lock(&mutex_);
    const std::size_t count = strings_.size();
    // Only texts beyond ASCII need converting; they are kept for the write.
    std::vector<std::pair<std::size_t, std::string>> converted;
    std::uint64_t total = SoupBlob::kHeaderSize + 4ull * count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string_view text(strings_[i], lengths_[i]);
        if (IsAscii(text)) {
            total += text.size() + 1;
        } else {
            converted.emplace_back(i, ToUtf8(text));
            total += converted.back().second.size() + 1;
        }
    }
    // Every field of the blob is a signed 32-bit value.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    if (blob != nullptr) {
        blob->resize(static_cast<std::size_t>(total));
        buffer = blob->data();
        size = blob->size();
    }
    if (!buffer) return static_cast<std::size_t>(total);
    if (size < total) return 0;

    const std::size_t table = 4 * count;
    std::memset(buffer, 0, SoupBlob::kHeaderSize + table);
    std::size_t pos = SoupBlob::kHeaderSize + table;
    auto next = converted.begin();
    for (std::size_t i = 0; i < count; ++i) {
        WriteLE32(buffer + SoupBlob::kHeaderSize + 4 * i, static_cast<std::int64_t>(pos));
        if (next != converted.end() && next->first == i) {
            std::memcpy(buffer + pos, next->second.data(), next->second.size());
            pos += next->second.size();
            ++next;
        } else {
            const char16_t* text = strings_[i];
            const std::size_t length = lengths_[i];
            for (std::size_t k = 0; k < length; ++k)
                buffer[pos + k] = static_cast<std::uint8_t>(text[k]);
            pos += length;
        }
        buffer[pos++] = 0;
    }
    WriteLE32(buffer + SoupBlob::kHeaderSizeField, SoupBlob::kHeaderSize);
    WriteLE32(buffer + SoupBlob::kTableSizeField, static_cast<std::int64_t>(table));
    WriteLE32(buffer + SoupBlob::kTotalField, static_cast<std::int64_t>(pos));
    WriteLE32(buffer + SoupBlob::kCountField, static_cast<std::int64_t>(count));
    return pos;
}

namespace {

// Where a blob's texts go while it is read: one chunk and, per text, its
// start and length.
struct LoadedTexts {
    char16_t* chunk;
    std::vector<const char16_t*> strings;
    std::vector<std::uint32_t> lengths;
};

// A blob as our writer lays it out: ASCII texts one after another from the
// end of the table, each ended by the only NUL it holds. Such a blob widens
// in one pass over its text area, each text landing where its bytes were.
// False for any other blob, which the careful reading below takes.
bool ReadLaidOut(const std::uint8_t* blob, std::int64_t blobSize, std::int64_t table,
                 std::int64_t count, LoadedTexts& out) {
    const std::int64_t textStart = table + 4 * count;
    const auto area = static_cast<std::size_t>(blobSize - textStart);
    const std::uint8_t* text = blob + textStart;
    // Separate passes of one width each, which the compiler vectorises.
    for (std::size_t k = 0; k < area; ++k) out.chunk[k] = text[k];
    std::uint8_t seen = 0;
    for (std::size_t k = 0; k < area; ++k) seen |= text[k];
    if (seen >= 0x80) return false;
    std::size_t nuls = 0;
    for (std::size_t block = 0; block < area; block += 255) {
        const std::size_t last = std::min(area, block + 255);
        std::uint8_t inBlock = 0;
        for (std::size_t k = block; k < last; ++k) inBlock += text[k] == 0 ? 1 : 0;
        nuls += inBlock;
    }
    if (nuls != static_cast<std::size_t>(count)) return false;
    // With exactly one NUL per text, a NUL just before each next text (and
    // at the end of the area for the last) leaves none inside a text.
    const std::uint8_t* offsets = blob + table;
    if (count > 0 && ReadLE32(offsets) != textStart) return false;
    out.strings.resize(static_cast<std::size_t>(count));
    out.lengths.resize(static_cast<std::size_t>(count));
    std::int64_t start = textStart;
    for (std::size_t i = 0; i < out.strings.size(); ++i) {
        const std::int64_t next =
            i + 1 < out.strings.size() ? ReadLE32(offsets + 4 * (i + 1)) : blobSize;
        if (next <= start || next > blobSize || blob[next - 1] != 0) return false;
        out.strings[i] = out.chunk + (start - textStart);
        out.lengths[i] = static_cast<std::uint32_t>(next - 1 - start);
        start = next;
    }
    return true;
}

// Any other blob, text by text into room units of the chunk: a text ends at
// its NUL or the blob's end; an offset outside the blob gives an empty text,
// and so does a text that does not convert. Texts that overlap or repeat can
// need more room than a blob of ours ever does: such a blob is refused
// rather than given room without bound.
bool ReadEachText(const std::uint8_t* blob, std::int64_t blobSize, std::int64_t table,
                  std::int64_t count, std::uint64_t room, LoadedTexts& out) {
    char16_t* at = out.chunk;
    char16_t* const end = at + room;
    for (std::int64_t i = 0; i < count; ++i) {
        if (at == end) return false;
        const std::int64_t offset = ReadLE32(blob + table + 4 * i);
        std::size_t chars = 0;
        if (offset > 0 && offset < blobSize) {
            const std::uint8_t* text = blob + offset;
            const auto available = static_cast<std::size_t>(blobSize - offset);
            const void* nul = std::memchr(text, 0, available);
            const std::size_t length =
                nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text)
                    : available;
            if (length >= static_cast<std::size_t>(end - at)) return false;
            chars = FromUtf8(text, length, at);
        }
        at[chars] = u'\0';
        out.strings.push_back(at);
        out.lengths.push_back(static_cast<std::uint32_t>(chars));
        at += chars + 1;
    }
    return true;
}

}  // namespace

int CBaseSoup::Deserialize(const std::uint8_t* blob, std::size_t size) {
    // The blob comes from a cache file: every field is checked against the
    // blob's size before it is used, in 64-bit arithmetic that cannot wrap.
    if (!blob || size < SoupBlob::kHeaderSize) return 0;
    const std::int64_t headerSize = ReadLE32(blob + SoupBlob::kHeaderSizeField);
    if (headerSize < 0 || headerSize > static_cast<std::int64_t>(SoupBlob::kHeaderSize)) return 0;
    auto field = [&](std::size_t offset) -> std::int64_t {
        return static_cast<std::int64_t>(offset) + 4 <= headerSize ? ReadLE32(blob + offset) : 0;
    };
    const std::int64_t total = field(SoupBlob::kTotalField);
    const std::int64_t count = field(SoupBlob::kCountField);
    const auto blobSize = static_cast<std::int64_t>(size);
    if (total < 0 || total > blobSize) return 0;
    if (count < 0 || headerSize + 4 * count > blobSize) return 0;

    // Texts laid out once each fit in the text area with a terminator more
    // per text (a UTF-8 byte never gives more than one UTF-16 unit).
    const auto room = static_cast<std::uint64_t>(blobSize - headerSize - 3 * count + 1);
    if (room > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    std::unique_ptr<char16_t[]> chunk(new (std::nothrow) char16_t[room]);
    if (!chunk) return 0;
    LoadedTexts texts{chunk.get(), {}, {}};
    if (!ReadLaidOut(blob, blobSize, headerSize, count, texts)) {
        texts.strings.clear();
        texts.lengths.clear();
        texts.strings.reserve(static_cast<std::size_t>(count));
        texts.lengths.reserve(static_cast<std::size_t>(count));
        if (!ReadEachText(blob, blobSize, headerSize, count, room, texts)) return 0;
    }
    std::int64_t units = 0;
    for (std::uint32_t length : texts.lengths) units += std::int64_t{length} + 1;

    SoupLock lock(&mutex_);
    ClearLocked();
    strings_ = std::move(texts.strings);
    lengths_ = std::move(texts.lengths);
    total_ = static_cast<std::int32_t>(units);
    chunks_.push_back(std::move(chunk));
    return 1;
}

void CBaseSoup::Clear() {
    SoupLock lock(&mutex_);
    ClearLocked();
}

void CBaseSoup::ClearLocked() {
    strings_.clear();
    lengths_.clear();
    chunks_.clear();
    free_ = nullptr;
    freeLeft_ = 0;
    total_ = 0;
    ForgetPredefinedLocked();
}

std::int32_t CBaseSoup::Count() const {
    SoupLock lock(&mutex_);
    return static_cast<std::int32_t>(strings_.size());
}

std::int32_t CBaseSoup::TotalChars() const {
    SoupLock lock(&mutex_);
    return total_;
}

CBaseSoup::Hold::Hold(const CBaseSoup& soup)
    : mutex_(&soup.mutex_), taken_(mutex_->Owner() != GetCurrentThreadId()) {
    if (taken_) taken_ = mutex_->Lock();
}

CBaseSoup::Hold::~Hold() {
    if (taken_) mutex_->Unlock();
}

// ---- CStrSoupTmplt ----------------------------------------------------------

template <class Less>
CStrSoupTmplt<Less>::~CStrSoupTmplt() {
    Clear();
}

template <class Less>
bool CStrSoupTmplt<Less>::SameLocked(std::int32_t slot, std::u16string_view text,
                                     std::uint32_t hash) const {
    const auto s = static_cast<std::size_t>(slot);
    if (hashes_[s] != hash) return false;
    const std::u16string_view stored(strings_[s], lengths_[s]);
    // The exact order's equality is a plain comparison of the units.
    if constexpr (std::is_same_v<Less, LessSensitive>) {
        return text.size() == stored.size() &&
               std::memcmp(text.data(), stored.data(), text.size() * sizeof(char16_t)) == 0;
    } else {
        return !Less()(text, stored) && !Less()(stored, text);
    }
}

template <class Less>
void CStrSoupTmplt<Less>::GrowLocked() const {
    const std::size_t capacity = index_.empty() ? 1024 : 2 * index_.size();
    index_.assign(capacity, -1);
    const std::size_t mask = capacity - 1;
    for (std::size_t slot = 0; slot < indexed_; ++slot) {
        std::size_t at = hashes_[slot] & mask;
        // Equal texts share one entry, the later slot's.
        for (;; at = (at + 1) & mask) {
            const std::int32_t there = index_[at];
            if (there < 0) {
                index_[at] = static_cast<std::int32_t>(slot);
                break;
            }
            if (SameLocked(there, {strings_[slot], lengths_[slot]}, hashes_[slot])) {
                index_[at] = static_cast<std::int32_t>(slot);
                break;
            }
        }
    }
}

template <class Less>
void CStrSoupTmplt<Less>::IndexLocked(std::int32_t slot) const {
    const auto s = static_cast<std::size_t>(slot);
    const std::u16string_view text(strings_[s], lengths_[s]);
    if (hashes_.size() <= s) hashes_.resize(s + 1);
    hashes_[s] = HashText(text);
    indexed_ = s + 1;
    // At most half full keeps the probe runs short.
    if (2 * indexed_ > index_.size()) {
        GrowLocked();
        return;
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = hashes_[s] & mask;; at = (at + 1) & mask) {
        const std::int32_t there = index_[at];
        if (there < 0) {
            index_[at] = slot;
            return;
        }
        if (SameLocked(there, text, hashes_[s])) {
            index_[at] = slot;
            return;
        }
    }
}

template <class Less>
void CStrSoupTmplt<Less>::CatchUpLocked() const {
    while (indexed_ < strings_.size()) IndexLocked(static_cast<std::int32_t>(indexed_));
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::FindLocked(std::u16string_view text) const {
    CatchUpLocked();
    if (index_.empty()) return -1;
    const std::uint32_t hash = HashText(text);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::int32_t there = index_[at];
        if (there < 0) return -1;
        if (SameLocked(there, text, hash)) return there;
    }
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::AddLocked(std::u16string_view text) {
    if (strings_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - total_))
        return -1;
    CatchUpLocked();
    const char16_t* stored = StoreLocked(text);
    if (!stored) return -1;
    const auto slot = static_cast<std::int32_t>(strings_.size());
    strings_.push_back(stored);
    lengths_.push_back(static_cast<std::uint32_t>(text.size()));
    total_ += static_cast<std::int32_t>(text.size() + 1);
    IndexLocked(slot);
    return slot;
}

template <class Less>
void CStrSoupTmplt<Less>::ClearLocked() {
    index_.clear();
    hashes_.clear();
    indexed_ = 0;
    predefinedFound_.clear();
    scanned_ = 0;
    CBaseSoup::ClearLocked();
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::FindPredefinedLocked(std::size_t row, std::u16string_view text) {
    // Every add completes the index first, so slots not yet indexed are those
    // a load brought, unchanged since.
    if (!std::is_same_v<Less, LessSensitive> || indexed_ == strings_.size())
        return FindLocked(text);
    static const PredefinedTexts predefined;
    if (predefinedFound_.empty()) predefinedFound_.assign(kPredefinedKeyCount, -1);
    for (; scanned_ < strings_.size(); ++scanned_) {
        predefined.Match({strings_[scanned_], lengths_[scanned_]}, [this](std::size_t r) {
            predefinedFound_[r] = static_cast<std::int32_t>(scanned_);
        });
    }
    return predefinedFound_[row];
}

template <class Less>
void CStrSoupTmplt<Less>::Clear() {
    SoupLock lock(&mutex_);
    ClearLocked();
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::Find(const char16_t* text) const {
    if (!text) return -1;
    SoupLock lock(&mutex_);
    return FindLocked(text);
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::Add(const char16_t* text) {
    if (!text) return -1;
    SoupLock lock(&mutex_);
    return AddLocked(text);
}

template <class Less>
CStrSoupTmplt<Less>& CStrSoupTmplt<Less>::AppendSoup(const CStrSoupTmplt& other) {
    if (&other == this) return *this;  // clearing first would lose every slot
    std::vector<std::u16string> texts;
    {
        SoupLock lock(&other.mutex_);
        texts.reserve(other.strings_.size());
        for (std::size_t i = 0; i < other.strings_.size(); ++i)
            texts.emplace_back(other.strings_[i], other.lengths_[i]);
    }
    SoupLock lock(&mutex_);
    ClearLocked();
    for (const auto& text : texts) AddLocked(text);
    return *this;
}

template class CStrSoupTmplt<LessSensitive>;

// ---- SoupLock ---------------------------------------------------------------

SoupLock::SoupLock(AutoMutex* mutex) : mutex_(mutex) {
    // The mutex does not count holds: a thread inside a Hold must not
    // release it on the way out of an inner call.
    if (mutex_ && mutex_->Owner() == GetCurrentThreadId()) mutex_ = nullptr;
    if (mutex_ && !mutex_->Lock()) mutex_ = nullptr;
}

SoupLock::~SoupLock() {
    if (mutex_) mutex_->Unlock();
}

}  // namespace model
