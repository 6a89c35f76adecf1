// A UI process standing in for the UI plug-in on the two-way link: it makes
// one two-way client per thread for a PPD, applies the asked topics to the
// PPD's settings and prints them.
//
// usage: qzx-bidi-client <ppd> <server address> <topics> [threads] [seconds|hold]
//   Prints "connected 1|0", then "key=value" for every applied setting, in
//   key order, from the first thread's first answer. With seconds, every
//   thread keeps asking until the time is up and checks each answer against
//   the first; the last line is "answers <n> wrong <n>". With "hold", the
//   clients stay (attached and connected) after their answer until standard
//   input ends, so a test decides how long this UI process lives.
// Exit code: 0 when every answer had the topics' settings, 1 otherwise.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/bidiclient.h"
#include "model/cfgmanager.h"
#include "model/strutil.h"
#include "settings/cfgfactory.h"

namespace {

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != u'\0'; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// The applied settings as "key=value" lines, or empty when nothing came.
std::string Ask(integration::CBiDiClient& client, const std::u16string& ppd, int32_t topics) {
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
    if (cfg == nullptr) return {};
    model::KVCache applied;
    std::string out;
    if (client.ApplyTopics(cfg, cfg->GetOptionForest(), &applied, topics)) {
        std::map<std::string, std::string> lines;
        for (auto it = applied.MapBegin(); it != applied.MapEnd(); ++it) {
            const model::CKeySetting* setting = applied.GetAt(it);
            lines[Narrow(cfg->GetSoup()->GetString(setting->GetKey()))] =
                Narrow(cfg->GetSoup()->GetString(setting->GetOption()));
        }
        for (const auto& [key, value] : lines) out += key + "=" + value + "\n";
    }
    model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <ppd> <server address> <topics> [threads] [seconds]\n",
                     argv[0]);
        return 2;
    }
    settings::InstallSettingClasses();
    const std::string narrowPpd = argv[1];
    const std::u16string ppd(narrowPpd.begin(), narrowPpd.end());
    const std::string narrowAddress = argv[2];
    const std::u16string address(narrowAddress.begin(), narrowAddress.end());
    const auto topics = static_cast<int32_t>(std::strtol(argv[3], nullptr, 0));
    const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const bool hold = argc > 5 && std::string(argv[5]) == "hold";
    const int seconds = argc > 5 && !hold ? std::atoi(argv[5]) : 0;
    const auto server = model::NewPathWithExtension(ppd.c_str(), u".SRV");

    std::mutex mutex;
    std::string first;
    bool haveFirst = false;
    std::atomic<long> answers{0};
    std::atomic<long> wrong{0};
    std::condition_variable settledChanged;
    int settled = 0;
    bool released = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto work = [&](int index) {
        integration::CBiDiClient client(server.get(), ppd.c_str(), address.c_str(), nullptr);
        client.RequestTopics(topics);
        if (index == 0) std::printf("connected %d\n", client.IsConnected());
        do {
            const std::string got = Ask(client, ppd, topics);
            ++answers;
            std::lock_guard lock(mutex);
            if (!haveFirst) {
                first = got;
                haveFirst = true;
            }
            if (got.empty() || got != first) ++wrong;
        } while (std::chrono::steady_clock::now() < end);
        std::unique_lock lock(mutex);
        ++settled;
        settledChanged.notify_all();
        // Held clients stay until the holder lets them go.
        settledChanged.wait(lock, [&] { return !hold || released; });
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(work, i);
    if (hold) {
        {
            std::unique_lock lock(mutex);
            settledChanged.wait(lock, [&] { return settled == threads; });
            std::fputs(first.c_str(), stdout);
            std::fflush(stdout);
        }
        for (int c; (c = std::getchar()) != EOF;) {
        }
        std::lock_guard lock(mutex);
        released = true;
        settledChanged.notify_all();
    }
    for (auto& t : pool) t.join();
    if (!hold) std::fputs(first.c_str(), stdout);
    if (seconds > 0) std::printf("answers %ld wrong %ld\n", answers.load(), wrong.load());
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}
