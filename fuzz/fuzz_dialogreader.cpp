// The dialog manager's template reader: any bytes, never a read past the end;
// a template it accepts gives items whose strings and data lie inside it.
#include <cstddef>
#include <cstdint>

#include "platform/window/dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::DialogTemplate t;
    if (platform::ReadDialogTemplate(data, size, t)) {
        std::size_t bytes =
            2 * (t.title.size() + t.typeface.size() + t.menu.size() + t.className.size());
        for (const auto& item : t.items) {
            // An ordinal class is named by the reader; its name is not in the bytes.
            if (!item.classOrdinal) bytes += 2 * item.className.size();
            bytes += 2 * item.title.size() + item.creationData.size();
        }
        if (bytes > size) __builtin_trap();
    }
    return 0;
}
