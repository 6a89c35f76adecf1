#include "model/soup.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>

#include <sys/mman.h>

#include "model/nodepool.h"
#include "platform/base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace

void* AllocateZeroed(std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t bytes = count * size;
    if (bytes < kMappedZeroes) return std::calloc(count, size);
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

void FreeZeroed(void* memory, std::size_t count, std::size_t size) noexcept {
    if (memory == nullptr) return;
    if (count * size < kMappedZeroes) {
        std::free(memory);
    } else {
        ::munmap(memory, count * size);
    }
}

namespace {

bool IsAscii(std::u16string_view text) {
    // A whole-text pass (which vectorises) rather than a test per unit.
    char16_t seen = 0;
    for (char16_t c : text) seen |= c;
    return seen < 0x80;
}

// The bytes of a text in UTF-8 as the conversion writes them: a pair of
// surrogates four, a lone one its replacement's three.
std::size_t Utf8Size(std::u16string_view text) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] < 0xE000) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Converts length UTF-8 bytes into out, which has room for length units;
// answers the units written (0 for text that does not convert). *beyond is
// set when a byte (and so a unit) is beyond ASCII.
std::size_t FromUtf8(const std::uint8_t* bytes, std::size_t length, char16_t* out,
                     bool* beyond = nullptr) {
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
    // Whole-text passes (which vectorise) rather than a test per byte.
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) seen |= bytes[i];
    if (beyond != nullptr && seen >= 0x80) *beyond = true;
    if (seen < 0x80) {
        for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(bytes[i]);
        return length;
    }
    auto src = reinterpret_cast<const char*>(bytes);
    const int n = MultiByteToWideChar(CP_UTF8, 0, src, static_cast<int>(length), out,
                                      static_cast<int>(length));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

inline char16_t Unit(char16_t c) {
    return c;
}
inline char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}

// Whether two texts hold the same units, each a byte or a UTF-16 unit.
template <class A, class B>
bool SameUnits(std::basic_string_view<A> a, std::basic_string_view<B> b) {
    if (a.size() != b.size()) return false;
    if constexpr (std::is_same_v<A, B>) {
        return std::memcmp(a.data(), b.data(), a.size() * sizeof(A)) == 0;
    } else {
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (Unit(a[k]) != Unit(b[k])) return false;
        }
        return true;
    }
}

// A text's units, each a byte or a UTF-16 unit, as UTF-16.
template <class Char>
std::u16string Widened(std::basic_string_view<Char> text) {
    std::u16string wide(text.size(), u'\0');
    for (std::size_t k = 0; k < text.size(); ++k) wide[k] = Unit(text[k]);
    return wide;
}

