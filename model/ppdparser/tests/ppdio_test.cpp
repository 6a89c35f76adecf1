/*
 * Tests the line stream CFunctIO over byte sources, the memory stream CMemIO and the file source
 * CFileIOPlugIn. StringSource hands out the bytes of a string. ReadAllLines drains a stream with
 * either ReadLine overload and records each skipped over-long line as "<skipped>" with length -1.
 * Both runs each table of cases once with each read, all widened runs first. The cases cover line
 * ends, narrow ASCII lines, skipping long lines, byte counts past 32 bits, buffer refill edges,
 * code-page widening, open, seek and raw reads, and the modes of file sources.
 */
#include "model/ppdparser/ppdio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "model/ppdparser/ppdsource.h"
#include "platform/base/root.h"
#include "platform/base/text.h"

namespace PPDParser {
namespace {

// LongLinesAreSkippedWhole bears out the limit: a 255-character line with its line end is
// delivered, while a 256-character line is skipped, with or without a line end; buffers get kMax +
// 2 units.
constexpr std::int32_t kMax = 256;  // what the reader passes

// A byte source over a string, read like a file (short reads only at the end).
class StringSource : public CBaseIOPlugIn {
  public:
    // With opens false every Open fails, which gives a stream whose source could not be opened.
    explicit StringSource(std::string data, bool opens = true)
        : data_(std::move(data)), opens_(opens) {}
    int Open(int mode) override {
        // Only a read open succeeds; each successful open starts again at offset 0.
        if (!opens_ || mode != kRead) return 0;
        open_ = true;
        at_ = 0;
        return 1;
    }
    int Close() override {
        bool was = open_;
        open_ = false;
        // Returns whether the source was open, so a second Close returns 0.
        return was;
    }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        if (!open_) return 0;
        // n is the lesser of the request and the bytes left, so a read at the end returns 0.
        std::size_t n = std::min<std::size_t>(count, data_.size() - at_);
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        // Counts every read made while open, empty ones included.
        ++reads;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    int Seek(std::uint32_t offset) override {
        // An offset equal to the size is accepted and puts the source at its end; only offsets
        // past it fail.
        if (!open_ || offset > data_.size()) return 0;
        at_ = offset;
        return 1;
    }
    int reads = 0;

