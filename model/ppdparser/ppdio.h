// Buffered byte streams the PPD reader takes its lines from: narrow bytes in,
// one UTF-16 line (with its own line end) out per call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/base/win32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

class CBaseIOPlugIn;

// Line splitting over a buffer some subclass keeps filled. Every operation
// leaves a status code behind; nothing else is reported.
class CBaseIO {
  public:
    enum State : std::int32_t { kOpen = 0, kCreated = 1, kClosed = 2 };
    enum Status : std::int32_t {
        kOk = 0,
        kConstructed = 1,
        kAlreadyOpen = 2,       // open asked of an open stream (now closed)
        kSourceOpenFailed = 3,  // the byte source refused to open
        kBadCall = 4,           // stream not open, or a bad argument
        kSourceCloseFailed = 5,
        kFillFailed = 6,  // the stream is closed
        kNoData = 7,
        kLineTooLong = 8,  // skipped with its line end
    };

    CBaseIO() = default;
    CBaseIO(const CBaseIO&) = delete;
    CBaseIO& operator=(const CBaseIO&) = delete;

    // Consumes one line end: CR, LF, CR LF or LF CR. 0 when a refill it needed
    // failed.
    virtual int SkipEOL();
    virtual void SetBuffer(std::uint8_t* buffer, std::int32_t capacity, std::int32_t bytesIn);
    virtual void Reset();
    // Moves the unread bytes to the start of the buffer.
    virtual void Compact();
    // Tops the buffer up from the source; nonzero on success.
    virtual int Fill() = 0;
    virtual ~CBaseIO() = default;
    virtual int Seek(std::uint32_t offset) = 0;
    // Delivers the next line, widened with codePage, followed by its line end
    // as it stands in the data, NUL-terminated: out holds maxBytes + 2
    // characters. A line of maxBytes bytes or more is skipped (kLineTooLong)
    // and never partly delivered. lineLength gets the line's bytes without
    // its line end. 1 when a line was delivered.
    virtual int ReadLine(char16_t* out, std::int32_t maxBytes, std::int32_t* lineLength,
                         UINT codePage);
    // The same for a reader that takes ASCII lines as they stand: every page
    // the system knows reads ASCII bytes as the same characters, so such a
    // line comes as its bytes into narrow (isNarrow set), any other line
    // widened into wide. Both hold maxBytes + 2 units; narrow is scratch
    // until a line comes in it (a line that does not may leave bytes there).
    // Given bytesPage, a line of a single-byte page (every byte one character)
    // comes as its bytes too, whether ASCII or not: *bytesPage gets its page
    // (the thread's page resolved) when it is not ASCII, else 0.
    int ReadLine(char16_t* wide, char* narrow, std::int32_t maxBytes, std::int32_t* lineLength,
                 UINT codePage, bool& isNarrow, std::uint16_t* bytesPage = nullptr);
    // Raw bytes, bypassing the line buffer.
    virtual int Read(void* destination, std::uint32_t count, std::uint32_t* countRead) = 0;

    std::int32_t GetState() const { return state_; }
    std::int32_t GetStatus() const { return status_; }
    bool AtEndOfData() const { return endOfData_ != 0; }
    std::int32_t FillLevel() const { return fill_; }
    // Bytes consumed from the start of the data: the offset of the next line.
    // Counted in 64 bits: a source may run to gigabytes without a line end.
    std::int64_t Consumed() const { return consumed_; }

  protected:
    std::int32_t Unread() const { return fill_ - position_; }
    // Status and result of a raw read that moved got of count bytes.
    int EndRead(std::uint32_t got, std::uint32_t count, std::uint32_t* countRead);

    std::int32_t state_ = kClosed;
    std::int32_t status_ = kConstructed;
    std::uint32_t endOfData_ = 0;
    std::int64_t consumed_ = 0;
    std::uint8_t* buffer_ = nullptr;
    std::int32_t fill_ = 0;
    std::int32_t position_ = 0;
    std::int32_t capacity_ = 0;

  private:
    // Finds the next line and moves past it (not past its line end); ascii
    // tells whether its bytes are. 0 when there is none, or it was too long
    // and skipped. A copy (room for maxBytes bytes) gets the line's bytes,
    // and may get bytes behind them.
    int NextLine(std::int32_t maxBytes, const std::uint8_t*& start, std::int32_t& length,
                 bool& ascii, char* copy = nullptr);
    // What SkipEOL does, for a caller in this class that wants it inline.
    int ConsumeLineEnd();
    // Widens the line at start with the line end that follows it into out.
    int WidenLine(const std::uint8_t* start, std::int32_t length, char16_t* out,
                  std::int32_t maxBytes, UINT codePage);
    // Consumes bytes up to the next line end, refilling as needed.
    int SkipRestOfLine();
    // Whether lines can be widened with the page; the answer for the last
    // page asked is kept (a PPD changes its page once or twice at most).
    bool Supported(UINT codePage) {
        return codePage == checkedPage_ ? pageSupported_ : CheckPage(codePage);
    }
    bool CheckPage(UINT codePage);
    UINT checkedPage_ = 0;
    bool pageSupported_ = false;
    // The checked page, resolved, when it reads each byte as one character;
    // else 0.
    std::uint16_t singleBytePage_ = 0;
    // The line-end bytes the last SkipEOL consumed (the buffer may have been
    // refilled since, so they are kept here).
    char lastEol_[2] = {};
    std::int32_t lastEolLength_ = 0;
};