template <class Word>
inline Word Load(const void* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Nonzero exactly when a byte (a 16-bit unit) of the word is 0: such a lane
// borrows into its own top bit, which it does not have set.
inline std::uint64_t ZeroBytes(std::uint64_t eight) {
    return (eight - 0x0101010101010101ull) & ~eight & 0x8080808080808080ull;
}
inline std::uint64_t ZeroUnits(std::uint64_t four) {
    return (four - 0x0001000100010001ull) & ~four & 0x8000800080008000ull;
}

// The low bytes of four units, packed.
inline std::uint64_t PackLowBytes(std::uint64_t four) {
    std::uint64_t x = four & 0x00FF00FF00FF00FFull;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return (x | x >> 16) & 0xFFFFFFFFull;
}

constexpr std::uint64_t kHashSeed = 0x9E3779B97F4A7C15ull;
inline std::uint64_t Mix(std::uint64_t h, std::uint64_t chunk) {
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}
// The last step mixes the high bits into the low ones that pick the bucket.
inline std::uint32_t Finish(std::uint64_t h, std::uint64_t tail) {
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
}

// What one pass over a text tells: its hash, whether a null unit lies in it
// (a separate search cost more than the hash), and whether every unit is
// ASCII (a new text is stored as bytes without another look at it).
struct TextScan {
    std::uint32_t hash;
    bool nul;
    bool ascii;
};

// Eight units as bytes (a unit's low byte), with what ScanText gathers of
// them: which are zero, and their bits (in bytes or in units) or-ed.
struct Eight {
    std::uint64_t bytes;
    std::uint64_t zero;
    std::uint64_t seen;
};
inline Eight ReadEight(const char* p) {
    const auto eight = Load<std::uint64_t>(p);
    return {eight, ZeroBytes(eight), eight};
}
inline Eight ReadEight(const char16_t* p) {
    const auto low = Load<std::uint64_t>(p);
    const auto high = Load<std::uint64_t>(p + 4);
    return {PackLowBytes(low) | PackLowBytes(high) << 32, ZeroUnits(low) | ZeroUnits(high),
            low | high};
}

// The last n (below eight) bytes of a text of size bytes that end at p + n,
// as ReadEight gives them.
Eight ReadTail(const char* p, std::size_t n, std::size_t size) {
    if (n != 0 && size >= 8) {
        // The text's last eight bytes, those mixed already shifted out.
        const Eight last = ReadEight(p + n - 8);
        return {last.bytes >> (8 * (8 - n)), last.zero, last.seen};
    }
    if (n >= 4) {
        const std::uint64_t low = Load<std::uint32_t>(p);
        const std::uint64_t high = Load<std::uint32_t>(p + n - 4);
        constexpr std::uint64_t kNotZero = 0xFFFFFFFF00000000ull;
        return {low | high << (8 * (n - 4)), ZeroBytes(low | kNotZero) | ZeroBytes(high | kNotZero),
                low | high};
    }
    Eight tail{0, 0, 0};
    for (std::size_t k = 0; k < n; ++k) {
        const auto byte = static_cast<unsigned char>(p[k]);
        tail.zero |= byte == 0 ? 1 : 0;
        tail.seen |= byte;
        tail.bytes |= std::uint64_t{byte} << (8 * k);
    }
    return tail;
}
Eight ReadTail(const char16_t* p, std::size_t n, std::size_t) {
    Eight tail{0, 0, 0};
    std::size_t k = 0;
    if (n >= 4) {
        const auto four = Load<std::uint64_t>(p);
        tail = {PackLowBytes(four), ZeroUnits(four), four};
        k = 4;
    }
    for (; k < n; ++k) {
        tail.zero |= p[k] == 0 ? 1 : 0;
        tail.seen |= p[k];
        tail.bytes |= std::uint64_t{static_cast<std::uint8_t>(p[k])} << (8 * k);
    }
    return tail;
}

// A text whose units all fit a byte hashes as its bytes, eight at a time, in
// whichever width it comes: a narrow text and its widened form hash alike,
// and nearly every text of a PPD is narrow.
template <class Char>
TextScan ScanText(std::basic_string_view<Char> text) {
    static_assert(std::endian::native == std::endian::little, "units are read as stored");
    const Char* p = text.data();
    std::uint64_t h = kHashSeed ^ text.size();
    std::uint64_t zero = 0;
    std::uint64_t seen = 0;
    std::size_t n = text.size();
    for (; n >= 8; n -= 8, p += 8) {
        const Eight eight = ReadEight(p);
        zero |= eight.zero;
        seen |= eight.seen;
        h = Mix(h, eight.bytes);
    }
    const Eight tail = ReadTail(p, n, text.size());
    zero |= tail.zero;
    seen |= tail.seen;
    if constexpr (std::is_same_v<Char, char>) {
        return {Finish(h, tail.bytes), zero != 0, (seen & 0x8080808080808080ull) == 0};
    } else {
        if ((seen & 0xFF00FF00FF00FF00ull) == 0)
            return {Finish(h, tail.bytes), zero != 0, (seen & 0x0080008000800080ull) == 0};
        // A unit beyond a byte: no narrow text equals it, and its units are
        // hashed four at a time (the high bytes tell such texts apart).
        h = kHashSeed ^ text.size();
        p = text.data();
        for (n = text.size(); n >= 4; n -= 4, p += 4) h = Mix(h, Load<std::uint64_t>(p));
        std::uint64_t units = 0;
        for (std::size_t k = 0; k < n; ++k) units |= std::uint64_t{p[k]} << (16 * k);
        return {Finish(h, units), zero != 0, false};
    }
}

template <class Char>
std::uint32_t HashText(std::basic_string_view<Char> text) {
    return ScanText(text).hash;
}

// The NULs among bytes: 64 bytes a step with SSE2, counted in byte lanes for
// at most 63 steps at a time (two vectors a lane and step: 126, which a
// byte's count holds).
std::size_t CountNuls(const std::uint8_t* bytes, std::size_t size) {
    std::size_t nuls = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (size - k >= 64) {
        const std::size_t steps = std::min<std::size_t>((size - k) / 64, 63);
        __m128i a = zero;
        __m128i b = zero;
        for (std::size_t step = 0; step < steps; ++step, k += 64) {
            const auto* at = reinterpret_cast<const __m128i*>(bytes + k);
            a = _mm_sub_epi8(a, _mm_cmpeq_epi8(_mm_loadu_si128(at), zero));
            b = _mm_sub_epi8(b, _mm_cmpeq_epi8(_mm_loadu_si128(at + 1), zero));
            a = _mm_sub_epi8(a, _mm_cmpeq_epi8(_mm_loadu_si128(at + 2), zero));
            b = _mm_sub_epi8(b, _mm_cmpeq_epi8(_mm_loadu_si128(at + 3), zero));
        }
        const __m128i sums = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
        nuls += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; k < size; ++k) nuls += bytes[k] == 0 ? 1 : 0;
    return nuls;
}

// Room for one more per-slot value: a few hundred slots more at a time
// rather than twice as many, so a soup just past a power of two does not keep
// nearly as much room again unused (and a move copies less beside itself).
template <class T, class A>
[[gnu::noinline]] void MoreRoom(std::vector<T, A>& values) {
    values.reserve(values.capacity() + std::max<std::size_t>(256, values.capacity() / 4));
}
template <class T, class A>
inline void RoomForOneMore(std::vector<T, A>& values) {
    if (values.size() == values.capacity()) MoreRoom(values);
}

// Chunk sizes of a soup told what to expect: a first chunk for about all of
// it, later ones small, so that a misjudged PPD leaves little unused.
constexpr std::size_t kFewestChunkBytes = 512;
constexpr std::size_t kMostLaterChunkBytes = 2048;

// A text's bucket of that many (a power of two) by its length and two of its
// units. Apart from the class that uses it, so that the class can be made at
// compile time by every compiler (some cannot call a member template the
// class defines after its constructor).
template <class Char>
constexpr std::size_t PredefinedBucket(std::basic_string_view<Char> text, std::size_t buckets) {
    const auto unit = [](Char c) { return static_cast<std::size_t>(static_cast<char16_t>(c)); };
    return (text.size() * 31 + unit(text[text.size() / 2]) * 7u + unit(text.back())) &
           (buckets - 1);
}

// The predefined keys' texts chained by a key of their length and two of
// their units: a pass over a soup's texts sees at a glance which could be one.
// Texts still in UTF-8 are matched as they stand when every predefined text is
// ASCII (a byte beyond ASCII then never belongs to a match). Made at compile
// time: read-only data of the program, which a process's first soup finds
// without writing (and faulting in) pages of its own.
class PredefinedTexts {
  public:
    constexpr PredefinedTexts() {
        heads_.fill(-1);
        const PredefinedKeyRow* rows = kPredefinedKeyRows;
        for (int r = kPredefinedKeyCount - 1; r >= 0; --r) {
            const std::u16string_view text(rows[r].text);
            if (text.empty()) continue;
            for (char16_t c : text) ascii_ = ascii_ && c < 0x80;
            longest_ = std::max(longest_, text.size());
            if (text[0] < kFirstUnits && text.back() < kFirstUnits && text.size() < 64) {
                lengthsByFirst_[text[0]] |= std::uint64_t{1} << text.size();
                lengthsByLast_[text.back()] |= std::uint64_t{1} << text.size();
            } else {
                filtered_ = false;
            }
            const std::size_t key = PredefinedBucket(text, kBuckets);
            next_[static_cast<std::size_t>(r)] = heads_[key];
            heads_[key] = static_cast<std::int16_t>(r);
        }
    }

    bool Ascii() const { return ascii_; }
    // Whether every text is ASCII and told apart by FirstLast: then a pass
    // over UTF-8 texts passes most of them by on three loads.
    bool ByteFiltered() const { return ascii_ && filtered_; }
    // Whether a text of length units (below 64) from first to last could be
    // one of them.
    bool FirstLast(std::uint8_t first, std::uint8_t last, std::size_t length) const {
        return ((lengthsByFirst_[first] & lengthsByLast_[last]) >> length & 1) != 0;
    }

    // Calls found(row) for each row whose text is text.
    template <class Char, class Found>
    void Match(std::basic_string_view<Char> text, Found&& found) const {
        if (text.empty() || text.size() > longest_) return;
        // Most texts are told apart by their length and end units alone.
        if (filtered_) {
            const auto first = static_cast<char16_t>(text[0]);
            const auto last = static_cast<char16_t>(text.back());
            if (first >= kFirstUnits || last >= kFirstUnits ||
                ((lengthsByFirst_[first] & lengthsByLast_[last]) >> text.size() & 1) == 0) {
                return;
            }
        }
        const PredefinedKeyRow* rows = PredefinedKeyTable();
        for (std::int16_t r = heads_[Key(text)]; r >= 0; r = next_[static_cast<std::size_t>(r)]) {
            if (Same(rows[r].text, text)) found(static_cast<std::size_t>(r));
        }
    }

  private:
    static constexpr std::size_t kBuckets = 1024;
    static constexpr char16_t kFirstUnits = 128;
    template <class Char>
    static constexpr std::size_t Key(std::basic_string_view<Char> text) {
        return PredefinedBucket(text, kBuckets);
    }
    template <class Char>
    static bool Same(const char16_t* row, std::basic_string_view<Char> text) {
        for (Char c : text) {
            if (*row++ != static_cast<char16_t>(c)) return false;
        }
        return *row == 0;
    }

    std::array<std::int16_t, kBuckets> heads_{};
    std::array<std::int16_t, kPredefinedKeyCount> next_{};
    std::size_t longest_ = 0;
    bool ascii_ = true;
    // Per first (last) unit, a bit per length of the texts that start (end)
    // with it; filtered_ while every text has its bits. Rows for every byte,
    // those beyond kFirstUnits empty, so a byte needs no range check.
    std::array<std::uint64_t, 256> lengthsByFirst_{};
    std::array<std::uint64_t, 256> lengthsByLast_{};
    bool filtered_ = true;
};

constexpr PredefinedTexts kPredefinedTexts;

const PredefinedTexts& Predefined() {
    return kPredefinedTexts;
}

}  // namespace

