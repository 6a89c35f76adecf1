#include "model/ppdparser/ppdio.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "model/ppdparser/ppdsource.h"
#include "platform/base/text.h"

namespace PPDParser {

int CBaseIO::SkipEOL() {
    return ConsumeLineEnd();
}

void CBaseIO::SetBuffer(std::uint8_t* buffer, std::int32_t capacity, std::int32_t bytesIn) {
    buffer_ = buffer;
    capacity_ = capacity;
    fill_ = bytesIn;
    position_ = 0;
}

void CBaseIO::Reset() {
    endOfData_ = 0;
    position_ = 0;
    fill_ = 0;
    consumed_ = 0;
}

void CBaseIO::Compact() {
    if (position_ == 0) return;
    std::int32_t unread = Unread();
    if (unread > 0) std::memmove(buffer_, buffer_ + position_, static_cast<std::size_t>(unread));
    position_ = 0;
    fill_ = std::max(unread, 0);
}

int CBaseIO::SkipRestOfLine() {
    for (;;) {
        // The first CR or LF, each found by a search of the whole buffer: a
        // line skipped this way may be gigabytes long.
        const std::uint8_t* start = buffer_ + position_;
        auto unread = static_cast<std::size_t>(std::max(Unread(), 0));
        const void* lf = std::memchr(start, '\n', unread);
        if (lf != nullptr)
            unread = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - start);
        const void* cr = std::memchr(start, '\r', unread);
        if (cr != nullptr)
            unread = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - start);
        position_ += static_cast<std::int32_t>(unread);
        consumed_ += static_cast<std::int64_t>(unread);
        if (position_ < fill_ || endOfData_) return SkipEOL();
        if (!Fill()) return 0;
    }
}

int CBaseIO::EndRead(std::uint32_t got, std::uint32_t count, std::uint32_t* countRead) {
    if (countRead) *countRead = got;
    if (got == count) {
        status_ = kOk;
        return 1;
    }
    endOfData_ = 1;  // a short read is the end
    return got != 0;
}

int CBaseIO::WidenLine(const std::uint8_t* start, std::int32_t length, char16_t* out,
                       std::int32_t maxBytes, UINT codePage) {
    // Widened whole, line end included, from a copy: the line end may sit
    // across a refill that moves the buffer.
    char line[512];
    char* bytes = line;
    std::unique_ptr<char[]> large;
    if (length + 2 > static_cast<std::int32_t>(sizeof line)) {
        large.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 2]);
        if (!large) return 0;
        bytes = large.get();
    }
    std::memcpy(bytes, start, static_cast<std::size_t>(length));
    if (!SkipEOL()) return 0;
    std::memcpy(bytes + length, lastEol_, static_cast<std::size_t>(lastEolLength_));
    const int count = length + lastEolLength_;
    const int converted =
        count > 0 ? MultiByteToWideChar(codePage, 0, bytes, count, out, maxBytes + 1) : 0;
    out[std::max(converted, 0)] = u'\0';
    status_ = kOk;
    return 1;
}

