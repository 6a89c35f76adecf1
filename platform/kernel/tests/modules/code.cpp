// A code module: one export, and a static constructor that leaves a marker
// file under the platform root, so a test can tell whether its code ran.
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Marker {
    Marker() {
        const char* root = std::getenv("QZX_ROOT");
        if (root) std::ofstream(std::string(root) + "/code-module-constructed") << "ran\n";
    }
};

Marker marker;

}  // namespace

extern "C" __attribute__((visibility("default"))) int QzxTestAnswer() {
    return 42;
}
