// Memory that runs out while a PPD is read or filed fails the reader, and
// nothing is thrown out of it. Every allocation of this program fails once the
// allocations a test allows are used up.
#include <gtest/gtest.h>

#include <string>

#include "model/ppdparser/reader.h"
#include "model/ppdparser/testing/memory_source.h"
#include "model/testing/allocfail.h"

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
        model::testing::SetAllocationAllowance(allowed);
        const int parsed = settings.Parse(u"main", &source);
        const bool readingFailed = settings.Failed();
        const int built = settings.BuildLists();
        model::testing::SetAllocationAllowance(-1);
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
