// Buffered byte streams the PPD reader takes its lines from: narrow bytes in,
// one UTF-16 line (with its own line end) out per call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32.h"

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
    int ReadLine(char16_t* wide, char* narrow, std::int32_t maxBytes, std::int32_t* lineLength,
                 UINT codePage, bool& isNarrow);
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

}  // namespace PPDParser
