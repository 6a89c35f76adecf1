// Pair lists both ways: what is offered, what comes back, and hostile lists.
#include "integration/kw/kwpairs.h"

#include "integration/kw/tests/kwfixture.h"
#include "platform/base/wstr.h"

namespace integration {
namespace {

using testing::KWConfig;
using testing::Texts;

class KWPairs : public KWConfig {};

TEST_F(KWPairs, DefaultsLoad) {
    for (const char16_t* key :
         {u"*PageSize", u"*Duplex", u"*~Duplex", u"*QZStaple", u"**QZStaple", u"*%CustomPageSize",
          u"**CustomPageSize", u"*QZ_WatermarkStr", u"*QZ_WATERMARK", u"*QZMixedMedia",
          u"*QZDrvMirror", u"*%Mirroring", u"*QZXFinisher"}) {
        EXPECT_NE(Default(key), nullptr) << std::string(key, key + platform::Wcslen(key));
    }
}

}  // namespace
}  // namespace integration