// ---- CBaseSoup --------------------------------------------------------------

CBaseSoup::CBaseSoup() = default;

void CBaseSoup::ForgetPredefinedLocked() {
    // A row holds a slot only once its bit is set: with none set there is
    // nothing to forget (a soup is cleared on every load).
    bool any = false;
    for (const auto& rows : resolvedRows_) any = any || rows.load(std::memory_order_relaxed) != 0;
    if (!any) return;
    for (auto& slot : predefined_) slot.store(0, std::memory_order_relaxed);
    for (auto& rows : resolvedRows_) rows.store(0, std::memory_order_relaxed);
    resolvedSlots_.store(0, std::memory_order_relaxed);
}

CBaseSoup::~CBaseSoup() = default;

SoupSlotID CBaseSoup::InternView(std::u16string_view text, bool stopAtNul) {
    SoupLock lock(&mutex_);
    return InternLocked(text, stopAtNul);
}

SoupSlotID CBaseSoup::InternLocked(std::u16string_view text, bool stopAtNul) {
    if (stopAtNul) text = text.substr(0, text.find(u'\0'));
    const SoupSlotID slot = FindLocked(text);
    if (slot.IsValid()) return slot;
    return AddLocked(text);
}

SoupSlotID CBaseSoup::Intern(const char16_t* text) {
    if (!text) return -1;
    return InternView(std::u16string_view(text), false);
}

SoupSlotID CBaseSoup::InternText(std::u16string_view text) {
    return InternView(text, true);
}

SoupSlotID CBaseSoup::InternNarrow(std::string_view text) {
    SoupLock lock(&mutex_);
    return InternNarrowLocked(text);
}

SoupSlotID CBaseSoup::InternNarrowLocked(std::string_view text) {
    return InternLocked(Widened(text.substr(0, text.find('\0'))), false);
}

SoupSlotID CBaseSoup::Intern(const std::u16string& text) {
    return InternView(std::u16string_view(text.c_str()), false);
}

void CBaseSoup::ExpectUnits(std::size_t units) {
    SoupLock lock(&mutex_);
    // Nearly every text is held as bytes: a byte a unit.
    chunkBytes_ = std::clamp(units, kFewestChunkBytes, kChunkBytes);
    laterChunkBytes_ = std::clamp(chunkBytes_ / 2, kFewestChunkBytes, kMostLaterChunkBytes);
}

const char16_t* CBaseSoup::GetString(SoupSlotID slot) const {
    SoupLock lock(&mutex_);
    if (slot.IsInvalid() || static_cast<std::size_t>(slot.Value()) >= strings_.size())
        return nullptr;
    return TextLocked(static_cast<std::size_t>(slot.Value())).data();
}

SoupSlotID CBaseSoup::GetPredefinedSlot(std::int32_t id, bool addIfMissing) {
    if (id < kFirstPredefinedKey || id > kLastPredefinedKey) return -1;
    const auto r = static_cast<std::size_t>(id - kFirstPredefinedKey);
    const std::int32_t known = predefined_[r].load(std::memory_order_acquire) - 1;
    if (known >= 0 || !addIfMissing) return known;
    if (!FindPredefinedKey(id)) return -1;
    SoupLock lock(&mutex_);
    return ResolvePredefinedLocked(id);
}

SoupSlotID CBaseSoup::ResolvePredefinedLocked(std::int32_t id) {
    const auto r = static_cast<std::size_t>(id - kFirstPredefinedKey);
    if (predefined_[r].load(std::memory_order_relaxed) == 0) {
        const std::u16string_view text(FindPredefinedKey(id)->text);
        const SoupSlotID slot = InternPredefinedLocked(r, text);
        if (slot.IsValid()) {
            // The slot's bit before the row's: a reader that sees the row
            // resolved sees its slot too.
            resolvedSlots_.fetch_or(std::uint64_t{1} << (slot.Value() % 64),
                                    std::memory_order_release);
            resolvedRows_[r / 64].fetch_or(std::uint64_t{1} << (r % 64), std::memory_order_release);
            predefined_[r].store(slot.Value() + 1, std::memory_order_release);
        }
    }
    return predefined_[r].load(std::memory_order_relaxed) - 1;
}

