// Per-job cost of the password schemes and of the stored-text cipher: a job
// enciphers its secure-print values with the model's ".OEM" module (scheme 1
// or 2, locking the module's manager each time), and every settings save
// enciphers and every load deciphers the stored user names and passwords
// (a Crypto object each, with the machine's passphrase read anew).
//
// usage: bench_ciphers [benchmark flags]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/manual.h"
#include "model/keytable.h"
#include "model/soup.h"
#include "settings/crypto.h"
#include "settings/oemmodule.h"
#include "settings/password.h"

namespace {

const std::u16string kOem = [] {
    const std::string path = QZX_SAMPLE_DIR "/QZXZARNA.OEM";
    return std::u16string(path.begin(), path.end());
}();

void Scheme(benchmark::State& state, int scheme) {
    for (auto _ : state) {
        const settings::OEMInterfaceLock oem(settings::GetOEMManager(kOem.c_str()));
        if (!oem) {
            state.SkipWithError("the sample model's .OEM module did not load");
            return;
        }
        auto run = [&](char16_t* out, std::size_t size) {
            return scheme == 2 ? oem->EncryptAlgo2(u"4711-pin", out, size)
                               : oem->EncryptAlgo1(u"4711-pin", out, size);
        };
        char16_t out[128];
        const std::size_t size = run(nullptr, 0);
        benchmark::DoNotOptimize(run(out, size));
    }
}

void BM_SecurePrintScheme1(benchmark::State& state) {
    Scheme(state, 1);
}
void BM_SecurePrintScheme2(benchmark::State& state) {
    Scheme(state, 2);
}

void BM_CryptoEncrypt(benchmark::State& state) {
    for (auto _ : state) {
        const settings::Crypto crypto(settings::kDefaultPassphrase, CALG_RC4, 40);
        benchmark::DoNotOptimize(crypto.Encrypt(u"Hunter2-Secret"));
    }
}

void BM_CryptoDecrypt(benchmark::State& state) {
    const settings::Crypto once(settings::kDefaultPassphrase, CALG_RC4, 40);
    const std::unique_ptr<char16_t[]> cipher = once.Encrypt(u"Hunter2-Secret");
    for (auto _ : state) {
        const settings::Crypto crypto(settings::kDefaultPassphrase, CALG_RC4, 40);
        benchmark::DoNotOptimize(crypto.Decrypt(cipher.get()));
    }
}

// A password setting's save: the machine's passphrase, then the cipher.
void BM_PasswordSetText(benchmark::State& state) {
    model::CStrSoup soup;
    const settings::CKeyNoteSetting note(soup.GetPredefinedSlot(model::QZ_PROP_USERAUTHPWD, true),
                                         u"", -1, -1, -1, 32);
    settings::CKeyPasswordStr password(note);
    for (auto _ : state) {
        benchmark::DoNotOptimize(password.SetText(&soup, nullptr, nullptr, u"Hunter2-Secret"));
    }
}

BENCHMARK(BM_SecurePrintScheme1);
BENCHMARK(BM_SecurePrintScheme2);
BENCHMARK(BM_CryptoEncrypt);
BENCHMARK(BM_CryptoDecrypt);
BENCHMARK(BM_PasswordSetText);

}  // namespace

int main(int argc, char** argv) {
    // The machine settings of a root of its own, never the user's.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("qzx-bench-ciphers-" + std::to_string(::getpid()));
    setenv("QZX_ROOT", root.c_str(), 1);
    bench::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
