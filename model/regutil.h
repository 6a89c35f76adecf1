// Access to the system's own registry values.
//
// Processes of the spooler, the applications and the printer-properties UI
// read and write the same keys; every GPRegUtil holds the machine-wide
// registry mutex from construction to destruction, so accesses in different
// processes never interleave. The static helpers take no lock.
#pragma once

#include <memory>

#include "platform/base/win32.h"
#include "platform/kernel/registry.h"

namespace model {

class AutoMutex;

// The process-wide registry mutex, named
// "{897005EF-D0F2-4b06-BF93-E43FABAFD5D5}" and so shared by every process
// that uses it; built on first use, destroyed at unload. Null when it could not
// be built.
AutoMutex* RegistryMutex();

class GPRegUtil {
  public:
    // Locks the registry mutex, then opens parent\subkey when both are given
    // (the key stays closed when it does not exist: it is not created here).
    // The subkey text is not copied and must outlive the object.
    GPRegUtil(HKEY parent, const char16_t* subkey);
    ~GPRegUtil();
    GPRegUtil(const GPRegUtil&) = delete;
    GPRegUtil& operator=(const GPRegUtil&) = delete;

    // Whether the registry mutex is held (it is not when it could not be
    // taken: a caller that must not race other processes gives up).
    bool Held() const;

    // Creates (or opens) the key when it is not open; true when open after.
    bool Create();

    // The value's first 4 bytes (the type is not checked); dflt when the key is
    // not open, the name is null, or the value is missing or longer than 4
    // bytes.
    DWORD ReadDWORD(const char16_t* name, DWORD dflt);
    // The value's text, terminated (as many characters as its bytes hold).
    // When the key is not open or the value is missing, empty or unreadable: a
    // copy of dflt, null for a null dflt.
    std::unique_ptr<char16_t[]> ReadString(const char16_t* name, const char16_t* dflt);

    // Create the key on demand and set a REG_DWORD / a REG_SZ with its
    // terminator. A null name writes the value named by the decimal count of
    // the key's values, so unnamed writes append "0", "1", ... A null text
    // writes nothing and gives false.
    bool WriteDWORD(const char16_t* name, DWORD value);
    bool WriteString(const char16_t* name, const char16_t* text);

    // Reads the value (0 when missing), writes it plus 1 and returns that; 0
    // when the key cannot be created or the write fails.
    DWORD Increment(const char16_t* name);

    // The number of values of the open key, 0 when not open.
    DWORD ValueCount();

    HKEY Key() const { return key_; }

    static bool CreateKey(HKEY parent, const char16_t* subkey);
    // Deletes the key with everything below it; true when the key itself was
    // deleted.
    static bool DeleteKeyTree(HKEY parent, const char16_t* subkey);
    static bool DeleteRegValue(HKEY parent, const char16_t* subkey, const char16_t* name);

  protected:
    bool WriteValue(const char16_t* name, DWORD type, const BYTE* data, DWORD bytes);

    HKEY key_ = nullptr;
    HKEY parent_;
    const char16_t* subkey_;
};

}  // namespace model