SoupSlotID CBaseSoup::FindPredefinedLocked(std::size_t, std::u16string_view text) {
    return FindLocked(text);
}

SoupSlotID CBaseSoup::InternPredefinedLocked(std::size_t row, std::u16string_view text) {
    const SoupSlotID slot = FindPredefinedLocked(row, text);
    return slot.IsValid() ? slot : AddLocked(text);
}

std::uint8_t* CBaseSoup::ReserveLocked(std::size_t need, bool even) const {
    // Units go at an even address: a byte of the free room is skipped when
    // it starts odd.
    const std::size_t skip = even ? reinterpret_cast<std::uintptr_t>(free_) & 1u : 0;
    if (need + skip > freeLeft_) return ChunkLocked(need);
    std::uint8_t* at = free_ + skip;
    free_ = at + need;
    freeLeft_ -= need + skip;
    return at;
}

std::uint8_t* CBaseSoup::ChunkLocked(std::size_t need) const {
    // A text longer than a chunk gets a chunk of its own; the current
    // chunk's rest stays for the texts after it.
    const std::size_t bytes = std::max(need, chunkBytes_);
    std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[bytes]);
    if (!chunk) return nullptr;
    std::uint8_t* at = chunk.get();
    chunks_.push_back(std::move(chunk));
    if (bytes > chunkBytes_) return at;
    free_ = at + need;
    freeLeft_ = bytes - need;
    chunkBytes_ = laterChunkBytes_;
    return at;
}

char16_t* CBaseSoup::ReserveUnitsLocked(std::size_t need) const {
    // The chunk's bytes provide the storage the units are made in.
    return reinterpret_cast<char16_t*>(ReserveLocked(2 * need, true));
}

template <class Char>
const void* CBaseSoup::StoreLocked(std::basic_string_view<Char> text, bool ascii) const {
    if (ascii) {
        std::uint8_t* at = ReserveLocked(text.size() + 1, false);
        if (at == nullptr) return nullptr;
        if constexpr (std::is_same_v<Char, char>) {
            std::memcpy(at, text.data(), text.size());
        } else {
            for (std::size_t k = 0; k < text.size(); ++k)
                at[k] = static_cast<std::uint8_t>(text[k]);
        }
        at[text.size()] = 0;
        return at;
    }
    char16_t* at = ReserveUnitsLocked(text.size() + 1);
    if (at == nullptr) return nullptr;
    for (std::size_t k = 0; k < text.size(); ++k) at[k] = Unit(text[k]);
    at[text.size()] = u'\0';
    beyondAscii_ = true;
    return at;
}

std::size_t CBaseSoup::LoadedEndLocked(std::size_t slot) const {
    return slot + 1 < loadedCount_
               ? static_cast<std::size_t>(ReadLE32(loaded_ + loadedTable_ + 4 * (slot + 1)))
               : loadedSize_;
}

bool CBaseSoup::LoadedBytesLocked(std::size_t slot, std::string_view& bytes) const {
    if (slot >= loadedCount_ || strings_[slot] != nullptr) return false;
    // Taken only laid out: each text's span ends with the NUL before the
    // next one.
    const auto start = static_cast<std::size_t>(ReadLE32(loaded_ + loadedTable_ + 4 * slot));
    bytes = std::string_view(reinterpret_cast<const char*>(loaded_) + start,
                             LoadedEndLocked(slot) - 1 - start);
    if (!loadedClean_) bytes = bytes.substr(0, bytes.find('\0'));
    return true;
}

std::u16string_view CBaseSoup::WidenLocked(std::size_t slot) const {
    if ((lengths_[slot] & kBytesText) != 0) {
        // Held as bytes: the units go beside them, and the bytes stay unused
        // (few texts are ever asked for as units).
        const std::size_t length = lengths_[slot] & ~kBytesText;
        char16_t* at = ReserveUnitsLocked(length + 1);
        if (at == nullptr) return u"";
        const auto* bytes = static_cast<const std::uint8_t*>(strings_[slot]);
        for (std::size_t k = 0; k < length; ++k) at[k] = bytes[k];
        at[length] = u'\0';
        strings_[slot] = at;
        lengths_[slot] = static_cast<std::uint32_t>(length);
        return {at, length};
    }
    std::string_view bytes;
    if (!LoadedBytesLocked(slot, bytes)) {
        return {static_cast<const char16_t*>(strings_[slot]), lengths_[slot]};
    }
    const std::size_t span =
        LoadedEndLocked(slot) -
        static_cast<std::size_t>(bytes.data() - reinterpret_cast<const char*>(loaded_));
    // A UTF-8 byte never gives more than one unit: room for the bytes holds
    // the text, and what it leaves goes back to the chunk.
    char16_t* at = ReserveUnitsLocked(bytes.size() + 1);
    std::size_t chars = 0;
    if (at != nullptr) {
        chars = FromUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at,
                         &beyondAscii_);
        at[chars] = u'\0';
        if (reinterpret_cast<std::uint8_t*>(at + bytes.size() + 1) == free_) {
            free_ -= 2 * (bytes.size() - chars);
            freeLeft_ += 2 * (bytes.size() - chars);
        }
    }
    const char16_t* text = at != nullptr ? at : u"";
    strings_[slot] = text;
    lengths_[slot] = static_cast<std::uint32_t>(chars);
    // The text's span in the blob stood in for it in the total.
    total_ -= static_cast<std::int32_t>(span - (chars + 1));
    if (--unwidened_ == 0) {
        loadedOwner_.reset();
        loaded_ = nullptr;
    }
    return {text, chars};
}

void CBaseSoup::WidenAllLocked() const {
    for (std::size_t slot = 0; unwidened_ != 0 && slot < loadedCount_; ++slot) {
        if (strings_[slot] == nullptr) WidenLocked(slot);
    }
}

std::size_t CBaseSoup::Serialize(std::uint8_t* buffer, std::size_t size) const {
    return SerializeInto(buffer, size, nullptr);
}