// A stream over a byte source (a file or a module resource), opened for
// reading on construction; check GetState()/GetStatus() before reading.
class CFunctIO : public CBaseIO {
  public:
    static constexpr std::int32_t kBufferSize = 10240;

    explicit CFunctIO(CBaseIOPlugIn* source);  // the source is not owned
    ~CFunctIO() override;

    int Fill() override;
    int Seek(std::uint32_t offset) override;
    int Read(void* destination, std::uint32_t count, std::uint32_t* countRead) override;
    virtual int Open();
    virtual int Close();

  private:
    CBaseIOPlugIn* source_;
    std::unique_ptr<std::uint8_t[]> ownBuffer_;
};

// A stream over a memory block the creator keeps alive; open from
// construction when it has data.
class CMemIO : public CBaseIO {
  public:
    CMemIO(std::uint8_t* data, std::uint32_t size);

    // The whole rest of the block becomes the line buffer at once.
    int Fill() override;
    int Seek(std::uint32_t offset) override;
    int Read(void* destination, std::uint32_t count, std::uint32_t* countRead) override;

  private:
    std::uint8_t* data_;
    std::uint32_t size_;
    std::uint32_t readPosition_ = 0;
};

// The line search and the reader's line read are inline: they run for every
// line of a PPD.
namespace detail {

// The bytes before the first CR or LF among the n at start, and whether they
// are all ASCII: sixteen at a time where sixteen are there, the rest one by
// one. A copy (with room for n bytes) gets the bytes scanned as they pass:
// the line, and behind it what the last sixteen held.
template <bool copying>
[[gnu::always_inline]] inline std::int32_t FindLineEnd(const std::uint8_t* start, std::int32_t n,
                                                       bool& ascii, char* copy = nullptr) {
    std::int32_t i = 0;
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + i));
        if constexpr (copying) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), bytes);
        const auto ends = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (ends != 0) {
            const int at = __builtin_ctz(ends);
            high |= highs & ((1u << at) - 1);
            ascii = high == 0;
            return i + at;
        }
        high |= highs;
    }
#endif
    for (; i < n && start[i] != '\n' && start[i] != '\r'; ++i) {
        if constexpr (copying) copy[i] = static_cast<char>(start[i]);
        high |= start[i] & 0x80u;
    }
    ascii = high == 0;
    return i;
}

}  // namespace detail

[[gnu::always_inline]] inline int CBaseIO::ConsumeLineEnd() {
    status_ = kOk;
    lastEolLength_ = 0;
    if (position_ >= fill_) return 1;
    std::uint8_t first = buffer_[position_++];
    ++consumed_;
    lastEol_[lastEolLength_++] = static_cast<char>(first);
    if (position_ >= fill_) {
        if (endOfData_) return 1;
        if (!Fill()) return 0;
    }
    if (position_ < fill_) {
        std::uint8_t second = buffer_[position_];
        if ((first == '\r' && second == '\n') || (first == '\n' && second == '\r')) {
            ++position_;
            ++consumed_;
            lastEol_[lastEolLength_++] = static_cast<char>(second);
        }
    }
    return 1;
}

[[gnu::always_inline]] inline int CBaseIO::NextLine(std::int32_t maxBytes,
                                                    const std::uint8_t*& start,
                                                    std::int32_t& length, bool& ascii, char* copy) {
    status_ = kNoData;
    if (!endOfData_ && Unread() < maxBytes && !Fill()) return 0;
    std::int32_t n = std::min(Unread(), maxBytes);
    if (n <= 0) return 0;
    start = buffer_ + position_;
    length = copy != nullptr ? detail::FindLineEnd<true>(start, n, ascii, copy)
                             : detail::FindLineEnd<false>(start, n, ascii);
    // Too long: maxBytes bytes without a line end, or a line the buffer
    // cannot hold whole before the data ends.
    if (length == n && (n == maxBytes || !endOfData_)) {
        if (!SkipRestOfLine()) return 0;
        status_ = kLineTooLong;
        return 0;
    }
    consumed_ += length;
    position_ += length;
    return 1;
}

[[gnu::always_inline]] inline int CBaseIO::ReadLine(char16_t* wide, char* narrow,
                                                    std::int32_t maxBytes, std::int32_t* lineLength,
                                                    UINT codePage, bool& isNarrow,
                                                    std::uint16_t* bytesPage) {
    status_ = kBadCall;
    isNarrow = false;
    if (state_ != kOpen || !wide || !narrow || maxBytes <= 0) return 0;
    const std::uint8_t* start = nullptr;
    std::int32_t length = 0;
    bool ascii = false;
    // The line is copied into narrow while its end is searched (before the
    // line end is consumed, which may refill and move the buffer); a line
    // that turns out not to be ASCII is widened from the buffer instead.
    if (!NextLine(maxBytes, start, length, ascii, narrow)) return 0;
    if (lineLength) *lineLength = length;
    if (!Supported(codePage) || (!ascii && (bytesPage == nullptr || singleBytePage_ == 0)))
        return WidenLine(start, length, wide, maxBytes, codePage);
    if (bytesPage != nullptr) *bytesPage = ascii ? 0 : singleBytePage_;
    // Its line end follows it, taken by this class's own way, inline (no
    // stream has another): the room holds both of its bytes, so both are
    // written and the NUL goes behind those that belong.
    if (!ConsumeLineEnd()) return 0;
    narrow[length] = lastEol_[0];
    narrow[length + 1] = lastEol_[1];
    narrow[length + lastEolLength_] = '\0';
    isNarrow = true;
    status_ = kOk;
    return 1;
}

}  // namespace PPDParser
