// A ".UAT" user-authentication module of our own for the sample model and the
// tests. Its token is "QZXUAT1:" and the hexadecimal of the fields type,
// flag, domain, user, password and key directory, joined by 0x1F, each byte
// XORed with 0x5A; the key directory is "DIR:" and the hexadecimal of the
// option block. It keeps a log of the calls (names, never credentials) and a
// count of the buffers it handed out and got back, for the tests.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "settings/moduleabi.h"

namespace {

std::mutex g_mutex;
std::string g_directory;
std::string g_log;
int g_outstanding = 0;

std::string Hex(const char* bytes, std::size_t length, unsigned char mask) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]) ^ mask;
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

char* HandOut(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    ++g_outstanding;
    return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int AUTH_packAndEncrypt(const char* user,
                                                               const char* password,
                                                               const char* domain, int type,
                                                               int flag, char** result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log += "pack;";
    if (result == nullptr || user == nullptr || password == nullptr || domain == nullptr ||
        g_directory.empty()) {
        return -1;
    }
    std::string fields = std::to_string(type) + '\x1F' + std::to_string(flag) + '\x1F' + domain +
                         '\x1F' + user + '\x1F' + password + '\x1F' + g_directory;
    const std::string token = "QZXUAT1:" + Hex(fields.data(), fields.size(), 0x5A);
    std::fill(fields.begin(), fields.end(), '\0');
    *result = HandOut(token);
    return *result != nullptr ? static_cast<int>(token.size()) : -1;
}

__attribute__((visibility("default"))) int AUTH_Option_PackAndEncrypt(const char* block, int length,
                                                                      char** result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log += "option;";
    if (block == nullptr || length <= 0 || result == nullptr) return -1;
    *result = HandOut("DIR:" + Hex(block, static_cast<std::size_t>(length), 0));
    return *result != nullptr ? 0 : -1;
}

__attribute__((visibility("default"))) int AUTH_freeBuffer(char** result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log += "free;";
    if (result == nullptr || *result == nullptr) return -1;
    std::free(*result);
    *result = nullptr;
    --g_outstanding;
    return 0;
}

#ifndef QZX_UAT_WITHOUT_SETOPTION
__attribute__((visibility("default"))) int AUTH_setOption(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log += "set;";
    if (name == nullptr || value == nullptr ||
        std::strcmp(name, "com.qzx.print.userauth.key.directory") != 0) {
        return -1;
    }
    g_directory = value;
    return 0;
}
#endif

// For the tests: the buffers not yet given back, and the call log (cleared
// by each read).
__attribute__((visibility("default"))) int UATTEST_Outstanding() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_outstanding;
}

__attribute__((visibility("default"))) int UATTEST_TakeLog(char* out, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int needed = static_cast<int>(g_log.size() + 1);
    if (out == nullptr || size < needed) return needed;
    std::memcpy(out, g_log.c_str(), g_log.size() + 1);
    g_log.clear();
    return needed;
}
}