std::shared_ptr<std::uint8_t[]> CBaseSoup::Serialize(std::size_t* size) const {
    std::shared_ptr<std::uint8_t[]> blob;
    *size = SerializeInto(nullptr, 0, &blob);
    if (*size == 0) blob.reset();
    return blob;
}

std::size_t CBaseSoup::SerializeInto(std::uint8_t* buffer, std::size_t size,
                                     std::shared_ptr<std::uint8_t[]>* blob) const {
    SoupLock lock(&mutex_);
    WidenAllLocked();
    const std::size_t count = strings_.size();
    // Only texts beyond ASCII need converting; without any, every text takes
    // a byte a unit and its terminator. Those that do are measured here and
    // converted straight into the blob below: no second copy of them (in
    // multilingual PPDs most of the soup's bytes) is made on the way.
    std::uint64_t total = SoupBlob::kHeaderSize + 4ull * count;
    if (!beyondAscii_) total += static_cast<std::uint64_t>(total_);
    for (std::size_t i = 0; beyondAscii_ && i < count; ++i) {
        // Texts held as bytes are ASCII.
        if ((lengths_[i] & kBytesText) != 0) {
            total += (lengths_[i] & ~kBytesText) + 1;
            continue;
        }
        const std::u16string_view text = TextLocked(i);
        total += (IsAscii(text) ? text.size() : Utf8Size(text)) + 1;
    }
    // Every field of the blob is a signed 32-bit value.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    if (blob != nullptr) {
        // Not cleared: every byte up to total is written below. A kept chunk
        // (the blob lives as long as its configuration): a process building
        // one configuration after another takes the last one's again rather
        // than faulting in fresh memory.
        size = static_cast<std::size_t>(total);
        try {
            std::size_t taken = 0;
            void* chunk = TakeChunk(size, &taken);
            blob->reset(static_cast<std::uint8_t*>(chunk),
                        [taken](std::uint8_t* p) { GiveChunk(p, taken); });
        } catch (const std::bad_alloc&) {
            return 0;
        }
        buffer = blob->get();
    }
    if (!buffer) return static_cast<std::size_t>(total);
    if (size < total) return 0;

    const std::size_t table = 4 * count;
    std::memset(buffer, 0, SoupBlob::kHeaderSize + table);
    std::size_t pos = SoupBlob::kHeaderSize + table;
    // Texts held as bytes lie back to back in the chunks, each with its
    // terminator, as the blob lays them out: a run of them is copied at once.
    const std::uint8_t* run = nullptr;
    std::size_t runBytes = 0;
    std::size_t runAt = pos;
    const auto flush = [&] {
        if (runBytes != 0) std::memcpy(buffer + runAt, run, runBytes);
        runBytes = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        WriteLE32(buffer + SoupBlob::kHeaderSize + 4 * i, static_cast<std::int64_t>(pos));
        if ((lengths_[i] & kBytesText) != 0) {
            const auto* text = static_cast<const std::uint8_t*>(strings_[i]);
            const std::size_t span = (lengths_[i] & ~kBytesText) + 1;
            if (runBytes == 0 || run + runBytes != text) {
                flush();
                run = text;
                runAt = pos;
            }
            runBytes += span;
            pos += span;
            continue;
        }
        flush();
        const std::u16string_view text = TextLocked(i);
        if (beyondAscii_ && !IsAscii(text)) {
            // Measured above: the room left holds it.
            const std::size_t room = std::min(3 * text.size(), size - pos);
            const int n = WideCharToMultiByte(
                CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                reinterpret_cast<char*>(buffer + pos), static_cast<int>(room), nullptr, nullptr);
            if (n <= 0) return 0;
            pos += static_cast<std::size_t>(n);
        } else {
            for (std::size_t k = 0; k < text.size(); ++k)
                buffer[pos + k] = static_cast<std::uint8_t>(text[k]);
            pos += text.size();
        }
        buffer[pos++] = 0;
    }
    flush();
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
    ZeroedArray<const void*> strings;
    ZeroedArray<std::uint32_t> lengths;
};

// A blob not laid out as our writer lays it out, text by text into room units of the chunk: a text
// ends at its NUL or the blob's end; an offset outside the blob gives an empty text, and so does a
// text that does not convert. Texts that overlap or repeat can need more room than a blob of ours
// ever does: such a blob is refused rather than given room without bound.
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
    return DeserializeFrom(nullptr, blob, size);
}

int CBaseSoup::Deserialize(std::shared_ptr<const std::uint8_t[]> owner, const std::uint8_t* blob,
                           std::size_t size) {
    return DeserializeFrom(std::move(owner), blob, size);
}

int CBaseSoup::DeserializeFrom(std::shared_ptr<const std::uint8_t[]> owner,
                               const std::uint8_t* blob, std::size_t size) {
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

    if (TakeLaidOut(owner, blob, size, static_cast<std::size_t>(headerSize),
                    static_cast<std::size_t>(count))) {
        return 1;
    }
    return TakeWidened(blob, blobSize, headerSize, count);
}

// Out of line: our writer's blobs are laid out, and a load's path stays short.
[[gnu::noinline]] int CBaseSoup::TakeWidened(const std::uint8_t* blob, std::int64_t blobSize,
                                             std::int64_t headerSize, std::int64_t count) {
    // Texts laid out once each fit in the text area with a terminator more
    // per text (a UTF-8 byte never gives more than one UTF-16 unit).
    const auto room = static_cast<std::uint64_t>(blobSize - headerSize - 3 * count + 1);
    if (room > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[2 * room]);
    if (!chunk) return 0;
    // The chunk's bytes provide the storage the units are made in.
    LoadedTexts texts{reinterpret_cast<char16_t*>(chunk.get()), {}, {}};
    texts.strings.reserve(static_cast<std::size_t>(count));
    texts.lengths.reserve(static_cast<std::size_t>(count));
    if (!ReadEachText(blob, blobSize, headerSize, count, room, texts)) return 0;
    std::int64_t units = 0;
    for (std::uint32_t length : texts.lengths) units += std::int64_t{length} + 1;

    SoupLock lock(&mutex_);
    ClearLocked();
    strings_ = std::move(texts.strings);
    lengths_ = std::move(texts.lengths);
    total_ = static_cast<std::int32_t>(units);
    beyondAscii_ = true;  // not looked at
    chunks_.push_back(std::move(chunk));
    return 1;
}

