/*
 * Builds paths to files that sit beside a module or in a folder named after it. SplitModulePath
 * gets the module's full file name from Windows and splits it into parts. The two public builders
 * put the parts back together with _wmakepath_s. Every failure goes through Fail, so the caller's
 * buffer is left empty. GetKWLibraryPath applies the subfolder form to the library's file name.
 */
#include "integration/kwpath.h"

#include "platform/base/path.h"

namespace integration {
namespace {

// Splits the module's own path into drive, folder and base name.
struct ModuleParts {
    char16_t drive[_MAX_DRIVE];
    char16_t dir[_MAX_DIR];
    char16_t name[_MAX_FNAME];
};

int SplitModulePath(HMODULE module, ModuleParts& parts) {
    char16_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, own, MAX_PATH);
    // A length of MAX_PATH means the name was cut short, so it is treated as no name at all.
    if (length == 0 || length >= MAX_PATH) return 0;
    return _wsplitpath_s(own, parts.drive, _MAX_DRIVE, parts.dir, _MAX_DIR, parts.name, _MAX_FNAME,
                         nullptr, 0) == 0;
}

int Fail(char16_t* path, std::size_t size) {
    if (path && size) path[0] = 0;
    return 0;
}

}  // namespace

int ModuleSubfolderPath(HMODULE module, const char16_t* fileName, char16_t* path,
                        std::size_t size) {
    if (!fileName || !path || size == 0) return Fail(path, size);
    ModuleParts parts;
    if (!SplitModulePath(module, parts)) return Fail(path, size);
    // The base name becomes one more folder level, with its closing separator.
    char16_t dir[_MAX_DIR];
    if (_wmakepath_s(dir, _MAX_DIR, nullptr, parts.dir, parts.name, nullptr) != 0)
        return Fail(path, size);
    const std::size_t dirLength = platform::Wcslen(dir);
    // Room is needed for both the added separator and the terminator.
    if (dirLength + 2 > _MAX_DIR) return Fail(path, size);
    dir[dirLength] = u'/';
    dir[dirLength + 1] = 0;
    // A result longer than size fails here rather than being cut short.
    if (_wmakepath_s(path, size, parts.drive, dir, fileName, nullptr) != 0) return Fail(path, size);
    return 1;
}

int ModuleFolderPath(HMODULE module, const char16_t* fileName, char16_t* path, std::size_t size) {
    if (!fileName || !path || size == 0) return Fail(path, size);
    ModuleParts parts;
    if (!SplitModulePath(module, parts)) return Fail(path, size);
    if (_wmakepath_s(path, size, parts.drive, parts.dir, fileName, nullptr) != 0)
        return Fail(path, size);
    return 1;
}

std::unique_ptr<char16_t[]> GetKWLibraryPath(HMODULE module) {
    auto path = std::make_unique<char16_t[]>(MAX_PATH);
    if (!ModuleSubfolderPath(module, u"kw2.dll", path.get(), MAX_PATH)) return nullptr;
    return path;
}

}  // namespace integration