  private:
    std::string data_;
    bool opens_;
    bool open_ = false;
    std::size_t at_ = 0;
};

// One delivered line; length excludes the line end.
struct Line {
    std::u16string text;  // with its line end
    std::int32_t length;
};

// The two line reads: the stream's own, widening every line, and the
// reader's, which takes ASCII lines as their bytes.
enum class Read { kWidened, kAsBytes };

// Every line the stream delivers until it stops, with the final status.
std::vector<Line> ReadAllLines(CBaseIO& io, std::int32_t& finalStatus, UINT codePage = 1252,
                               Read read = Read::kWidened) {
    std::vector<Line> lines;
    for (;;) {
        char16_t out[kMax + 2];
        char narrow[kMax + 2];
        bool isNarrow = false;
        std::int32_t length = -1;
        // Only the byte-returning overload can set isNarrow; with the widened read it stays false
        // and out is used.
        if (read == Read::kAsBytes ? io.ReadLine(out, narrow, kMax, &length, codePage, isNarrow)
                                   : io.ReadLine(out, kMax, &length, codePage)) {
            if (isNarrow) {
                // A narrow line is ASCII, so widening byte by byte gives the text the wide read
                // would give.
                const std::string bytes(narrow);
                lines.push_back({std::u16string(bytes.begin(), bytes.end()), length});
            } else {
                lines.push_back({out, length});
            }
        } else if (io.GetStatus() != CBaseIO::kLineTooLong) {
            finalStatus = io.GetStatus();
            return lines;
        } else {
            lines.push_back({u"<skipped>", -1});
        }
    }
}

// Widens byte by byte; here it is only given ASCII texts.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Each case with each of the two reads.
template <class Case, std::size_t N>
std::vector<std::pair<Case, Read>> Both(const Case (&cases)[N]) {
    std::vector<std::pair<Case, Read>> both;
    // The read is the outer loop, so every case runs widened first and then as bytes.
    for (const Read read : {Read::kWidened, Read::kAsBytes}) {
        for (const Case& c : cases) both.emplace_back(c, read);
    }
    return both;
}

TEST(PPDStream, LineEndsAreKeptAsWritten) {
    struct Case {
        std::string data;
        std::vector<std::string> lines;  // texts with line ends
    };
    // A CR or LF ends a line and takes the other one with it if that comes next, but never a
    // second of its own kind. "S\n\rT" gives "S\n\r" and "T", while "A\r\rB" gives "A\r", "\r" and
    // "B". Empty data gives no lines at all.
    const Case cases[] = {
        {"P\r\nQ\nR\rS\n\rT", {"P\r\n", "Q\n", "R\r", "S\n\r", "T"}},
        {"A\r\rB\n\nC\n", {"A\r", "\r", "B\n", "\n", "C\n"}},
        {"\n\r\r\n", {"\n\r", "\r\n"}},
        {"", {}},
    };
    for (const auto& [c, read] : Both(cases)) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        StringSource source(c.data);
        CFunctIO io(&source);
        ASSERT_EQ(io.GetState(), CBaseIO::kOpen);
        std::int32_t status = -1;
        auto lines = ReadAllLines(io, status, 1252, read);
        // A stream that runs out normally ends with kNoData.
        EXPECT_EQ(status, CBaseIO::kNoData);
        ASSERT_EQ(lines.size(), c.lines.size());
        std::int32_t consumed = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, Wide(c.lines[i]));
            // The expected length is the text before its first CR or LF.
            std::string bare = c.lines[i].substr(0, c.lines[i].find_first_of("\r\n"));
            EXPECT_EQ(lines[i].length, static_cast<std::int32_t>(bare.size()));
            consumed += static_cast<std::int32_t>(c.lines[i].size());
        }
        // Consumed counts every byte, line ends included.
        EXPECT_EQ(io.Consumed(), consumed);
    }
}

// The reader's own read: ASCII lines come as their bytes, other lines
// widened; where a line ends, and whether it is ASCII, is found sixteen bytes
// at a time, so lines end and bytes over 0x7F stand on both sides of such
// steps.
TEST(PPDStream, AsciiLinesComeAsTheirBytes) {
    const std::string e = "\xE9";  // e acute in code page 1252, as its code point
    const std::string x15(15, 'x'), x16(16, 'x'), x17(17, 'x'), x40(40, 'x');
    const struct {
        std::string line;  // with its line end
        bool narrow;
    } lines[] = {
        {"abc\n", true},
        {e + "t" + e + "\n", false},
        {x15 + "\r\n", true},
        {e + "\n", false},
        {x16 + "\n", true},
        {x17 + "\r", true},
        {x16 + "a" + e + "b\n", false},
        {x40 + e + "\n", false},
        {x15 + "\n\r", true},
        {std::string(16, '\xE9') + "\n", false},
        {"last", true},
    };
    std::string data;
    for (const auto& line : lines) data += line.line;
    StringSource source(data);
    CFunctIO io(&source);
    ASSERT_EQ(io.GetState(), CBaseIO::kOpen);
    for (const auto& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line.line));
        char16_t wide[kMax + 2];
        char narrow[kMax + 2];
        std::int32_t length = -1;
        // isNarrow starts as the opposite of the expected answer, so the check proves that
        // ReadLine sets it either way.
        bool isNarrow = !line.narrow;
        ASSERT_EQ(io.ReadLine(wide, narrow, kMax, &length, 1252, isNarrow), 1);
        EXPECT_EQ(isNarrow, line.narrow);
        EXPECT_EQ(length,
                  static_cast<std::int32_t>(line.line.find_first_of("\r\n") == std::string::npos
                                                ? line.line.size()
                                                : line.line.find_first_of("\r\n")));
        if (line.narrow) {
            EXPECT_EQ(std::string(narrow), line.line);
        } else {
            std::u16string expected;
            for (const char c : line.line)
                expected += static_cast<char16_t>(static_cast<unsigned char>(c));
            EXPECT_EQ(std::u16string(wide), expected);
        }
    }
    char16_t wide[kMax + 2];
    char narrow[kMax + 2];
    bool isNarrow = false;
    // The length pointer may be null.
    EXPECT_EQ(io.ReadLine(wide, narrow, kMax, nullptr, 1252, isNarrow), 0);
    EXPECT_EQ(io.GetStatus(), CBaseIO::kNoData);
}

