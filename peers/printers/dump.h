// The printer storage as text: every printer's data, the HKLM tree of the
// drivers' printer storage and the pages' HKCU tree, one line per key and per
// value. GUIDs are written as <guid N>, numbered in the order the printers'
// data first shows them (one the printers do not show is <other guid>), and
// the registry trees' lines are sorted after that, so a dump does not depend
// on the GUIDs drawn.
#pragma once

#include <string>

namespace peers {

// False when the printers could not be listed.
bool DumpPrinterStorage(std::string& text, const char* numberingFile = nullptr);

}  // namespace peers
