// Memory that runs out while a PPD is read or filed fails the reader, and
// nothing is thrown out of it. Every allocation of this program goes through
// the operators below, which fail once the allocations a test allows are
// used up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "model/ppdparser/reader.h"
#include "model/ppdparser/testing/memory_source.h"

namespace {

// Allocations still allowed; negative: no limit.
std::atomic<long> g_allowed{-1};

void* Allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    for (long left = g_allowed.load(); left >= 0;) {
        if (left == 0) throw std::bad_alloc();
        if (g_allowed.compare_exchange_weak(left, left - 1)) break;
    }
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* room = alignment <= alignof(std::max_align_t) ? std::malloc(size != 0 ? size : 1)
                                                        : std::aligned_alloc(alignment, rounded);
    if (room == nullptr) throw std::bad_alloc();
    return room;
}

void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* room) noexcept {
    std::free(room);
}
void operator delete[](void* room) noexcept {
    std::free(room);
}
void operator delete(void* room, std::size_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::size_t) noexcept {
    std::free(room);
}
void operator delete(void* room, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete(void* room, std::size_t, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::size_t, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete(void* room, const std::nothrow_t&) noexcept {
    std::free(room);
}
void operator delete[](void* room, const std::nothrow_t&) noexcept {
    std::free(room);
}

namespace PPDParser {
namespace {

// A PPD of a few thousand statements in several blocks of the reader's
// storage, with an include, UI blocks and long values.
std::string Ppd() {
    std::string text = "*PPD-Adobe: \"4.3\"\n*Include: \"inc\"\n";
    for (int key = 0; key < 40; ++key) {
        const std::string name = "*Key" + std::to_string(key);
        text += "*OpenUI " + name + "/Key " + std::to_string(key) + ": PickOne\n";
        text += "*Default" + name.substr(1) + ": O0\n";
        for (int option = 0; option < 60; ++option) {
            text += name + " O" + std::to_string(option) + "/Option " + std::to_string(option) +
                    ": \"" + std::string(100, 'v') + "\n" + std::string(100, 'w') + "\"\n";
        }
        text += "*CloseUI: " + name + "\n";
    }
    return text;
}

TEST(PPDReaderMemory, RunningOutFailsTheReadingAndThrowsNothing) {
    MemorySource::Blocks blocks{{u"main", Ppd()}, {u"inc", "*Included: \"yes\"\n"}};
    int failedReadings = 0;
    int failedFilings = 0;
    // Allowances from none at all to enough for the whole work.
    for (long allowed = 0; allowed < 20000; allowed += allowed < 200 ? 1 : 97) {
        MemorySource source(&blocks, nullptr, nullptr);
        CPPDSettings settings(&source);
        g_allowed = allowed;
        const int parsed = settings.Parse(u"main", &source);
        const bool readingFailed = settings.Failed();
        const int built = settings.BuildLists();
        g_allowed = -1;
        ASSERT_EQ(parsed == 0, readingFailed) << allowed;
        ASSERT_EQ(built == 0, settings.Failed()) << allowed;
        if (parsed == 0) ++failedReadings;
        if (parsed != 0 && built == 0) ++failedFilings;
        if (built != 0) {
            ASSERT_EQ(settings.Statements().size(), 2u + 40 * 63) << allowed;
        }
    }
    EXPECT_GT(failedReadings, 0);
    EXPECT_GT(failedFilings, 0);
}

}  // namespace
}  // namespace PPDParser
