// A byte source over named blocks in memory, standing in for the resources of
// a module: names have no folder, and a sibling serves another name of the
// same set. For tests and fuzzing.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/ppdparser/ppdsource.h"

namespace PPDParser {

class MemorySource : public CBaseFileIOPlugIn {
  public:
    using Blocks = std::map<std::u16string, std::string>;
    MemorySource(const Blocks* blocks, const char16_t* name, std::vector<std::u16string>* opened)
        : blocks_(blocks), name_(name != nullptr ? name : u""), opened_(opened) {}

    // Opens only for reading, and only while nothing is open. Each name it tries is recorded in
    // opened_, even one with no block, so a test can see what was asked for. On success it reads
    // from the start again and returns 1; otherwise it returns 0.
    int Open(int mode) override {
        if (mode != kRead || data_ != nullptr) return 0;
        if (opened_ != nullptr) opened_->push_back(name_);
        auto found = blocks_->find(name_);
        if (found == blocks_->end()) return 0;
        data_ = &found->second;
        at_ = 0;
        return 1;
    }
    int Close() override {
        const int was = data_ != nullptr;
        data_ = nullptr;
        return was;
    }
    // Copies no more than what is left after at_. For example, a 10-byte block read at 8 with
    // count 5 gives 2 bytes, and the next call gives 0. A closed source also gives 0.
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        if (data_ == nullptr) return 0;
        const std::size_t n = std::min<std::size_t>(count, data_->size() - at_);
        std::copy_n(data_->data() + at_, n, static_cast<char*>(buffer));
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    // The offset may equal the block's size, which leaves Read at its end, but it may not go past
    // it.
    int Seek(std::uint32_t offset) override {
        if (data_ == nullptr || offset > data_->size()) return 0;
        at_ = offset;
        return 1;
    }
    // The sibling shares this source's blocks and opened list. A null name opens as the empty
    // name, and its language is not recorded then.
    std::unique_ptr<CBaseFileIOPlugIn> CreateSibling(const char16_t* name,
                                                     LANGID language) const override {
        if (opened_ != nullptr && name != nullptr) languages.push_back(language);
        return std::make_unique<MemorySource>(blocks_, name, opened_);
    }

    // Mutable so that the const CreateSibling can append to it. It holds one language per sibling
    // made with a name while opened names are recorded.
    mutable std::vector<LANGID> languages;

  private:
    const Blocks* blocks_;
    std::u16string name_;
    std::vector<std::u16string>* opened_;
    const std::string* data_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace PPDParser
