// Stored cipher texts come from private DEVMODE blocks, printer data and the
// registry: any text must decipher to some value or to nothing, never read or
// write outside its buffers. The first byte chooses the input's form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const settings::Crypto crypto(u"5B7A09F4-D21E-47ac-9E05-6D4BA7F1C358", CALG_RC4, 40);
    if (size == 0) return 0;
    std::u16string hex;
    if (data[0] % 2 == 0) {
        // Hexadecimal-ish text, one character a byte.
        for (std::size_t i = 1; i < size; ++i) {
            static constexpr char kDigits[] = "0123456789ABCDEFabcdefXz";
            hex.push_back(static_cast<char16_t>(kDigits[data[i] % (sizeof kDigits - 1)]));
        }
    } else {
        // Any UTF-16 units, a NUL ending the text early.
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            hex.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
    }
    const settings::SecretBuffer plain = crypto.Decrypt(hex.c_str());
    if (plain && plain.Text()[plain.Size() / 2] != 0 && plain.Size() % 2 == 0) __builtin_trap();
    // Whatever came out enciphers and reads back the same.
    const std::unique_ptr<char16_t[]> again = crypto.Encrypt(plain.Text());
    if (again) {
        const settings::SecretBuffer back = crypto.Decrypt(again.get());
        if (!back || std::u16string(back.Text()) != std::u16string(plain.Text())) __builtin_trap();
    }
    return 0;
}