int CBaseIO::ReadLine(char16_t* out, std::int32_t maxBytes, std::int32_t* lineLength,
                      UINT codePage) {
    status_ = kBadCall;
    if (state_ != kOpen || !out || maxBytes <= 0) return 0;
    const std::uint8_t* start = nullptr;
    std::int32_t length = 0;
    bool ascii = false;
    if (!NextLine(maxBytes, start, length, ascii)) return 0;
    if (lineLength) *lineLength = length;
    // Nearly every line is ASCII, which every page the system knows reads as
    // ASCII: such a line is widened straight out of the buffer (before the
    // line end is consumed, which may refill and move it), and its line end
    // after it.
    if (ascii && Supported(codePage)) {
        for (std::int32_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(start[i]);
        if (!SkipEOL()) return 0;
        for (std::int32_t i = 0; i < lastEolLength_; ++i)
            out[length + i] = static_cast<char16_t>(lastEol_[i]);
        out[length + lastEolLength_] = u'\0';
        status_ = kOk;
        return 1;
    }
    return WidenLine(start, length, out, maxBytes, codePage);
}

bool CBaseIO::CheckPage(UINT codePage) {
    checkedPage_ = codePage;
    pageSupported_ = platform::IsSupportedCodePage(codePage);
    // A page that makes four characters of a lead byte of the double-byte
    // pages with a letter, and of a two-byte UTF-8 sequence, reads each byte
    // alone (no page makes more characters than bytes).
    singleBytePage_ = 0;
    const char probe[] = {'\x81', 'A', '\xC3', '\xA9'};
    char16_t widened[sizeof probe];
    if (pageSupported_ && MultiByteToWideChar(codePage, 0, probe, sizeof probe, widened,
                                              sizeof probe) == sizeof probe) {
        singleBytePage_ = static_cast<std::uint16_t>(codePage == CP_ACP || codePage == CP_THREAD_ACP
                                                         ? platform::GetThreadAnsiCodePage()
                                                         : codePage);
    }
    return pageSupported_;
}

CFunctIO::CFunctIO(CBaseIOPlugIn* source) : source_(source) {
    state_ = kCreated;
    status_ = kOk;
    Open();
    if (state_ == kClosed) {
        if (source_) source_->Close();
        return;
    }
    // The buffer only for a source that opened: an input that is missing (a
    // PPD's language module mostly is) costs no room.
    ownBuffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    if (!ownBuffer_) {
        // Without room the stream stays closed, its source too.
        Close();
        status_ = kConstructed;
        return;
    }
    SetBuffer(ownBuffer_.get(), kBufferSize, 0);
}

CFunctIO::~CFunctIO() {
    if (state_ == kOpen) Close();
}

int CFunctIO::Open() {
    if (state_ == kClosed) return 0;
    if (state_ == kOpen) {
        Close();
        status_ = kAlreadyOpen;
        return 0;
    }
    if (source_ && source_->Open(1)) {
        state_ = kOpen;
        status_ = kOk;
    } else {
        state_ = kClosed;
        status_ = kSourceOpenFailed;
    }
    return state_ == kOpen;
}

int CFunctIO::Close() {
    status_ = source_ && source_->Close() ? kOk : kSourceCloseFailed;
    Reset();
    state_ = kClosed;
    return status_ == kOk;
}

int CFunctIO::Fill() {
    if (state_ != kOpen || endOfData_ || !source_) {
        state_ = kClosed;
        status_ = kFillFailed;
        return 0;
    }
    Compact();
    auto wanted = static_cast<std::uint32_t>(capacity_ - fill_);
    if (wanted == 0) return 1;  // full of unread bytes already
    std::uint32_t got = std::min(source_->Read(buffer_ + fill_, wanted), wanted);
    fill_ += static_cast<std::int32_t>(got);
    if (got < wanted) endOfData_ = 1;
    return 1;
}

int CFunctIO::Read(void* destination, std::uint32_t count, std::uint32_t* countRead) {
    status_ = kBadCall;
    if (state_ != kOpen || !destination || count == 0 || !source_) return 0;
    status_ = kNoData;
    return EndRead(std::min(source_->Read(destination, count), count), count, countRead);
}

int CFunctIO::Seek(std::uint32_t offset) {
    status_ = kBadCall;
    if (state_ != kOpen || !source_ || offset > INT32_MAX) return 0;
    status_ = kNoData;
    Reset();
    if (!source_->Seek(offset)) return 0;
    consumed_ = offset;
    status_ = kOk;
    return 1;
}

CMemIO::CMemIO(std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {
    if (!data_ || size_ > INT32_MAX) return;  // stays closed
    SetBuffer(data_, static_cast<std::int32_t>(size_), 0);
    state_ = kOpen;
    status_ = kOk;
}

int CMemIO::Fill() {
    if (state_ != kOpen || endOfData_) {
        state_ = kClosed;
        status_ = kFillFailed;
        return 0;
    }
    // Lines are read straight out of the block: no copy, nothing to compact.
    position_ = static_cast<std::int32_t>(readPosition_);
    fill_ = static_cast<std::int32_t>(size_);
    readPosition_ = size_;
    endOfData_ = 1;
    return 1;
}

int CMemIO::Read(void* destination, std::uint32_t count, std::uint32_t* countRead) {
    status_ = kBadCall;
    if (state_ != kOpen || !destination || count == 0) return 0;
    status_ = kNoData;
    std::uint32_t n = std::min(size_ - readPosition_, count);
    std::memcpy(destination, data_ + readPosition_, n);
    readPosition_ += n;
    return EndRead(n, count, countRead);
}

int CMemIO::Seek(std::uint32_t offset) {
    status_ = kBadCall;
    if (state_ != kOpen) return 0;
    status_ = kNoData;
    Reset();
    if (offset >= size_) return 0;
    readPosition_ = offset;
    consumed_ = offset;
    status_ = kOk;
    return 1;
}

}  // namespace PPDParser