bool CBaseSoup::TakeLaidOut(std::shared_ptr<const std::uint8_t[]>& owner, const std::uint8_t* blob,
                            std::size_t size, std::size_t table, std::size_t count) {
    const std::size_t textStart = table + 4 * count;
    // The texts' bytes stand in for them in the 32-bit total until widened.
    if (count == 0 || textStart >= size ||
        size - textStart > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    // One NUL per text: none inside a text, which then ends where the next
    // starts.
    const std::size_t area = size - textStart;
    const bool clean = CountNuls(blob + textStart, area) == count;
    // Each text starts after the NUL that ends the one before it, the first
    // right after the table, the last ending with the blob: no two texts
    // share a byte, so widened they need no more room than the blob. The
    // same pass looks for the predefined keys' texts among clean texts,
    // which the settings made from the soup ask for first.
    const PredefinedTexts& predefined = Predefined();
    const bool search = clean && predefined.Ascii();
    // Most texts are passed by on their length and end bytes, read from the
    // blob as the layout check reads their ends anyway.
    const bool byBytes = search && predefined.ByteFiltered();
    std::array<std::int32_t, kPredefinedKeyCount> found;
    found.fill(-1);
    const std::uint8_t* offsets = blob + table;
    if (static_cast<std::size_t>(ReadLE32(offsets)) != textStart) return false;
    std::int64_t start = static_cast<std::int64_t>(textStart);
    const auto blobSize = static_cast<std::int64_t>(size);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t next = i + 1 < count ? ReadLE32(offsets + 4 * (i + 1)) : blobSize;
        if (next <= start || next > blobSize || blob[next - 1] != 0) return false;
        const auto length = static_cast<std::size_t>(next - 1 - start);
        // An empty text reads its NUL and the byte before it (inside the
        // blob) as its ends: no predefined text is that short.
        if (search && (!byBytes || (length < 64 &&
                                    predefined.FirstLast(blob[start], blob[next - 2], length)))) {
            predefined.Match(
                std::string_view(reinterpret_cast<const char*>(blob) + start, length),
                [&found, i](std::size_t r) { found[r] = static_cast<std::int32_t>(i); });
        }
        start = next;
    }
    // A blob nobody keeps for the soup is copied.
    if (!owner) {
        std::shared_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
        if (!copy) return false;
        std::memcpy(copy.get(), blob, size);
        blob = copy.get();
        owner = std::move(copy);
    }

    SoupLock lock(&mutex_);
    ClearLocked();
    loadedOwner_ = std::move(owner);
    loaded_ = blob;
    loadedSize_ = size;
    loadedTable_ = table;
    loadedCount_ = count;
    loadedClean_ = clean;
    unwidened_ = count;
    if (search) {
        predefinedFound_.assign(found.begin(), found.end());
        scanned_ = count;
    }
    // Zeros without a write: a load asks for few texts, and a large soup's
    // slots then touch few pages.
    strings_ = ZeroedArrayOf<const void*>(count);
    lengths_ = ZeroedArrayOf<std::uint32_t>(count);
    total_ = static_cast<std::int32_t>(area);
    return true;
}

int CBaseSoup::KeepTextsIn(std::shared_ptr<const std::uint8_t[]> owner, const std::uint8_t* blob,
                           std::size_t size) {
    SoupLock lock(&mutex_);
    const std::size_t count = strings_.size();
    const std::size_t textStart = SoupBlob::kHeaderSize + 4 * count;
    // The soup's own blob: what it wrote is taken as written (no text holds
    // a NUL, each ends where the next begins); only its frame is checked.
    if (!owner || blob == nullptr || loaded_ != nullptr || count == 0 || size <= textStart ||
        size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        ReadLE32(blob + SoupBlob::kHeaderSizeField) != SoupBlob::kHeaderSize ||
        static_cast<std::size_t>(ReadLE32(blob + SoupBlob::kCountField)) != count ||
        static_cast<std::size_t>(ReadLE32(blob + SoupBlob::kTotalField)) != size ||
        static_cast<std::size_t>(ReadLE32(blob + SoupBlob::kHeaderSize)) != textStart) {
        return 0;
    }
    DropIndexLocked();
    chunks_.clear();
    free_ = nullptr;
    freeLeft_ = 0;
    // Texts widened from here on are few: small chunks for them.
    chunkBytes_ = laterChunkBytes_ = kMostLaterChunkBytes;
    loadedOwner_ = std::move(owner);
    loaded_ = blob;
    loadedSize_ = size;
    loadedTable_ = SoupBlob::kHeaderSize;
    loadedCount_ = count;
    loadedClean_ = true;
    unwidened_ = count;
    // A predefined key not yet resolved is looked for by a pass over the
    // texts, as in a loaded soup.
    predefinedFound_.clear();
    scanned_ = 0;
    strings_ = ZeroedArrayOf<const void*>(count);
    lengths_ = ZeroedArrayOf<std::uint32_t>(count);
    total_ = static_cast<std::int32_t>(size - textStart);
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
    chunkBytes_ = laterChunkBytes_ = kChunkBytes;
    total_ = 0;
    beyondAscii_ = false;
    loadedOwner_.reset();
    loaded_ = nullptr;
    loadedSize_ = loadedTable_ = loadedCount_ = unwidened_ = 0;
    loadedClean_ = false;
    predefinedFound_.clear();
    scanned_ = 0;
    ForgetPredefinedLocked();
}

void CBaseSoup::InternEachInto(CBaseSoup& soup, std::vector<SoupSlotID>& to) const {
    SoupLock lock(&mutex_);
    to.resize(strings_.size());
    for (std::size_t slot = 0; slot < strings_.size(); ++slot) {
        to[slot] = SeeTextLocked(slot, [&soup](auto text) {
            if constexpr (std::is_same_v<decltype(text), std::string_view>) {
                return soup.InternNarrow(text);
            } else {
                return soup.InternText(text);
            }
        });
    }
}

std::int32_t CBaseSoup::Count() const {
    SoupLock lock(&mutex_);
    return static_cast<std::int32_t>(strings_.size());
}

