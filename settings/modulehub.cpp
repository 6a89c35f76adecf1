/*
 * Derives the path of a module file beside a PPD, matching the case of the PPD's extension.
 */
#include "settings/modulehub.h"

namespace settings {

std::u16string ModulePathBeside(const char16_t* ppdPath, const char16_t* extension) {
    if (ppdPath == nullptr || extension == nullptr) return {};
    // The extension of the file name: a dot in a folder name is not one.
    const std::u16string path(ppdPath);
    const std::size_t name = path.find_last_of(u"\\/");
    const std::size_t dot = path.rfind(u'.');
    std::u16string stem = path;
    bool upper = false;
    // Only a dot after the last separator starts an extension: "C:\Ppd.d\model" keeps its whole
    // path as stem.
    if (dot != std::u16string::npos && (name == std::u16string::npos || dot > name)) {
        stem = path.substr(0, dot);
        bool lower = false;
        for (std::size_t i = dot + 1; i < path.size(); ++i) {
            upper = upper || (path[i] >= u'A' && path[i] <= u'Z');
            lower = lower || (path[i] >= u'a' && path[i] <= u'z');
        }
        // An extension whose letters are all upper case makes the new one upper case, so
        // "MODEL.PPD" with "oem" gives "MODEL.OEM"; "Ppd", or no extension at all, gives lower
        // case.
        upper = upper && !lower;
    }
    std::u16string out = stem + u'.';
    for (const char16_t* c = extension; *c != 0; ++c) {
        char16_t unit = *c;
        if (upper && unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
        if (!upper && unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        out.push_back(unit);
    }
    return out;
}

}  // namespace settings
