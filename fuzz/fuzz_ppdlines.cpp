// Line reading over arbitrary bytes: every line is shorter than the limit,
// the consumed count never passes the data, and reading always ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"

namespace {

// Read-only source over the fuzz bytes. Open succeeds only for kRead, Write always refuses, and
// Read hands out bytes from at_ onward until none are left.
class BytesSource : public PPDParser::CBaseIOPlugIn {
  public:
    BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int Open(int mode) override { return mode == kRead; }
    int Close() override { return 1; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // The count is clamped to what remains, so at the end n is 0, memcpy is skipped and Read
        // returns 0.
        std::size_t n = std::min<std::size_t>(count, size_ - at_);
        if (n) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    // An offset equal to size_ is accepted, so the source can be placed at its end; a larger one
    // returns 0 and leaves at_ as it was.
    int Seek(std::uint32_t offset) override {
        if (offset > size_) return 0;
        at_ = offset;
        return 1;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Byte 0 sets the line limit: 0 gives 1 and 255 gives 256.
    const std::int32_t maxBytes = 1 + data[0];  // 1-256
    const unsigned codePage = (data[1] & 1) ? 932 : 65001;
    data += 2;
    size -= 2;
    BytesSource source(data, size);
    PPDParser::CFunctIO io(&source);
    // 258 units leave room past the largest limit of 256.
    char16_t out[258];
    for (std::size_t calls = 0;; ++calls) {
        if (calls > size + 1) std::abort();  // every call consumes at least one byte
        std::int32_t length = -1;
        // A line that is read must have a length from 0 to maxBytes - 1. A failure with status
        // kLineTooLong keeps reading; any other failure ends the loop.
        if (io.ReadLine(out, maxBytes, &length, codePage)) {
            if (length < 0 || length >= maxBytes) std::abort();
        } else if (io.GetStatus() != PPDParser::CBaseIO::kLineTooLong) {
            break;
        }
        // After every call, success or kLineTooLong, the consumed count must stay between 0 and
        // the data's size.
        if (io.Consumed() < 0 || static_cast<std::size_t>(io.Consumed()) > size) std::abort();
    }
    return 0;
}