TEST(PPDStream, LongLinesAreSkippedWhole) {
    std::string at255(255, 'a');
    std::string at256(256, 'b');
    // 3 * kBufferSize + 7 bytes with no line end, so the skip has to span several refills.
    std::string huge(3 * CFunctIO::kBufferSize + 7, 'c');  // across several refills
    for (const Read read : {Read::kWidened, Read::kAsBytes}) {
        // This yields six entries: at255 delivered, at256 skipped, "next", huge skipped, "last",
        // and the final at256 skipped.
        StringSource source(at255 + "\n" + at256 + "\r\nnext\n" + huge + "\r\nlast\n" + at256);
        CFunctIO io(&source);
        std::int32_t status = -1;
        auto lines = ReadAllLines(io, status, 1252, read);
        EXPECT_EQ(status, CBaseIO::kNoData);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0].text, Wide(at255 + "\n"));
        EXPECT_EQ(lines[0].length, 255);
        EXPECT_EQ(lines[1].length, -1);
        EXPECT_EQ(lines[2].text, u"next\n");
        EXPECT_EQ(lines[3].length, -1);
        EXPECT_EQ(lines[4].text, u"last\n");
        EXPECT_EQ(lines[5].length, -1);  // an over-long last line without a line end
    }
}

// A line of more than 2 GiB: the count of bytes consumed goes past 32 bits
// and still gives the offset of the next line.
TEST(PPDStream, LinesBeyondTwoGigabytesAreCountedWhole) {
    // kLong is 2147483653, just past the largest 32-bit signed value.
    constexpr std::int64_t kLong = (std::int64_t{1} << 31) + 5;
    class Endless : public CBaseIOPlugIn {
      public:
        int Open(int mode) override { return mode == kRead; }
        int Close() override { return 1; }
        std::uint32_t Read(void* buffer, std::uint32_t count) override {
            // "*A", x up to kLong, then "\n*B:y\n"; the x run in blocks.
            auto* out = static_cast<char*>(buffer);
            std::uint32_t n = 0;
            // The source yields kLong + 6 bytes: "*A" at 0 and 1, x up to kLong - 1, then the six
            // bytes "\n*B:y\n".
            while (n < count && at_ < kLong + 6) {
                if (at_ >= 2 && at_ < kLong) {
                    const auto run =
                        static_cast<std::uint32_t>(std::min<std::int64_t>(count - n, kLong - at_));
                    std::memset(out + n, 'x', run);
                    n += run;
                    at_ += run;
                    continue;
                }
                // at_ - kLong indexes the six-byte tail once the x run is done.
                out[n++] = at_ < 2 ? "*A"[at_] : "\n*B:y\n"[at_ - kLong];
                ++at_;
            }
            return n;
        }
        std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
        int Seek(std::uint32_t) override { return 0; }

      private:
        std::int64_t at_ = 0;
    } source;
    CFunctIO io(&source);
    std::int32_t status = -1;
    auto lines = ReadAllLines(io, status);
    EXPECT_EQ(status, CBaseIO::kNoData);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].length, -1);
    EXPECT_EQ(lines[1].text, u"*B:y\n");
    // The count of kLong + 6 only fits in a type wider than 32 bits.
    EXPECT_EQ(io.Consumed(), kLong + 6);
}

