#include "platform/kernel/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/base/text.h"
#include "platform/kernel/actctx.h"
#include "platform/kernel/file.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/sysio.h"

namespace {

using platform::ResourceEntry;
using platform::ResourceId;

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- The module table ----

struct Module {
    std::string path;  // real path, UTF-8
    bool dataFile = false;
    bool program = false;
    void* dl = nullptr;   // dlopen handle; null for data files
    bool system = false;  // the platform's own exports (KERNEL32)
    long refs = 1;
    std::vector<BYTE> image;
    std::vector<ResourceEntry> entries;
    // A module loaded through a checked descriptor keeps it open while it is
    // loaded: the loader knows the module by the descriptor's /proc name, and
    // a name that stays taken can never be handed to another file.
    platform::Fd checked;
};

class Table {
  public:
    const std::string programPath = RealPath("/proc/self/exe");
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Module>> modules;  // by handle value
    std::uintptr_t nextId = 1;
    // The descriptors of modules the loader would not unload (it keeps a
    // module with unique symbols for good): their /proc names and files stay
    // taken, or the loader would take the next file opened under either for
    // the old module.
    std::vector<platform::Fd> keptNames;

    // Handles are numbers, never addresses, and never reused: a stale handle
    // is refused instead of reaching freed memory.
    HMODULE Insert(std::shared_ptr<Module> module) {
        std::uintptr_t value = nextId++ << 4;
        modules.emplace(value, std::move(module));
        return reinterpret_cast<HMODULE>(value);
    }
    HMODULE FindByPath(const std::string& path, bool dataFile) {
        for (auto& [value, module] : modules)
            if (!module->program && module->dataFile == dataFile && module->path == path)
                return reinterpret_cast<HMODULE>(value);
        return nullptr;
    }
};

// Never destroyed: other objects' destructors may still free modules while
// the process exits.
Table& Modules() {
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table* table = ::new (storage) Table;
    return *table;
}

const std::string& ProgramPath() {
    return Modules().programPath;
}

// A module's file open for reading: fd -1 with the last error set when it is
// missing, unreadable or no regular file.
struct ModuleFile {
    int fd = -1;
    std::uint64_t size = 0;

    explicit ModuleFile(const char* path) {
        // Without blocking: a FIFO would otherwise wait for a writer.
        fd = platform::sysio::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Only a file that is not there is a missing module: one that
            // failed to open is there.
            const int error = errno;
            const bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP;
            SetLastError(missing ? ERROR_MOD_NOT_FOUND : platform::FileErrorFromErrno(error, path));
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            ::close(fd);
            fd = -1;
            return;
        }
        size = static_cast<std::uint64_t>(st.st_size);
    }
    ~ModuleFile() {
        if (fd >= 0) ::close(fd);
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
};

// Indexes the resources read into module.image.
bool IndexImage(Module& module) {
    if (!platform::ParseResources(module.image.data(), module.image.size(), module.entries)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    return true;
}

// Reads the resources of the file at path into module.
bool LoadImage(Module& module) {
    return platform::ReadResourceSection(module.path, module.image) && IndexImage(module);
}

// The real path of an open file as the kernel names it: one call, where
// realpath asks about every folder on the way. realpath of the name where
// that cannot be had (no /proc, a file removed since).
std::string RealPathOf(int fd, const std::string& name) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer && buffer[0] == '/') {
        const std::string_view path(buffer, static_cast<std::size_t>(length));
        if (!path.ends_with(" (deleted)")) return std::string(path);
    }
    return RealPath(name);
}

HMODULE ProgramModule() {
    static HMODULE handle = [] {
        auto module = std::make_shared<Module>();
        module->program = true;
        module->path = ProgramPath();
        DWORD saved = GetLastError();
        if (!LoadImage(*module)) {
            module->image.clear();
            module->entries.clear();
        }
        SetLastError(saved);
        module->dl = ::dlopen(nullptr, RTLD_NOW);
        Table& table = Modules();
        std::lock_guard lock(table.mutex);
        return table.Insert(std::move(module));
    }();
    return handle;
}

