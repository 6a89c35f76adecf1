// The ".OEM" module beside a PPD: an outside library with the model's
// pictures and strings, extra PostScript blocks, and the key texts of the
// controller's two password schemes ("Algo_1": DES, "Algo_2": AES-256 in CBC
// mode). It is optional: without it the schemes answer nothing.
//
// Each module path has its own manager, loaded once per process (never tried
// again after a failure) and guarded by its own lock, so printers of two
// models in one process each use their own module and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/locks.h"
#include "platform/kernel/module.h"
#include "settings/moduleabi.h"
#include "settings/modulehub.h"

namespace settings {

// What CallGetBuffer and CallGetBufferEx answer when they could not call.
inline constexpr std::int64_t kOEMNotCalled = INT64_MIN;
// The longest key text a string resource gives (characters).
inline constexpr std::size_t kOEMKeyTextChars = 127;

// The exports found in a module; each null when missing.
struct OEMExports {
    FARPROC printerBitmapInfo = nullptr;
    GetBufferExFn getBufferEx = nullptr;
    GetBufferFn getBuffer = nullptr;
    GetEncryptionDataFn getEncryptionData = nullptr;
};

class COEMInterface {
  public:
    // Binds a loaded module's exports (none is required). The module stays the
    // caller's.
    explicit COEMInterface(HMODULE module);
    // Exports given directly, the module giving only resources (may be null).
    COEMInterface(HMODULE module, const OEMExports& exports);
    virtual ~COEMInterface() = default;
    COEMInterface(const COEMInterface&) = delete;
    COEMInterface& operator=(const COEMInterface&) = delete;

    HMODULE GetModule() const { return module_; }
    const OEMExports& Exports() const { return exports_; }

    // The bytes of a key text: "Algo_2_Extra" reads string resource 2, any
    // other name resource 1, both hexadecimal. Without a buffer, or one below
    // half the longer resource's length: that half. Otherwise the bytes
    // written. 0 without a name or a module.
    std::size_t LoadOEMKeyText(const char16_t* name, std::uint8_t* buffer, std::size_t size) const;

    // Scheme 1: the narrow text (the thread's ANSI code page for a wide one)
    // padded to whole 8-byte blocks, each enciphered with DES under the first
    // 8 bytes of key text 1. Without an output: the characters of the hex
    // result with its NUL. Otherwise the hex digits written (NUL-ended), 0 when
    // the output is short or the key text holds fewer than 8 bytes.
    std::size_t EncryptAlgo1(const char16_t* text, char16_t* out, std::size_t size) const;
    std::size_t EncryptAlgo1(const char* text, char* out, std::size_t size) const;
    // Scheme 2: AES-256 in CBC mode under the 32 bytes of key text 1 and the
    // 16-byte chain block of key text 2. Without an output: 2 * the narrow
    // text's bytes + 41. Otherwise the hex digits written (NUL-ended), 0 when
    // they would not fit below size or a key text is short.
    std::size_t EncryptAlgo2(const char16_t* text, char16_t* out, std::size_t size) const;
    std::size_t EncryptAlgo2(const char* text, char* out, std::size_t size) const;

    // The module's GetBuffer / GetBufferEx (flags passed as {flags, 1}).
    // kOEMNotCalled without a module, a driver name, a size or the export.
    // With a buffer, the module writes at most *size bytes and the text is
    // NUL-ended within them, whatever the module left there.
    std::int64_t CallGetBuffer(std::uint32_t a, std::uint32_t b, const char16_t* driverName,
                               std::uint32_t kind, char** buffer, std::size_t* size) const;
    std::int64_t CallGetBufferEx(std::uint32_t a, std::uint32_t b, const char16_t* driverName,
                                 std::uint32_t kind, char** buffer, std::size_t* size,
                                 std::uint32_t flags) const;

  private:
    template <class Char>
    std::size_t Algo1(const char* narrow, std::size_t bytes, Char* out, std::size_t size) const;
    template <class Char>
    std::size_t Algo2(const char* narrow, Char* out, std::size_t size) const;
    std::int64_t Call(std::uint32_t a, std::uint32_t b, const char16_t* driverName,
                      std::uint32_t kind, char** buffer, std::size_t* size, bool extended,
                      std::uint32_t flags) const;

    HMODULE module_;
    OEMExports exports_;
};

class OEMManager : public ModuleManager<COEMInterface> {
  public:
    using ModuleManager::ModuleManager;
};

// The manager of the module at the path (null: a manager without module),
// made on the first call for that path and kept until unload.
model::Syncher<OEMManager>* GetOEMManager(const char16_t* path);
// Locks the path's manager and answers its interface; null (and nothing
// held) when the module did not load.
COEMInterface* LockOEMInterface(const char16_t* path);
// Gives back what LockOEMInterface answered; null does nothing.
void UnlockOEMInterface(const char16_t* path, COEMInterface* oem);

// LockOEMInterface for a scope: OEMInterfaceLock oem(GetOEMManager(path)).
using OEMInterfaceLock = ModuleLock<OEMManager, COEMInterface>;

}  // namespace settings
