/*
 * Keeps a registry as one file per hive in the platform's "registry" folder and answers the Reg*
 * calls from it. Each call reads the hive file whole, parses it into a tree of Key records, runs
 * one operation on the tree and, when that operation changed something, serialises the tree and
 * replaces the file through a synced temporary file and a rename. Handles are numbers mapped to a
 * hive name and a path of key names, resolved afresh on every call, so no tree stays in memory
 * between calls. Writers take an open-file-description lock on a lock file for the whole
 * read-change-write; readers take none.
 */
#include "platform/kernel/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/sysio.h"

namespace platform {

// The same value HiveName maps to "SPOOLER", so this handle opens that hive's root like the other
// predefined roots.
const HKEY kSpoolerHive = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x8000F001u));

namespace {

// Limits of the platform: a key name component, a value name, nesting.
constexpr std::size_t kMaxKeyNameChars = 255;
// Value names are checked against this before any hive is read; key name components are checked
// against the limit above.
constexpr std::size_t kMaxValueNameChars = 16383;
// Bounds both the nesting a hive file may hold when parsed and the path a call may name below a
// handle.
constexpr std::size_t kMaxDepth = 512;

struct Value {
    std::u16string name;
    // A value is stored as its type and bytes without interpreting either; REG_NONE is only the
    // type before a set fills it in.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    // Values stay in the order they were first set, so enumeration gives them in that order.
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subkeys;  // ordered by folded name
};

char16_t Fold(char16_t c) {
    // Only ASCII a to z are folded: "abc" and "ABC" are the same name, other letters compare by
    // their code unit.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Returns -1, 0 or 1 on folded code units; a name that is a prefix of the other sorts first, so
// "AB" comes before "abc".
int CompareNames(const std::u16string& a, const std::u16string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A linear scan; callers look a name up here before adding it, which keeps names unique in a key.
Key* FindSubkey(Key& key, const std::u16string& name) {
    for (auto& sub : key.subkeys)
        if (CompareNames(sub->name, name) == 0) return sub.get();
    return nullptr;
}

// Inserts before the first subkey whose name sorts after the new one, keeping subkeys ordered; it
// does not check for an existing name itself.
Key* AddSubkey(Key& key, const std::u16string& name) {
    auto pos = std::find_if(key.subkeys.begin(), key.subkeys.end(),
                            [&](const auto& sub) { return CompareNames(sub->name, name) > 0; });
    auto added = std::make_unique<Key>();
    added->name = name;
    return key.subkeys.insert(pos, std::move(added))->get();
}

Value* FindValue(Key& key, const std::u16string& name) {
    for (auto& value : key.values)
        if (CompareNames(value.name, name) == 0) return &value;
    return nullptr;
}

// --- Hive file: little-endian, field by field ------------------------------
// "QZXH", u32 version 1, then the root key record:
//   u16 name length (chars), name (UTF-16LE), u32 value count, per value
//   { u16 name length, name, u32 type, u32 data size, data }, u32 subkey
//   count, the subkey records.

constexpr char kMagic[4] = {'Q', 'Z', 'X', 'H'};
constexpr DWORD kVersion = 1;

class Writer {
  public:
    // Little-endian, low byte first, whatever the host order.
    void U16(std::uint16_t v) {
        out_.push_back(static_cast<char>(v & 0xFF));
        out_.push_back(static_cast<char>(v >> 8));
    }
    void U32(DWORD v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    // The length is written in UTF-16 code units, not bytes, before the units themselves.
    void Name(const std::u16string& s) {
        U16(static_cast<std::uint16_t>(s.size()));
        for (char16_t c : s) U16(c);
    }
    void Bytes(const std::vector<BYTE>& b) { out_.append(b.begin(), b.end()); }
    void Raw(const char* p, std::size_t n) { out_.append(p, n); }
    std::string& Out() { return out_; }

  private:
    std::string out_;
};

// Writes the record depth first: a key's values, then each subkey's whole record, in their stored
// order.
void WriteKey(Writer& w, const Key& key) {
    w.Name(key.name);
    w.U32(static_cast<DWORD>(key.values.size()));
    for (const Value& v : key.values) {
        w.Name(v.name);
        w.U32(v.type);
        w.U32(static_cast<DWORD>(v.data.size()));
        w.Bytes(v.data);
    }
    w.U32(static_cast<DWORD>(key.subkeys.size()));
    for (const auto& sub : key.subkeys) WriteKey(w, *sub);
}

class Reader {
  public:
    // Keeps a reference to the input, which must outlive the reader; pos_ never passes in_.size(),
    // so the remaining-byte subtractions below never wrap.
    explicit Reader(const std::string& in) : in_(in) {}
    bool U16(std::uint16_t& v) {
        if (in_.size() - pos_ < 2) return false;
        v = static_cast<std::uint16_t>(Byte(0) | (Byte(1) << 8));
        pos_ += 2;
        return true;
    }
    bool U32(DWORD& v) {
        if (in_.size() - pos_ < 4) return false;
        v = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (static_cast<DWORD>(Byte(3)) << 24);
        pos_ += 4;
        return true;
    }
    bool Name(std::u16string& s) {
        std::uint16_t n = 0;
        // The length is checked against what remains before resizing, so a forged length cannot
        // make a large allocation; the reads in the loop then cannot fail.
        if (!U16(n) || (in_.size() - pos_) / 2 < n) return false;
        s.resize(n);
        for (auto& c : s) {
            std::uint16_t v = 0;
            U16(v);
            c = v;
        }
        return true;
    }
    bool Bytes(std::vector<BYTE>& b, DWORD n) {
        if (in_.size() - pos_ < n) return false;
        b.assign(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                 in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool Magic() {
        if (in_.size() < 4 || std::memcmp(in_.data(), kMagic, 4) != 0) return false;
        pos_ = 4;
        return true;
    }
    bool AtEnd() const { return pos_ == in_.size(); }
    // A count of records, each at least minBytes long, that the rest can hold.
    bool Count(DWORD& n, std::size_t minBytes) {
        // Keeps a forged count from resizing a vector beyond what the file can hold: value and key
        // records each need at least 10 bytes (2 for the name length and two 4-byte fields), so
        // with 25 bytes left a count of 3 is refused.
        return U32(n) && (in_.size() - pos_) / minBytes >= n;
    }

  private:
    DWORD Byte(std::size_t i) const { return static_cast<unsigned char>(in_[pos_ + i]); }
    const std::string& in_;
    std::size_t pos_ = 0;
};

// What a key name may be: what SplitPath lets through as one component. Names
// travel as terminated text, so one with a NUL inside could be listed but
// never opened again.
bool ValidKeyName(const std::u16string& name) {
    // The NUL is placed through a two-character view; a plain string literal would stop the search
    // set at it.
    return !name.empty() && name.size() <= kMaxKeyNameChars &&
           name.find_first_of(std::u16string_view(u"\\\0", 2)) == std::u16string::npos;
}

bool ReadKey(Reader& r, Key& key, std::size_t depth) {
    // The depth limit bounds the recursion on nested records, whatever the file claims.
    if (depth > kMaxDepth || !r.Name(key.name)) return false;
    DWORD count = 0;
    if (!r.Count(count, 10)) return false;
    key.values.resize(count);
    for (Value& v : key.values) {
        DWORD size = 0;
        if (!r.Name(v.name) || !r.U32(v.type) || !r.U32(size) || !r.Bytes(v.data, size) ||
            v.name.find(u'\0') != std::u16string::npos)
            return false;
    }
    if (!r.Count(count, 10)) return false;
    key.subkeys.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto sub = std::make_unique<Key>();
        // Each subkey's name is checked as a key name; the root's name, read at depth 0, is not
        // passed through this check.
        if (!ReadKey(r, *sub, depth + 1) || !ValidKeyName(sub->name)) return false;
        key.subkeys.push_back(std::move(sub));
    }
    return true;
}

// The layout described above: magic, version, then the root key record.
std::string Serialise(const Key& root) {
    Writer w;
    w.Raw(kMagic, 4);
    w.U32(kVersion);
    WriteKey(w, root);
    return std::move(w.Out());
}

bool Parse(const std::string& bytes, Key& root) {
    Reader r(bytes);
    DWORD version = 0;
    // Trailing bytes after the root record are refused like a short file.
    return r.Magic() && r.U32(version) && version == kVersion && ReadKey(r, root, 0) && r.AtEnd();
}

// --- Files ------------------------------------------------------------------

// ERROR_SUCCESS with the bytes, ERROR_FILE_NOT_FOUND when there is no file,
// ERROR_BADDB when what is there is no regular file (a FIFO, a device, a
// folder): no hive, and opened without waiting for a FIFO's other end.
DWORD ReadFileBytes(const std::string& path, std::string& out) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    Fd fd(sysio::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
    // Checked after the open so that the descriptor's file is what is tested.
    if (!S_ISREG(st.st_mode)) return ERROR_BADDB;
    out.clear();
    // The size the file has now, and one byte more: a file read whole in one
    // call needs no second call to find its end.
    if (st.st_size > 0 && st.st_size < (1 << 24)) {
        // Only for files above zero and below 16 MiB (1 << 24 bytes); others go straight to the
        // chunked loop.
        out.resize(static_cast<std::size_t>(st.st_size) + 1);
        ssize_t n = 0;
        while ((n = sysio::Read(fd.get(), out.data(), out.size())) < 0 && errno == EINTR) {
        }
        if (n < 0) return ERROR_ACCESS_DENIED;
        out.resize(static_cast<std::size_t>(n));
        // Short of the size: the rest is read below, up to the end.
        if (n == st.st_size) return ERROR_SUCCESS;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = sysio::Read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERROR_ACCESS_DENIED;
        if (n == 0) return ERROR_SUCCESS;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = sysio::Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The new bytes go to path + ".tmp", are synced, then renamed over path, so a reader sees either
// the old file or the new one whole; the folder is synced so the rename itself lasts, and a
// failure there is ignored.
DWORD ReplaceAtomically(const std::string& dir, const std::string& path, const std::string& bytes) {
    std::string temp = path + ".tmp";
    {
        Fd fd(sysio::Open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return ERROR_ACCESS_DENIED;
        // Any write or sync failure is reported as ERROR_HANDLE_DISK_FULL and the temporary file
        // removed.
        if (!WriteAll(fd.get(), bytes) || sysio::Sync(fd.get()) != 0) {
            sysio::Unlink(temp.c_str());
            return ERROR_HANDLE_DISK_FULL;
        }
    }
    if (sysio::Rename(temp.c_str(), path.c_str()) != 0) {
        sysio::Unlink(temp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    Fd folder(sysio::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) sysio::Sync(folder.get());
    return ERROR_SUCCESS;
}

// Maps a predefined root handle to the base name of its hive files; other values are handles from
// NewHandle or unknown.
const char* HiveName(std::uintptr_t root) {
    switch (root) {
        case 0x80000001u:
            return "HKCU";
        case 0x80000002u:
            return "HKLM";
        case 0x8000F001u:
            return "SPOOLER";
        default:
            return nullptr;
    }
}

// Runs op on the hive's current tree. A change (op sets changed) is made under
// the hive's write lock and written back before the lock is let go.
using Operation = std::function<LONG(Key& root, bool& changed)>;

// Readers take no lock: the rename in ReplaceAtomically keeps each read of the hive file whole.
LONG WithHive(const char* hive, bool write, const Operation& op) {
    std::string dir = PlatformDir("registry");
    if (dir.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    std::string path = dir + "/" + hive + ".hive";
    // The lock is held from here until this function returns.
    Fd lock(write ? sysio::Open((dir + "/" + hive + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                                0600)
                  : -1);
    // The lock is released when the descriptor closes as this function returns, after the
    // write-back.
    if (write) {
        if (lock.get() < 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int rc = 0;
        // F_OFD_SETLKW blocks until the lock is granted, serialising writers across threads and
        // processes; EINTR retries.
        while ((rc = sysio::Lock(lock.get(), F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
        }
        if (rc != 0) return static_cast<LONG>(ERROR_LOCK_VIOLATION);
    }
    Key root;
    std::string bytes;
    DWORD read = ReadFileBytes(path, bytes);
    // A missing hive file is an empty root; any other read failure, or a file that does not parse,
    // fails the call without running op.
    if (read == ERROR_SUCCESS) {
        if (!Parse(bytes, root)) return static_cast<LONG>(ERROR_BADDB);
    } else if (read != ERROR_FILE_NOT_FOUND) {
        return static_cast<LONG>(read);
    }
    bool changed = false;
    LONG result = op(root, changed);
    // A change made by an operation that failed, or reported on a read-only call, is never
    // written.
    if (result == ERROR_SUCCESS && write && changed) {
        // A change that leaves the hive as it is on disk (a value set to what
        // it holds) is not written again: the file there is already whole and
        // synced, and a sheet that saves on every Apply would otherwise wait
        // on the disk each time.
        std::string serialised = Serialise(root);
        if (read == ERROR_SUCCESS && serialised == bytes) return result;
        DWORD stored = ReplaceAtomically(dir, path, serialised);
        if (stored != ERROR_SUCCESS) return static_cast<LONG>(stored);
    }
    return result;
}

// --- Handles ------------------------------------------------------------------

struct OpenKey {
    const char* hive;
    // The key's name components from the hive root, as stored; the handle names a path, not a tree
    // node, so a key deleted elsewhere shows as ERROR_KEY_DELETED.
    std::vector<std::u16string> path;
};

std::mutex g_handlesMutex;
// Never destroyed: holders torn down at exit may still close their keys.
std::map<std::uintptr_t, OpenKey>& Handles() {
    // Allocated once and never deleted.
    static auto* handles = new std::map<std::uintptr_t, OpenKey>();
    return *handles;
}
// Handle values start at 0x100 and step by 4, so each is a multiple of 4 and never equals one of
// the predefined roots, all of which are not.
std::uintptr_t g_nextHandle = 0x100;

// Copies the entry under the mutex so no lock is held during the file work that follows.
bool Resolve(HKEY key, OpenKey& out) {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    if (const char* hive = HiveName(value)) {
        out = OpenKey{hive, {}};
        return true;
    }
    std::lock_guard<std::mutex> guard(g_handlesMutex);
    auto it = Handles().find(value);
    if (it == Handles().end()) return false;
    out = it->second;
    return true;
}

HKEY NewHandle(OpenKey key) {
    std::lock_guard<std::mutex> guard(g_handlesMutex);
    std::uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    Handles().emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// Splits "a\\b\\c"; null or empty is no component. Empty or overlong
// components are refused.
bool SplitPath(LPCWSTR subKey, std::vector<std::u16string>& parts) {
    // "a\\b" gives "a" and "b"; "a\\\\b", a leading or trailing backslash, or a component over 255
    // characters gives an empty or overlong part and is refused.
    if (!subKey) return true;
    std::u16string text(subKey);
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(u'\\', start);
        std::u16string part = text.substr(start, end == std::u16string::npos ? end : end - start);
        if (part.empty() || part.size() > kMaxKeyNameChars) return false;
        parts.push_back(std::move(part));
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

Key* Walk(Key& root, const std::vector<std::u16string>& path) {
    Key* key = &root;
    for (const auto& part : path) {
        key = FindSubkey(*key, part);
        if (!key) return nullptr;
    }
    return key;
}

std::u16string ValueName(LPCWSTR name) {
    return name ? std::u16string(name) : std::u16string();
}

// Runs op on the key the handle names; ERROR_KEY_DELETED when it is gone.
LONG WithKey(HKEY handle, bool write, const std::function<LONG(Key&, bool&)>& op) {
    OpenKey open;
    if (!Resolve(handle, open)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    return WithHive(open.hive, write, [&](Key& root, bool& changed) {
        Key* key = Walk(root, open.path);
        return key ? op(*key, changed) : static_cast<LONG>(ERROR_KEY_DELETED);
    });
}

// Runs op on the key at subKey below the handle's key (created on the way
// when create is set), with its parent (null for the handle's own key) and the
// path of stored names from the hive's root.
using PathOperation =
    std::function<LONG(Key* parent, Key& key, const std::vector<std::u16string>& path, bool&)>;

LONG WithPath(HKEY handle, LPCWSTR subKey, bool write, bool create, const PathOperation& op) {
    OpenKey open;
    if (!Resolve(handle, open)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    std::vector<std::u16string> parts;
    // A path deeper than kMaxDepth in all is refused before the hive is read.
    if (!SplitPath(subKey, parts) || open.path.size() + parts.size() > kMaxDepth)
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // Creating needs the write lock, since a key made on the way is a change.
    return WithHive(open.hive, write || create, [&](Key& root, bool& changed) {
        Key* at = Walk(root, open.path);
        if (!at) return static_cast<LONG>(ERROR_KEY_DELETED);
        Key* parent = nullptr;
        std::vector<std::u16string> path = open.path;
        for (const auto& part : parts) {
            Key* next = FindSubkey(*at, part);
            if (!next && !create) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
            if (!next) {
                next = AddSubkey(*at, part);
                changed = true;
            }
            // The stored name is recorded, not the caller's spelling, so "software" opened on
            // "Software" records "Software".
            path.push_back(next->name);
            // parent stays null when no component is given, naming the handle's own key.
            parent = at;
            at = next;
        }
        return op(parent, *at, path, changed);
    });
}

// Opens or creates the key and issues a new handle recording the hive of `key` and the stored
// path; *result stays null on any failure.
LONG OpenOrCreate(HKEY key, LPCWSTR subKey, HKEY* result, bool create) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    OpenKey target{nullptr, {}};
    // WithPath is called with write false: a plain open never writes the hive, and a create writes
    // only when it added a key.
    LONG rc = WithPath(key, subKey, false, create,
                       [&](Key*, Key&, const std::vector<std::u16string>& path, bool&) {
                           target.path = path;
                           return static_cast<LONG>(ERROR_SUCCESS);
                       });
    if (rc != ERROR_SUCCESS) return rc;
    OpenKey open;
    Resolve(key, open);
    target.hive = open.hive;
    *result = NewHandle(std::move(target));
    return rc;
}

// child must be one of parent's subkeys; erasing it frees its whole subtree.
void RemoveSubkey(Key& parent, const Key* child) {
    auto& subs = parent.subkeys;
    subs.erase(
        std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == child; }));
}

}  // namespace
}  // namespace platform

using namespace platform;

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
    return OpenOrCreate(key, subKey, result, false);
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
    return OpenOrCreate(key, subKey, result, true);
}

LONG RegCloseKey(HKEY key) {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    // The predefined roots are not in the map, so closing one always succeeds and changes nothing.
    if (HiveName(value)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(g_handlesMutex);
    return Handles().erase(value) ? static_cast<LONG>(ERROR_SUCCESS)
                                  : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes) {
    // With dataBytes alone the size is reported; with data too, a 12-byte value and *dataBytes of
    // 8 copies nothing, sets *dataBytes to 12 and gives ERROR_MORE_DATA.
    if (reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    return WithKey(key, false, [&](Key& k, bool&) {
        // A null value name is the empty name, the key's default value.
        Value* v = FindValue(k, ValueName(valueName));
        if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        if (type) *type = v->type;
        if (!dataBytes) return static_cast<LONG>(ERROR_SUCCESS);
        auto size = static_cast<DWORD>(v->data.size());
        bool fits = *dataBytes >= size;
        if (data && fits) std::copy(v->data.begin(), v->data.end(), data);
        *dataBytes = size;
        return static_cast<LONG>(data && !fits ? ERROR_MORE_DATA : ERROR_SUCCESS);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataBytes) {
    if (reserved != 0 || (!data && dataBytes != 0)) return ERROR_INVALID_PARAMETER;
    std::u16string name = ValueName(valueName);
    if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    return WithKey(key, true, [&](Key& k, bool& changed) {
        Value* v = FindValue(k, name);
        if (!v) {
            // A new value goes to the end, so it is enumerated after the existing ones.
            k.values.push_back(Value{name, REG_NONE, {}});
            v = &k.values.back();
        }
        v->type = type;
        v->data.assign(data, data + dataBytes);
        // Always marked changed; WithHive still skips the write when the serialised hive equals
        // the file.
        changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR className, DWORD* classChars, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* maxClassChars, DWORD* values,
                      DWORD* maxValueNameChars, DWORD* maxValueBytes, DWORD* securityBytes,
                      FILETIME* lastWrite) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    return WithKey(key, false, [&](Key& k, bool&) {
        // There is no class, security data or write time: class lengths and security size read 0
        // and the time reads zero.
        if (className && classChars && *classChars) className[0] = 0;
        if (classChars) *classChars = 0;
        if (maxClassChars) *maxClassChars = 0;
        if (securityBytes) *securityBytes = 0;
        if (lastWrite) *lastWrite = FILETIME{0, 0};
        if (subKeys) *subKeys = static_cast<DWORD>(k.subkeys.size());
        if (values) *values = static_cast<DWORD>(k.values.size());
        // Lengths are in characters without a terminator; sizes in bytes.
        DWORD longest = 0, longestName = 0, largest = 0;
        for (const auto& sub : k.subkeys)
            longest = std::max(longest, static_cast<DWORD>(sub->name.size()));
        for (const auto& v : k.values) {
            longestName = std::max(longestName, static_cast<DWORD>(v.name.size()));
            largest = std::max(largest, static_cast<DWORD>(v.data.size()));
        }
        if (maxSubKeyChars) *maxSubKeyChars = longest;
        if (maxValueNameChars) *maxValueNameChars = longestName;
        if (maxValueBytes) *maxValueBytes = largest;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars) {
    if (!name) return ERROR_INVALID_PARAMETER;
    return WithKey(key, false, [&](Key& k, bool&) {
        // Indices follow the subkeys' folded-name order.
        if (index >= k.subkeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const std::u16string& found = k.subkeys[index]->name;
        // Room for the terminator is needed: a 5-character name needs nameChars of 6 or more; the
        // length needed is not reported back.
        if (nameChars <= found.size()) return static_cast<LONG>(ERROR_MORE_DATA);
        std::copy(found.begin(), found.end(), name);
        name[found.size()] = 0;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataBytes) {
    if (!name || !nameChars || reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    return WithKey(key, false, [&](Key& k, bool&) {
        if (index >= k.values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const Value& v = k.values[index];
        // *nameChars is updated only on success, to the length without the terminator.
        if (*nameChars <= v.name.size()) return static_cast<LONG>(ERROR_MORE_DATA);
        std::copy(v.name.begin(), v.name.end(), name);
        name[v.name.size()] = 0;
        *nameChars = static_cast<DWORD>(v.name.size());
        if (type) *type = v.type;
        if (!dataBytes) return static_cast<LONG>(ERROR_SUCCESS);
        auto size = static_cast<DWORD>(v.data.size());
        bool fits = *dataBytes >= size;
        if (data && fits) std::copy(v.data.begin(), v.data.end(), data);
        *dataBytes = size;
        return static_cast<LONG>(data && !fits ? ERROR_MORE_DATA : ERROR_SUCCESS);
    });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    // A non-empty subKey guarantees at least one component, so WithPath always supplies a parent
    // here.
    if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
    return WithPath(
        key, subKey, true, false,
        [&](Key* parent, Key& target, const std::vector<std::u16string>&, bool& changed) {
            // Only a key without subkeys is deleted; one with subkeys gives ERROR_ACCESS_DENIED
            // and nothing changes.
            if (!target.subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
            RemoveSubkey(*parent, &target);
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    return WithPath(
        key, subKey, true, false,
        [&](Key* parent, Key& target, const std::vector<std::u16string>&, bool& changed) {
            // With a null or empty subKey there is no parent: the handle's own key is emptied
            // instead of removed.
            if (parent) {
                RemoveSubkey(*parent, &target);
            } else {  // the key itself stays, emptied
                target.values.clear();
                target.subkeys.clear();
            }
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    std::u16string name = ValueName(valueName);
    return WithKey(key, true, [&](Key& k, bool& changed) {
        Value* v = FindValue(k, name);
        if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // The value's index is found from its address in the vector.
        k.values.erase(k.values.begin() + (v - k.values.data()));
        changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

namespace platform {

LONG ReadRegistryValues(HKEY key, LPCWSTR subKey, std::vector<RegistryValue>& values) {
    // Cleared first, so a failed call leaves values empty; a missing key gives
    // ERROR_FILE_NOT_FOUND and is not created.
    values.clear();
    return WithPath(key, subKey, false, false,
                    [&](Key*, Key& k, const std::vector<std::u16string>&, bool&) {
                        for (const Value& v : k.values) values.push_back({v.name, v.type, v.data});
                        return static_cast<LONG>(ERROR_SUCCESS);
                    });
}

namespace {

LONG SetValues(HKEY key, LPCWSTR subKey, const std::vector<RegistryValue>& values, bool mustBeNew,
               bool replace) {
    // A subKey is required, so these calls never write to the handle's own key.
    if (!subKey || !*subKey) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    for (const RegistryValue& v : values)
        if (v.name.size() > kMaxValueNameChars) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return WithPath(key, subKey, true, true,
                    [&](Key*, Key& k, const std::vector<std::u16string>&, bool& changed) {
                        // A key made by this call has no values and was
                        // marked changed on the way.
                        if (mustBeNew && !changed) return static_cast<LONG>(ERROR_ALREADY_EXISTS);
                        // The values kept stay where they stand.
                        if (replace) {
                            // With old values A, B, C and new ones C, D, the erase keeps C, the
                            // loop below updates it and appends D, giving C, D.
                            std::erase_if(k.values, [&](const Value& old) {
                                return std::none_of(values.begin(), values.end(),
                                                    [&](const RegistryValue& v) {
                                                        return CompareNames(v.name, old.name) == 0;
                                                    });
                            });
                        }
                        for (const RegistryValue& v : values) {
                            // A name given twice ends with the later entry's type and data, since
                            // the first is found again.
                            Value* found = FindValue(k, v.name);
                            if (!found) {
                                k.values.push_back(Value{v.name, REG_NONE, {}});
                                found = &k.values.back();
                            }
                            found->type = v.type;
                            found->data = v.data;
                        }
                        changed = true;
                        return static_cast<LONG>(ERROR_SUCCESS);
                    });
}

}  // namespace

// With mustBeNew, an existing key gives ERROR_ALREADY_EXISTS and nothing is written; otherwise
// values are added or updated and others kept.
LONG WriteRegistryValues(HKEY key, LPCWSTR subKey, const std::vector<RegistryValue>& values,
                         bool mustBeNew) {
    return SetValues(key, subKey, values, mustBeNew, false);
}

// Values not named in the list are removed; named ones are set or added, so the key ends holding
// exactly the list.
LONG ReplaceRegistryValues(HKEY key, LPCWSTR subKey, const std::vector<RegistryValue>& values) {
    return SetValues(key, subKey, values, false, true);
}

}  // namespace platform