std::shared_ptr<Module> Find(HMODULE handle) {
    if (!handle) handle = ProgramModule();
    Table& table = Modules();
    std::lock_guard lock(table.mutex);
    auto it = table.modules.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Adds a module or, when another thread registered the same file meanwhile,
// a reference to that one (and drops the duplicate's dlopen reference).
HMODULE Register(std::shared_ptr<Module> module) {
    Table& table = Modules();
    void* duplicate = nullptr;
    HMODULE handle;
    {
        std::lock_guard lock(table.mutex);
        handle = table.FindByPath(module->path, module->dataFile);
        if (handle) {
            table.modules[reinterpret_cast<std::uintptr_t>(handle)]->refs++;
            duplicate = module->dl;
        } else {
            handle = table.Insert(std::move(module));
        }
    }
    if (duplicate) ::dlclose(duplicate);
    return handle;
}

// Where a bare file name is looked for: beside the program, then the current
// directory. Empty when not found there.
std::string Locate(const std::string& name) {
    if (name.find('/') != std::string::npos) return IsRegularFile(name) ? name : std::string();
    std::string program = ProgramPath();
    auto slash = program.rfind('/');
    if (slash != std::string::npos) {
        std::string beside = program.substr(0, slash + 1) + name;
        if (IsRegularFile(beside)) return beside;
    }
    return IsRegularFile(name) ? name : std::string();
}

bool IsDataFileLoad(DWORD flags) {
    return (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                     LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
}

// The path argument of the Win32 calls as a POSIX file name (see
// platform/kernel/file.h: backslashes become slashes).
template <class Out>
bool PathArgument(LPCWSTR path, Out& out) {
    if (path && !path[0]) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    return platform::PosixPath(path, out);
}

ResourceEntry* Lookup(Module& module, const ResourceId& type, const ResourceId& name,
                      bool anyLanguage, WORD language) {
    if (module.entries.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeFound = false, nameFound = false;
    ResourceEntry* neutral = nullptr;
    ResourceEntry* english = nullptr;
    ResourceEntry* first = nullptr;
    for (auto& entry : module.entries) {
        if (!(entry.type == type)) continue;
        typeFound = true;
        if (!(entry.name == name)) continue;
        nameFound = true;
        if (!anyLanguage) {
            if (entry.language == language) return &entry;
            continue;
        }
        if (entry.language == 0 && !neutral) neutral = &entry;
        if (entry.language == 0x0409 && !english) english = &entry;
        if (!first) first = &entry;
    }
    ResourceEntry* chosen = neutral ? neutral : english ? english : first;
    if (chosen) return chosen;
    SetLastError(!typeFound   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameFound ? ERROR_RESOURCE_NAME_NOT_FOUND
                              : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

HRSRC Find(HMODULE handle, LPCWSTR type, LPCWSTR name, bool anyLanguage, WORD language) {
    ResourceId typeId, nameId;
    if (!typeId.Assign(type) || !nameId.Assign(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto module = Find(handle);
    if (!module) return nullptr;
    return reinterpret_cast<HRSRC>(Lookup(*module, typeId, nameId, anyLanguage, language));
}

// The entry a resource handle stands for, when it belongs to module.
const ResourceEntry* EntryOf(const Module& module, HRSRC resource) {
    auto at = reinterpret_cast<std::uintptr_t>(resource);
    auto begin = reinterpret_cast<std::uintptr_t>(module.entries.data());
    auto end = begin + module.entries.size() * sizeof(ResourceEntry);
    if (!resource || at < begin || at >= end || (at - begin) % sizeof(ResourceEntry) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &module.entries[(at - begin) / sizeof(ResourceEntry)];
}

}  // namespace

namespace platform {

bool ReadResourceSection(const std::string& path, std::vector<BYTE>& bytes) {
    bytes.clear();
    const ModuleFile file(path.c_str());
    return file.fd >= 0 && ReadResourceSection(file.fd, file.size, bytes);
}

bool ReadResourceSection(int fd, std::uint64_t fileSize, std::vector<BYTE>& bytes) {
    bytes.clear();
    // Reads [offset, offset + size) of the file, refusing anything past its end.
    // A read that fails is no damage to the format: its error is kept.
    int readError = 0;
    auto readAt = [&](void* to, std::uint64_t offset, std::uint64_t size) {
        if (offset > fileSize || size > fileSize - offset) return false;
        auto* out = static_cast<char*>(to);
        while (size > 0) {
            ssize_t got = sysio::PRead(fd, out, size, static_cast<off_t>(offset));
            if (got < 0) readError = errno;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    };
    auto bad = [&] {
        SetLastError(readError ? FileErrorFromErrno(readError, std::string())
                               : ERROR_BAD_EXE_FORMAT);
        return false;
    };

    Elf64_Ehdr header;
    if (!readAt(&header, 0, sizeof header)) return bad();
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT ||
        (header.e_type != ET_DYN && header.e_type != ET_EXEC))
        return bad();
    if (header.e_shoff == 0) return true;  // no section table: no resources
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return bad();

    Elf64_Shdr first;
    if (!readAt(&first, header.e_shoff, sizeof first)) return bad();
    // Extended numbering keeps the real counts in section 0.
    std::uint64_t count = header.e_shnum ? header.e_shnum : first.sh_size;
    std::uint64_t names = header.e_shstrndx == SHN_XINDEX ? first.sh_link : header.e_shstrndx;
    if (count == 0 || count > fileSize / sizeof(Elf64_Shdr) || names >= count) return bad();
    std::vector<Elf64_Shdr> sections(count);
    if (!readAt(sections.data(), header.e_shoff, count * sizeof(Elf64_Shdr))) return bad();

    const Elf64_Shdr& strings = sections[names];
    if (strings.sh_type == SHT_NOBITS || strings.sh_size > fileSize) return bad();
    std::vector<char> table(strings.sh_size);
    if (!readAt(table.data(), strings.sh_offset, strings.sh_size)) return bad();

    const std::size_t wanted = std::strlen(kResourceSection) + 1;
    for (const auto& section : sections) {
        if (section.sh_name >= table.size() || table.size() - section.sh_name < wanted ||
            std::memcmp(&table[section.sh_name], kResourceSection, wanted) != 0)
            continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size > fileSize) return bad();
        bytes.resize(section.sh_size);
        if (!readAt(bytes.data(), section.sh_offset, section.sh_size)) {
            bytes.clear();
            return bad();
        }
        return true;
    }
    return true;
}

}  // namespace platform

namespace {

// A data file named with its folder is opened at once: the open alone tells a
// missing module (the usual answer for an optional module beside a file), and
// the open file tells the rest, its kind, real path and resources.
// The module is made once its file has opened: a module beside a PPD is
// mostly looked for where there is none.
HMODULE LoadDataFile(const char* name) {
    const ModuleFile file(name);
    if (file.fd < 0) return nullptr;
    auto module = std::make_shared<Module>();
    module->dataFile = true;
    module->path = RealPathOf(file.fd, name);
    if (module->path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Table& table = Modules();
    {
        std::lock_guard lock(table.mutex);
        if (HMODULE handle = table.FindByPath(module->path, true)) {
            table.modules[reinterpret_cast<std::uintptr_t>(handle)]->refs++;
            return handle;
        }
    }
    if (!platform::ReadResourceSection(file.fd, file.size, module->image) || !IndexImage(*module))
        return nullptr;
    return Register(std::move(module));
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags) {
    if (reserved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // In room on the stack: a data file by its path (a PPD's language
    // module, mostly not there) needs no other copy of it.
    platform::PosixPathBuffer posix;
    if (!PathArgument(path, posix)) return nullptr;

    const bool dataFile = IsDataFileLoad(flags);
    if (dataFile && std::string_view(posix.text, posix.length).find('/') != std::string_view::npos)
        return LoadDataFile(posix.c_str());
    const std::string name(posix.text, posix.length);
    auto module = std::make_shared<Module>();
    module->dataFile = dataFile;
    std::string found = Locate(name);
    if (found.empty() && module->dataFile) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!found.empty()) {
        module->path = RealPath(found);
        if (module->path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // A module already loaded in the same mode is shared.
        Table& table = Modules();
        {
            std::lock_guard lock(table.mutex);
            if (HMODULE handle = table.FindByPath(module->path, module->dataFile)) {
                table.modules[reinterpret_cast<std::uintptr_t>(handle)]->refs++;
                return handle;
            }
        }
        // The file is checked before the loader sees it, so a truncated or
        // foreign file never reaches dlopen.
        if (!LoadImage(*module)) return nullptr;
        if (module->dataFile) return Register(std::move(module));
    }

    // Code: found here, or left to the dynamic loader's own search.
    module->dl =
        ::dlopen(found.empty() ? name.c_str() : module->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->dl) {
        SetLastError(found.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    if (found.empty()) {
        link_map* map = nullptr;
        bool located = ::dlinfo(module->dl, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
                       !(module->path = RealPath(map->l_name)).empty();
        if (!located) SetLastError(ERROR_MOD_NOT_FOUND);
        if (!located || !LoadImage(*module)) {
            ::dlclose(module->dl);
            return nullptr;
        }
    }
    return Register(std::move(module));
}

namespace platform {

HMODULE LoadTrustedLibrary(LPCWSTR path) {
    Fd file = OpenTrustedFile(path);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto module = std::make_shared<Module>();
    module->path = RealPathOf(file.get(), std::string());
    if (module->path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    {
        Table& table = Modules();
        std::lock_guard lock(table.mutex);
        if (HMODULE handle = table.FindByPath(module->path, false)) {
            table.modules[reinterpret_cast<std::uintptr_t>(handle)]->refs++;
            return handle;
        }
    }
    if (!ReadResourceSection(file.get(), static_cast<std::uint64_t>(st.st_size), module->image) ||
        !IndexImage(*module)) {
        return nullptr;
    }
    // The loader opens the descriptor's own file through /proc, never the
    // name. It matches a name it already knows before it compares files, so
    // the name must not be one a module still loaded was opened under: the
    // descriptors of those stay open (Module::checked), and this one is new.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
    module->dl = ::dlopen(self, RTLD_NOW | RTLD_LOCAL);
    if (!module->dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    module->checked = std::move(file);
    return Register(std::move(module));
}

}  // namespace platform

HMODULE LoadLibraryW(LPCWSTR path) {
    return LoadLibraryExW(path, nullptr, 0);
}

// The platform's functions that callers look up at run time by name, as
// exports of the system module KERNEL32.
HMODULE SystemModule() {
    static HMODULE handle = [] {
        auto module = std::make_shared<Module>();
        module->system = true;
        module->path = "KERNEL32.DLL";
        Table& table = Modules();
        std::lock_guard lock(table.mutex);
        return table.Insert(std::move(module));
    }();
    return handle;
}

FARPROC SystemExport(const char* name) {
    static const std::pair<const char*, FARPROC> exports[] = {
        {"CreateActCtxW", reinterpret_cast<FARPROC>(&CreateActCtxW)},
        {"ReleaseActCtx", reinterpret_cast<FARPROC>(&ReleaseActCtx)},
    };
    for (const auto& [exported, address] : exports)
        if (std::strcmp(exported, name) == 0) return address;
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return ProgramModule();
    std::string wanted;
    if (!PathArgument(name, wanted)) return nullptr;
    if (EqualsNoCase(wanted, "KERNEL32") || EqualsNoCase(wanted, "KERNEL32.DLL"))
        return SystemModule();
    bool byPath = wanted.find('/') != std::string::npos;
    if (byPath) {
        std::string real = RealPath(wanted);
        if (!real.empty()) wanted = real;
    }
    if (wanted == ProgramPath() || (!byPath && EqualsNoCase(wanted, BaseName(ProgramPath()))))
        return ProgramModule();
    Table& table = Modules();
    std::lock_guard lock(table.mutex);
    for (auto& [value, module] : table.modules) {
        if (module->dataFile || module->program) continue;
        if (byPath ? module->path == wanted : EqualsNoCase(BaseName(module->path), wanted))
            return reinterpret_cast<HMODULE>(value);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* result) {
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *result = nullptr;
    const bool addRef = !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    HMODULE handle = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        link_map* map = nullptr;
        if (!name || !::dladdr1(name, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
            !map || !map->l_name) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // The loader names the program itself with an empty string.
        std::string path = map->l_name[0] ? RealPath(map->l_name) : ProgramPath();
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (path == ProgramPath()) {
            *result = ProgramModule();
            return TRUE;
        }
        Table& table = Modules();
        {
            std::lock_guard lock(table.mutex);
            handle = table.FindByPath(path, false);
            if (handle && addRef) table.modules[reinterpret_cast<std::uintptr_t>(handle)]->refs++;
        }
        if (!handle) {
            // Loaded by other means (linked in, or by the loader); the new
            // entry holds its own dlopen reference.
            auto module = std::make_shared<Module>();
            module->path = path;
            module->dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (!module->dl || !LoadImage(*module)) {
                if (module->dl) ::dlclose(module->dl);
                SetLastError(ERROR_MOD_NOT_FOUND);
                return FALSE;
            }
            handle = Register(std::move(module));
        }
    } else {
        handle = GetModuleHandleW(name);
        if (!handle) return FALSE;
        if (addRef) {
            Table& table = Modules();
            std::lock_guard lock(table.mutex);
            auto it = table.modules.find(reinterpret_cast<std::uintptr_t>(handle));
            if (it != table.modules.end() && !it->second->program) it->second->refs++;
        }
    }
    *result = handle;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR buffer, DWORD size) {
    auto module = Find(handle);
    if (!module) return 0;
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path = platform::Utf8ToUtf16(module->path);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
    auto module = Find(handle);
    if (!module) return nullptr;
    if (module->system) {
        FARPROC address =
            name && (reinterpret_cast<std::uintptr_t>(name) >> 16) ? SystemExport(name) : nullptr;
        if (!address) SetLastError(ERROR_PROC_NOT_FOUND);
        return address;
    }
    if (!module->dl) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name || (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0) {
        // Exports have no ordinals here.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = ::dlsym(module->dl, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Module> released;
    {
        Table& table = Modules();
        std::lock_guard lock(table.mutex);
        auto it = table.modules.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == table.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (it->second->program || it->second->system) return TRUE;
        if (--it->second->refs > 0) return TRUE;
        released = std::move(it->second);
        table.modules.erase(it);
    }
    // Outside the lock: unloading runs the module's destructors, which may
    // load or free modules themselves.
    if (released->dl) ::dlclose(released->dl);
    if (released->checked.get() >= 0) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", released->checked.get());
        if (void* kept = ::dlopen(self, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(kept);
            Table& table = Modules();
            std::lock_guard lock(table.mutex);
            table.keptNames.push_back(std::move(released->checked));
        }
    }
    return TRUE;
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return Find(module, type, name, language == 0, language);
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return Find(module, type, name, true, 0);
}

DWORD SizeofResource(HMODULE handle, HRSRC resource) {
    auto module = Find(handle);
    if (!module) return 0;
    const ResourceEntry* entry = EntryOf(*module, resource);
    return entry ? entry->size : 0;
}

HGLOBAL LoadResource(HMODULE handle, HRSRC resource) {
    auto module = Find(handle);
    if (!module) return nullptr;
    const ResourceEntry* entry = EntryOf(*module, resource);
    return entry ? const_cast<BYTE*>(entry->data) : nullptr;
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

namespace platform {

const char16_t* StringTableEntry(const void* block, DWORD blockSize, UINT index, WORD* length) {
    if (!block || index > 15) return nullptr;
    const auto* bytes = static_cast<const BYTE*>(block);
    std::size_t at = 0;
    for (UINT i = 0;; ++i) {
        WORD count;
        if (blockSize - at < sizeof count) return nullptr;
        std::memcpy(&count, bytes + at, sizeof count);
        at += sizeof count;
        if (blockSize - at < count * sizeof(char16_t)) return nullptr;
        if (i == index) {
            if (length) *length = count;
            // Resource data is DWORD-aligned, so every entry is 2-aligned.
            return reinterpret_cast<const char16_t*>(bytes + at);
        }
        at += count * sizeof(char16_t);
    }
}

}  // namespace platform

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (bufferMax > 0) buffer[0] = 0;
    WORD length = 0;
    const char16_t* text = nullptr;
    if (id <= 0xFFFF) {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
        if (found) {
            text = platform::StringTableEntry(LockResource(LoadResource(module, found)),
                                              SizeofResource(module, found), id % 16, &length);
        }
    }
    if (text == nullptr || length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (bufferMax == 0) {
        // The caller reads the text where it lies.
        std::memcpy(buffer, &text, sizeof text);
        return length;
    }
    const int copied = std::min<int>(length, bufferMax - 1);
    std::memcpy(buffer, text, static_cast<std::size_t>(copied) * sizeof(char16_t));
    buffer[copied] = 0;
    return copied;
}
