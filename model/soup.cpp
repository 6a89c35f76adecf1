#include "model/soup.h"

#include <cstring>
#include <limits>
#include <new>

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

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::u16string FromUtf8(const std::uint8_t* bytes, std::size_t length) {
    std::u16string out;
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return out;
    auto src = reinterpret_cast<const char*>(bytes);
    int n = MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(length), out.data(), n);
    return out;
}

}  // namespace

// ---- CBaseSoup --------------------------------------------------------------

CBaseSoup::CBaseSoup() {
    strings_.reserve(512);
    lengths_.reserve(512);
    predefined_.fill(-1);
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
    return InternView(text.substr(0, text.find(u'\0')));
}

SoupSlotID CBaseSoup::Intern(const std::u16string& text) {
    return InternView(std::u16string_view(text.c_str()));
}

const char16_t* CBaseSoup::GetString(SoupSlotID slot) const {
    SoupLock lock(&mutex_);
    if (slot.IsInvalid() || static_cast<std::size_t>(slot.Value()) >= strings_.size())
        return nullptr;
    return strings_[static_cast<std::size_t>(slot.Value())].get();
}

SoupSlotID CBaseSoup::GetPredefinedSlot(std::int32_t id, bool addIfMissing) {
    const PredefinedKeyRow* row = FindPredefinedKey(id);
    if (!row) return -1;
    const auto r = static_cast<std::size_t>(id - kFirstPredefinedKey);
    {
        SoupLock lock(&mutex_);
        if (predefined_[r] >= 0 || !addIfMissing) return predefined_[r];
    }
    // The soup's mutex does not count nested holds, so the inner intern runs
    // outside it.
    SoupSlotID slot = Intern(row->text);
    SoupLock lock(&mutex_);
    if (slot.IsValid() && predefined_[r] < 0) predefined_[r] = slot.Value();
    return predefined_[r];
}

std::size_t CBaseSoup::Serialize(std::uint8_t* buffer, std::size_t size) const {
    SoupLock lock(&mutex_);
    const std::size_t count = strings_.size();
    std::vector<std::string> utf8;
    utf8.reserve(count);
    std::uint64_t total = SoupBlob::kHeaderSize + 4ull * count;
    for (std::size_t i = 0; i < count; ++i) {
        utf8.push_back(ToUtf8(std::u16string_view(strings_[i].get(), lengths_[i])));
        total += utf8.back().size() + 1;
    }
    // Every field of the blob is a signed 32-bit value.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    if (!buffer) return static_cast<std::size_t>(total);
    if (size < total) return 0;

    const std::size_t table = 4 * count;
    std::memset(buffer, 0, SoupBlob::kHeaderSize + table);
    std::size_t pos = SoupBlob::kHeaderSize + table;
    for (std::size_t i = 0; i < count; ++i) {
        WriteLE32(buffer + SoupBlob::kHeaderSize + 4 * i, static_cast<std::int64_t>(pos));
        std::memcpy(buffer + pos, utf8[i].data(), utf8[i].size());
        pos += utf8[i].size();
        buffer[pos++] = 0;
    }
    WriteLE32(buffer + SoupBlob::kHeaderSizeField, SoupBlob::kHeaderSize);
    WriteLE32(buffer + SoupBlob::kTableSizeField, static_cast<std::int64_t>(table));
    WriteLE32(buffer + SoupBlob::kTotalField, static_cast<std::int64_t>(pos));
    WriteLE32(buffer + SoupBlob::kCountField, static_cast<std::int64_t>(count));
    return pos;
}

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

    std::vector<std::u16string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t offset = ReadLE32(blob + headerSize + 4 * i);
        if (offset <= 0 || offset >= blobSize) {
            texts.emplace_back();
            continue;
        }
        const std::uint8_t* start = blob + offset;
        const void* nul = std::memchr(start, 0, static_cast<std::size_t>(blobSize - offset));
        const std::size_t length =
            nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start)
                : static_cast<std::size_t>(blobSize - offset);
        texts.push_back(FromUtf8(start, length));
    }

    SoupLock lock(&mutex_);
    ClearLocked();
    for (const auto& text : texts) AddLocked(text);
    return 1;
}

void CBaseSoup::Clear() {
    SoupLock lock(&mutex_);
    ClearLocked();
}

void CBaseSoup::ClearLocked() {
    strings_.clear();
    lengths_.clear();
    total_ = 0;
    predefined_.fill(-1);
}

std::int32_t CBaseSoup::Count() const {
    SoupLock lock(&mutex_);
    return static_cast<std::int32_t>(strings_.size());
}

std::int32_t CBaseSoup::TotalChars() const {
    SoupLock lock(&mutex_);
    return total_;
}

// ---- CStrSoupTmplt ----------------------------------------------------------

template <class Less>
CStrSoupTmplt<Less>::~CStrSoupTmplt() {
    Clear();
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::FindLocked(std::u16string_view text) const {
    auto it = index_.find(text);
    return it == index_.end() ? SoupSlotID() : SoupSlotID(it->second);
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::AddLocked(std::u16string_view text) {
    if (strings_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[text.size() + 1]);
    if (!copy) return -1;
    std::char_traits<char16_t>::copy(copy.get(), text.data(), text.size());
    copy[text.size()] = u'\0';
    const auto slot = static_cast<std::int32_t>(strings_.size());
    std::u16string_view stored(copy.get(), text.size());
    strings_.push_back(std::move(copy));
    lengths_.push_back(text.size());
    total_ += static_cast<std::int32_t>(text.size() + 1);
    index_.insert_or_assign(stored, slot);
    return slot;
}

template <class Less>
void CStrSoupTmplt<Less>::ClearLocked() {
    index_.clear();
    CBaseSoup::ClearLocked();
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
            texts.emplace_back(other.strings_[i].get(), other.lengths_[i]);
    }
    SoupLock lock(&mutex_);
    ClearLocked();
    for (const auto& text : texts) AddLocked(text);
    return *this;
}

template class CStrSoupTmplt<LessSensitive>;

// ---- SoupLock ---------------------------------------------------------------

SoupLock::SoupLock(AutoMutex* mutex) : mutex_(mutex) {
    if (mutex_) mutex_->Lock();
}

SoupLock::~SoupLock() {
    if (mutex_) mutex_->Unlock();
}

}  // namespace model