TEST(PPDStream, BufferEdges) {
    // 39 lines of 256 bytes, then a 255-byte line whose CR is the last byte
    // of the first fill and whose LF comes with the next.
    std::string full(255, 'x');
    std::string data;
    for (int i = 0; i < 39; ++i) data += full + "\n";
    data += std::string(255, 'y') + "\r";
    // 39 lines of 256 bytes, plus 255 y's and a CR, make 10240 bytes, exactly one buffer.
    ASSERT_EQ(data.size(), static_cast<std::size_t>(CFunctIO::kBufferSize));
    for (const Read read : {Read::kWidened, Read::kAsBytes}) {
        {
            StringSource source(data + "\nz");
            CFunctIO io(&source);
            std::int32_t status = -1;
            auto lines = ReadAllLines(io, status, 1252, read);
            ASSERT_EQ(lines.size(), 41u);
            // The CR at the end of the first fill and the LF at the start of the next form one
            // "\r\n" line end.
            EXPECT_EQ(lines[39].text, Wide(std::string(255, 'y') + "\r\n"));
            EXPECT_EQ(lines[40].text, u"z");
            // That is one buffer plus "\n" and "z".
            EXPECT_EQ(io.Consumed(), CFunctIO::kBufferSize + 2);
        }
        {
            // Exactly one buffer: the next fill reads nothing, and still every
            // line arrives before the end.
            StringSource source(data);
            CFunctIO io(&source);
            std::int32_t status = -1;
            auto lines = ReadAllLines(io, status, 1252, read);
            EXPECT_EQ(status, CBaseIO::kNoData);
            ASSERT_EQ(lines.size(), 40u);
            // With nothing after it, the lone CR closes the last line by itself.
            EXPECT_EQ(lines[39].text, Wide(std::string(255, 'y') + "\r"));
            EXPECT_TRUE(io.AtEndOfData());
            // A call with a null output buffer reports kBadCall, not kNoData.
            EXPECT_EQ(io.ReadLine(nullptr, kMax, nullptr, 1252), 0);
            EXPECT_EQ(io.GetStatus(), CBaseIO::kBadCall);
        }
    }
}

TEST(PPDStream, LinesAreWidenedWithTheCodePage) {
    struct Case {
        UINT codePage;
        std::string data;
        std::u16string first;
    };
    const Case cases[] = {
        {932, "*JCLOpenUI \"\x93\xfa\x96\x7b\"\r\nnext", u"*JCLOpenUI \"\u65E5\u672C\"\r\n"},
        {65001, "\xE6\x97\xA5\xE6\x9C\xAC\n", u"\u65E5\u672C\n"},
        {1252, "\xE9t\xE9\r", u"\u00E9t\u00E9\r"},
    };
    for (const auto& c : cases) {
        if (!platform::IsSupportedCodePage(c.codePage)) continue;
        SCOPED_TRACE(c.codePage);
        StringSource source(c.data);
        CFunctIO io(&source);
        char16_t out[kMax + 2];
        // The '#' fill means that if the terminating NUL were not written, the string would run on
        // into them.
        std::fill(std::begin(out), std::end(out), u'#');
        std::int32_t length = 0;
        ASSERT_EQ(io.ReadLine(out, kMax, &length, c.codePage), 1);
        EXPECT_EQ(std::u16string(out), c.first);  // the NUL right after the last character
        // length counts bytes of the line, not characters. For code page 932 the line has 17 bytes
        // but widens to 15 characters; for UTF-8 it has 6 bytes and 2 characters.
        EXPECT_EQ(length, static_cast<std::int32_t>(c.data.find_first_of("\r\n")));
    }
}