std::int32_t CBaseSoup::TotalChars() const {
    SoupLock lock(&mutex_);
    WidenAllLocked();
    return total_;
}

CBaseSoup::Hold::Hold(const CBaseSoup& soup)
    : mutex_(&soup.mutex_), taken_(mutex_->Owner() != GetCurrentThreadId()) {
    if (taken_) mutex_->Lock();
}

CBaseSoup::Hold::~Hold() {
    if (taken_) mutex_->Unlock();
}

// ---- CStrSoupTmplt ----------------------------------------------------------

// The members free what the soup holds. No lock: nothing may use a soup
// while it goes, and the lock goes with it.
template <class Less>
CStrSoupTmplt<Less>::~CStrSoupTmplt() = default;

template <class Less>
template <class Char>
bool CStrSoupTmplt<Less>::SameLocked(std::int32_t slot, std::basic_string_view<Char> text,
                                     std::uint32_t hash) const {
    const auto s = static_cast<std::size_t>(slot);
    if (hashes_[s] != hash) return false;
    if constexpr (std::is_same_v<Less, LessSensitive>) {
        // The exact order's equality is that of the units.
        return SeeTextLocked(s, [text](auto stored) { return SameUnits(text, stored); });
    } else {
        const std::u16string wide = Widened(text);
        const std::u16string_view stored = TextLocked(s);
        return !Less()(wide, stored) && !Less()(stored, wide);
    }
}

template <class Less>
void CStrSoupTmplt<Less>::GrowLocked() const {
    const std::size_t size = SeeIndexLocked([](const auto& index) { return index.size(); });
    const std::size_t capacity = std::max<std::size_t>(1024, 2 * size);
    const auto fill = [this, capacity](auto& index) {
        using Entry = typename std::remove_reference_t<decltype(index)>::value_type;
        index.assign(capacity, 0);
        const std::size_t mask = capacity - 1;
        for (std::size_t slot = 0; slot < indexed_; ++slot) {
            // Equal texts share one entry, the later slot's.
            SeeTextLocked(slot, [&](auto text) {
                for (std::size_t at = hashes_[slot] & mask;; at = (at + 1) & mask) {
                    const std::size_t there = index[at];
                    if (there == 0 ||
                        SameLocked(static_cast<std::int32_t>(there - 1), text, hashes_[slot])) {
                        index[at] = static_cast<Entry>(slot + 1);
                        return;
                    }
                }
            });
        }
    };
    if (indexed_ <= kNarrowIndexSlots) {
        fill(index_);
    } else {
        index_ = {};
        fill(wideIndex_);
    }
}

template <class Less>
void CStrSoupTmplt<Less>::IndexLocked(std::int32_t slot) const {
    IndexLocked(slot, SeeTextLocked(static_cast<std::size_t>(slot),
                                    [](auto text) { return HashText(text); }));
}

template <class Less>
void CStrSoupTmplt<Less>::IndexLocked(std::int32_t slot, std::uint32_t hash,
                                      std::size_t free) const {
    const auto s = static_cast<std::size_t>(slot);
    // Slots are indexed in order: the hash nearly always goes at the end.
    if (hashes_.size() == s) {
        RoomForOneMore(hashes_);
        hashes_.push_back(hash);
    } else {
        if (hashes_.size() < s) hashes_.resize(s + 1);
        hashes_[s] = hash;
    }
    indexed_ = s + 1;
    // At most half full keeps the probe runs short; a slot past the narrow
    // entries' reach moves the index to wide ones.
    const std::size_t size = SeeIndexLocked([](const auto& index) { return index.size(); });
    if (2 * indexed_ > size || (indexed_ > kNarrowIndexSlots && wideIndex_.empty())) {
        GrowLocked();
        return;
    }
    SeeIndexLocked([&](auto& index) {
        using Entry = typename std::remove_reference_t<decltype(index)>::value_type;
        // Where the lookup before the add ended: the probe is not made twice.
        if (free != kNoEntry) {
            index[free] = static_cast<Entry>(s + 1);
            return;
        }
        const std::size_t mask = index.size() - 1;
        SeeTextLocked(s, [&](auto text) {
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                const std::size_t there = index[at];
                if (there == 0 || SameLocked(static_cast<std::int32_t>(there - 1), text, hash)) {
                    index[at] = static_cast<Entry>(s + 1);
                    return;
                }
            }
        });
    });
}

