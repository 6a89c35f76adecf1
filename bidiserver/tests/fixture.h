// A printer model's folder for the two-way tests: the sample PPD (with the
// keys the server's topics carry), its language module, the access library
// stand-in and its scenario, and the library's call log.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/root.h"

namespace bidiserver::testing_support {

namespace fs = std::filesystem;

// Keys of the server's topics that the sample PPD leaves out.
inline constexpr const char* kTopicKeys = R"(
*OpenUI *LDAP_port/LDAP Port: PickOne
*DefaultLDAP_port: 389
*LDAP_port 389/389: ""
*LDAP_port 636/636: ""
*CloseUI: *LDAP_port
*OpenUI *LDAP_enable/LDAP: Boolean
*DefaultLDAP_enable: False
*LDAP_enable True/On: ""
*LDAP_enable False/Off: ""
*CloseUI: *LDAP_enable
*OpenUI *BIDI_EmailReady/E-Mail Ready: PickOne
*DefaultBIDI_EmailReady: No
*BIDI_EmailReady Yes/Yes: ""
*BIDI_EmailReady No/No: ""
*CloseUI: *BIDI_EmailReady
)";

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class ModelFolder {
  public:
    // The model's files under the base name: two models of one base name
    // would share one shared block and so one server.
    explicit ModelFolder(const std::string& scenario, const std::string& base = "QZXZARNA")
        : base_(base) {
        static std::atomic<int> counter{0};
        dir_ = fs::path(platform::PlatformRoot()) / ("model-" + std::to_string(++counter));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(fs::path(QZX_SAMPLE_DIR) / "QZXFONTS.INC", dir_ / "QZXFONTS.INC");
        for (const char* extension : {".LAN", ".QSI"}) {
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / ("QZXZARNA" + std::string(extension)),
                          dir_ / (base + extension));
        }
        std::ifstream ppd(fs::path(QZX_SAMPLE_DIR) / "QZXZARNA.PPD", std::ios::binary);
        std::ofstream(dir_ / (base + ".PPD"), std::ios::binary) << ppd.rdbuf() << kTopicKeys;
        std::ofstream(dir_ / (base + ".scenario"))
            << "log = " << (dir_ / "calls.log").string() << "\n"
            << scenario;
    }
    ~ModelFolder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

    std::u16string Folder() const { return Wide(dir_.string()); }
    std::u16string Ppd() const { return Wide(Path(base_ + ".PPD")); }
    std::u16string Qsi() const { return Wide(Path(base_ + ".QSI")); }
    // A file of the model under its base name and the extension.
    std::string File(const std::string& extension) const { return Path(base_ + extension); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string Log() const {
        std::ifstream in(dir_ / "calls.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every VIOLATION line of the call log.
    std::string Violations() const {
        std::string found;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("VIOLATION") != std::string::npos) found += line + "\n";
        }
        return found;
    }
    // The library calls in order (the word behind the process id).
    std::vector<std::string> CallSequence() const {
        std::vector<std::string> calls;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string pid, call;
            words >> pid >> call;
            if (call != "VIOLATION:") calls.push_back(call);
        }
        return calls;
    }
    int Calls(const std::string& call) const {
        int count = 0;
        for (const auto& each : CallSequence()) count += each == call ? 1 : 0;
        return count;
    }

  private:
    std::string base_;
    fs::path dir_;
};

using TopicMap = std::map<std::u16string, std::u16string>;

// The records of a topic text, read no further than its end.
inline TopicMap ParseTopicText(const std::u16string& text) {
    TopicMap records;
    std::size_t at = 0;
    while (at < text.size() && text[at] != u'\0') {
        const std::size_t keyEnd = text.find(u'\0', at);
        if (keyEnd == std::u16string::npos) break;
        const std::size_t valueEnd = text.find(u'\0', keyEnd + 1);
        if (valueEnd == std::u16string::npos) break;
        records[text.substr(at, keyEnd - at)] = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 2;
    }
    return records;
}

}  // namespace bidiserver::testing_support