TEST(PPDStream, OpenSeekAndRawReads) {
    // The constructor opens the source; when that fails the stream stays closed with
    // kSourceOpenFailed, and reading it is a bad call.
    StringSource refusing("data", false);
    CFunctIO failed(&refusing);
    EXPECT_EQ(failed.GetState(), CBaseIO::kClosed);
    EXPECT_EQ(failed.GetStatus(), CBaseIO::kSourceOpenFailed);
    char16_t out[kMax + 2];
    EXPECT_EQ(failed.ReadLine(out, kMax, nullptr, 1252), 0);
    EXPECT_EQ(failed.GetStatus(), CBaseIO::kBadCall);

    StringSource source("first\nsecond\nthird");
    CFunctIO io(&source);
    EXPECT_EQ(io.Open(), 0);  // already open: closed now
    EXPECT_EQ(io.GetStatus(), CBaseIO::kAlreadyOpen);
    EXPECT_EQ(io.GetState(), CBaseIO::kClosed);

    StringSource again("first\nsecond\nthird");
    CFunctIO stream(&again);
    ASSERT_EQ(stream.ReadLine(out, kMax, nullptr, 1252), 1);
    // "first\n" plus "second\n" is 13 bytes, so the seek lands on "third" and Consumed follows it.
    EXPECT_EQ(stream.Seek(13), 1);
    EXPECT_EQ(stream.Consumed(), 13);
    ASSERT_EQ(stream.ReadLine(out, kMax, nullptr, 1252), 1);
    EXPECT_EQ(std::u16string(out), u"third");

    // Offset 6 is the start of "second"; the raw reads below follow the seek.
    EXPECT_EQ(stream.Seek(6), 1);
    char raw[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(stream.Read(raw, 6, &got), 1);
    EXPECT_EQ(std::string(raw, got), "second");
    EXPECT_EQ(stream.GetStatus(), CBaseIO::kOk);
    EXPECT_EQ(stream.Read(raw, sizeof raw, &got), 1);  // short: what there was
    EXPECT_EQ(std::string(raw, got), "\nthird");
    EXPECT_TRUE(stream.AtEndOfData());
    // A raw read at the end returns 0 with kNoData.
    EXPECT_EQ(stream.Read(raw, sizeof raw, &got), 0);
    EXPECT_EQ(stream.GetStatus(), CBaseIO::kNoData);
    EXPECT_EQ(stream.Read(nullptr, 1, &got), 0);
    EXPECT_EQ(stream.GetStatus(), CBaseIO::kBadCall);
    EXPECT_EQ(stream.Close(), 1);
    // A closed stream refuses to seek.
    EXPECT_EQ(stream.Seek(0), 0);
}

TEST(PPDStream, MemoryStream) {
    std::string block = "*PPD-Adobe: \"4.3\"\r\n*Include: \"x.ppd\"\n";
    std::vector<std::uint8_t> bytes(block.begin(), block.end());
    CMemIO io(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(io.GetState(), CBaseIO::kOpen);
    char raw[8] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(io.Read(raw, 4, &got), 1);
    EXPECT_EQ(std::string(raw, got), "*PPD");
    // Unlike StringSource, the memory stream refuses an offset equal to its size.
    EXPECT_EQ(io.Seek(static_cast<std::uint32_t>(bytes.size())), 0);  // not below the size
    // That leaves the last three bytes, "d\"\n", to read.
    EXPECT_EQ(io.Seek(static_cast<std::uint32_t>(bytes.size()) - 3), 1);
    EXPECT_EQ(io.Read(raw, sizeof raw, &got), 1);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(io.Read(raw, sizeof raw, &got), 0);

    // After raw reads, a seek back to 0 lets the same stream be read as lines.
    EXPECT_EQ(io.Seek(0), 1);
    std::int32_t status = -1;
    auto lines = ReadAllLines(io, status);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, u"*Include: \"x.ppd\"\n");
    EXPECT_EQ(status, CBaseIO::kNoData);

    // Null data with a nonzero size leaves the stream closed.
    CMemIO empty(nullptr, 10);
    EXPECT_EQ(empty.GetState(), CBaseIO::kClosed);
    EXPECT_EQ(empty.Read(raw, 1, &got), 0);
}

class FileSourceTest : public testing::Test {
  protected:
    // Each test works in the folder PlatformDir gives for "ppdsource".
    void SetUp() override { dir_ = platform::PlatformDir("ppdsource"); }
    std::u16string Path(const std::string& name) const { return Wide(dir_ + "/" + name); }
    std::string dir_;
};

TEST_F(FileSourceTest, ModesAndReopen) {
    CFileIOPlugIn writer(Path("cache.pbj").c_str());
    ASSERT_EQ(writer.Open(CBaseIOPlugIn::kWrite), 1);
    EXPECT_EQ(writer.Write("abcdef", 6), 6u);
    // While one writes, nobody reads; while one reads, nobody writes.
    CFileIOPlugIn reader(Path("cache.pbj").c_str());
    EXPECT_EQ(reader.Open(CBaseIOPlugIn::kRead), 0);
    EXPECT_EQ(writer.Open(CBaseIOPlugIn::kWrite), 0);  // already open: closed, fails
    EXPECT_FALSE(writer.IsOpen());
    ASSERT_EQ(reader.Open(CBaseIOPlugIn::kRead), 1);
    EXPECT_EQ(writer.Open(CBaseIOPlugIn::kWrite), 0);
    EXPECT_EQ(reader.Seek(2), 1);
    char got[8] = {};
    // After seeking to 2, a read of 8 gets the 4 bytes that remain.
    EXPECT_EQ(reader.Read(got, sizeof got), 4u);
    EXPECT_EQ(std::string(got, 4), "cdef");
    // A source opened to read writes nothing.
    EXPECT_EQ(reader.Write("x", 1), 0u);
    EXPECT_EQ(reader.Close(), 1);
    EXPECT_EQ(reader.Close(), 0);
    // The modes 3 and -1 are refused.
    EXPECT_EQ(reader.Open(3), 0);
    EXPECT_EQ(reader.Open(-1), 0);
    // Read-write succeeds once nothing else holds the file open.
    EXPECT_EQ(reader.Open(CBaseIOPlugIn::kReadWrite), 1);

    CFileIOPlugIn missing(Path("missing.ppd").c_str());
    // A missing file fails to open, and then reads and seeks do nothing.
    EXPECT_EQ(missing.Open(CBaseIOPlugIn::kRead), 0);
    EXPECT_EQ(missing.Read(got, 1), 0u);
    EXPECT_EQ(missing.Seek(0), 0);
}

TEST_F(FileSourceTest, NamelessTemplateMakesSiblings) {
    std::ofstream(dir_ + "/main.ppd") << "*PPD-Adobe: \"4.3\"\n";
    CFileIOPlugIn nameless(nullptr);
    // A source without a name cannot open; it only serves as a template for CreateSibling, which
    // takes the path and a language.
    EXPECT_EQ(nameless.Open(CBaseIOPlugIn::kRead), 0);
    auto sibling = nameless.CreateSibling(Path("main.ppd").c_str(), 0x0411);
    ASSERT_NE(sibling, nullptr);
    CFunctIO io(sibling.get());
    ASSERT_EQ(io.GetState(), CBaseIO::kOpen);
    char16_t out[kMax + 2];
    ASSERT_EQ(io.ReadLine(out, kMax, nullptr, 1252), 1);
    EXPECT_EQ(std::u16string(out), u"*PPD-Adobe: \"4.3\"\n");
}

TEST_F(FileSourceTest, OverlongNameIsNeverCut) {
    std::string prefix = dir_ + "/";
    // cut is MAX_PATH - 1 characters long. Appending ".ppd" makes the name too long; cutting it
    // back to fit would name the existing file instead. Both opens must fail, and the write open
    // must not have emptied that file.
    std::string cut = prefix + std::string(MAX_PATH - 1 - prefix.size(), 'n');
    std::ofstream(cut) << "other file";
    CFileIOPlugIn source(Wide(cut + ".ppd").c_str());
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kRead), 0);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kWrite), 0);
    std::ifstream in(cut);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "other file");
}

}  // namespace
}  // namespace PPDParser