template <class Less>
void CStrSoupTmplt<Less>::CatchUpLocked() const {
    while (indexed_ < strings_.size()) IndexLocked(static_cast<std::int32_t>(indexed_));
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::FindLocked(std::u16string_view text) const {
    CatchUpLocked();
    return FindHashedLocked(text, HashText(text));
}

template <class Less>
template <class Char>
SoupSlotID CStrSoupTmplt<Less>::FindHashedLocked(std::basic_string_view<Char> text,
                                                 std::uint32_t hash, std::size_t* free) const {
    if (free != nullptr) *free = kNoEntry;
    return SeeIndexLocked([&](const auto& index) -> SoupSlotID {
        if (index.empty()) return -1;
        const std::size_t mask = index.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::size_t there = index[at];
            if (there == 0) {
                if (free != nullptr) *free = at;
                return -1;
            }
            const auto slot = static_cast<std::int32_t>(there - 1);
            if (SameLocked(slot, text, hash)) return slot;
        }
    });
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::AddLocked(std::u16string_view text) {
    CatchUpLocked();
    const TextScan scan = ScanText(text);
    return AddHashedLocked(text, scan.hash, scan.ascii);
}

template <class Less>
template <class Char>
SoupSlotID CStrSoupTmplt<Less>::AddHashedLocked(std::basic_string_view<Char> text,
                                                std::uint32_t hash, bool ascii, std::size_t free) {
    if (strings_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - total_))
        return -1;
    const void* stored = StoreLocked(text, ascii);
    if (!stored) return -1;
    const auto slot = static_cast<std::int32_t>(strings_.size());
    RoomForOneMore(strings_);
    RoomForOneMore(lengths_);
    strings_.push_back(stored);
    // Below 2^31 (the total's bound above): the top bit is free for the form.
    lengths_.push_back(static_cast<std::uint32_t>(text.size()) | (ascii ? kBytesText : 0));
    total_ += static_cast<std::int32_t>(text.size() + 1);
    IndexLocked(slot, hash, free);
    return slot;
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::InternLocked(std::u16string_view text, bool stopAtNul) {
    CatchUpLocked();
    TextScan scan = ScanText(text);
    if (stopAtNul && scan.nul) {
        text = text.substr(0, text.find(u'\0'));
        scan = ScanText(text);
    }
    std::size_t free = kNoEntry;
    const SoupSlotID found = FindHashedLocked(text, scan.hash, &free);
    return found.IsValid() ? found : AddHashedLocked(text, scan.hash, scan.ascii, free);
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::InternNarrowLocked(std::string_view text) {
    if constexpr (!std::is_same_v<Less, LessSensitive>) {
        return CBaseSoup::InternNarrowLocked(text);
    } else {
        CatchUpLocked();
        TextScan scan = ScanText(text);
        if (scan.nul) {
            text = text.substr(0, text.find('\0'));
            scan = ScanText(text);
        }
        std::size_t free = kNoEntry;
        const SoupSlotID found = FindHashedLocked(text, scan.hash, &free);
        return found.IsValid() ? found : AddHashedLocked(text, scan.hash, scan.ascii, free);
    }
}

template <class Less>
void CStrSoupTmplt<Less>::ClearLocked() {
    index_.clear();
    wideIndex_ = {};
    hashes_.clear();
    indexed_ = 0;
    CBaseSoup::ClearLocked();
}

template <class Less>
void CStrSoupTmplt<Less>::DropIndexLocked() {
    index_ = {};
    wideIndex_ = {};
    hashes_ = {};
    indexed_ = 0;
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::InternPredefinedLocked(std::size_t row, std::u16string_view text) {
    // Where the lookup is the index's (a build's soup), one hash and one
    // probe find the text or its new place: a build adds most of the keys.
    if (!std::is_same_v<Less, LessSensitive> || indexed_ == strings_.size())
        return InternLocked(text, false);
    return CBaseSoup::InternPredefinedLocked(row, text);
}

template <class Less>
SoupSlotID CStrSoupTmplt<Less>::FindPredefinedLocked(std::size_t row, std::u16string_view text) {
    // Every add completes the index first, so slots not yet indexed are those
    // a load brought, unchanged since.
    if (!std::is_same_v<Less, LessSensitive> || indexed_ == strings_.size())
        return FindLocked(text);
    // A load's pass over its laid-out blob found them all already.
    if (predefinedFound_.empty() || scanned_ < loadedCount_ || scanned_ < strings_.size())
        ScanPredefinedLocked();
    return predefinedFound_[row];
}

// Out of line: the pass that takes a laid-out blob makes it, and a load's
// path stays short.
template <class Less>
[[gnu::noinline]] void CStrSoupTmplt<Less>::ScanPredefinedLocked() {
    const PredefinedTexts& predefined = Predefined();
    if (predefinedFound_.empty()) predefinedFound_.assign(kPredefinedKeyCount, -1);
    std::size_t slot = scanned_;
    const auto found = [this, &slot](std::size_t r) {
        predefinedFound_[r] = static_cast<std::int32_t>(slot);
    };
    // Texts not yet widened are matched in their bytes, each ending where
    // the next begins: the pass widens none of them.
    if (predefined.Ascii() && loadedClean_ && slot < loadedCount_) {
        const std::uint8_t* table = loaded_ + loadedTable_;
        const auto* bytes = reinterpret_cast<const char*>(loaded_);
        auto start = static_cast<std::size_t>(ReadLE32(table + 4 * slot));
        for (; slot < loadedCount_; ++slot) {
            const std::size_t next =
                slot + 1 < loadedCount_ ? static_cast<std::size_t>(ReadLE32(table + 4 * (slot + 1)))
                                        : loadedSize_;
            if (strings_[slot] == nullptr) {
                predefined.Match(std::string_view(bytes + start, next - 1 - start), found);
            } else {
                SeeTextLocked(slot, [&](auto text) { predefined.Match(text, found); });
            }
            start = next;
        }
    }
    for (; slot < strings_.size(); ++slot)
        SeeTextLocked(slot, [&](auto text) { predefined.Match(text, found); });
    scanned_ = slot;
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
            texts.push_back(other.SeeTextLocked(i, [](auto text) { return Widened(text); }));
    }
    SoupLock lock(&mutex_);
    ClearLocked();
    for (const auto& text : texts) AddLocked(text);
    return *this;
}

template class CStrSoupTmplt<LessSensitive>;

// ---- SoupLock ---------------------------------------------------------------

SoupMutex::~SoupMutex() {
    delete waiters_.load(std::memory_order_acquire);
}

AutoMutex* SoupMutex::Waiters() {
    auto* made = new (std::nothrow) AutoMutex();
    if (made != nullptr && !made->IsValid()) {
        delete made;
        made = nullptr;
    }
    AutoMutex* before = nullptr;
    if (made == nullptr) return waiters_.load(std::memory_order_acquire);
    if (waiters_.compare_exchange_strong(before, made, std::memory_order_acq_rel)) return made;
    delete made;  // another waiter's came first
    return before;
}

void SoupMutex::Lock() {
    const DWORD me = GetCurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == me) return;
    AutoMutex* waiters = waiters_.load(std::memory_order_acquire);
    DWORD free = 0;
    if (waiters == nullptr) {
        if (owner_.compare_exchange_strong(free, me, std::memory_order_acquire)) {
            tookWaiters_ = false;
            return;
        }
        waiters = Waiters();
    }
    // Waiters queue on the mutex. Its holder still waits for the record to
    // come free from a holder that came in before the mutex was made (or
    // from everyone, when it could not be made): only it spins.
    const bool took = waiters != nullptr && waiters->Lock();
    for (unsigned tries = 0;; ++tries) {
        free = 0;
        if (owner_.compare_exchange_weak(free, me, std::memory_order_acquire)) break;
        if (tries < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    tookWaiters_ = took;
}

void SoupMutex::Unlock() {
    if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    const bool took = tookWaiters_;
    owner_.store(0, std::memory_order_release);
    if (took) waiters_.load(std::memory_order_acquire)->Unlock();
}

void SoupLock::Take() {
    mutex_->Lock();
}

}  // namespace model
