/*
 * Supplies default NoteServices whose methods all report nothing (false or empty), plus a
 * process-wide atomic pointer that selects installed services instead. GetNoteServices returns the
 * installed object or a static default. The release store paired with the acquire load means a
 * reader that sees the pointer also sees the object as built before SetNoteServices.
 */
#include "settings/noteservices.h"

#include <atomic>

namespace settings {

bool NoteServices::IsUserAuthBound(const char16_t*) const {
    return false;
}
std::string NoteServices::PackWindowsCredentials(const char16_t*, const char16_t*,
                                                 const char16_t*) const {
    return {};
}
std::string NoteServices::PackNameCredentials(const char16_t*, const char16_t*, const char16_t*,
                                              const char16_t*) const {
    return {};
}
std::string NoteServices::PackUserCredentials(const char16_t*, const char16_t*, const char16_t*,
                                              const char16_t*, const char16_t*) const {
    return {};
}
bool NoteServices::LogonDomain(std::u16string&) const {
    return false;
}
std::u16string NoteServices::ComputerName() const {
    return {};
}
std::u16string NoteServices::UserName() const {
    return {};
}
std::string NoteServices::Encipher(int, const char*) const {
    return {};
}
std::u16string NoteServices::Encipher(int, const char16_t*) const {
    return {};
}

namespace {
// Null means the default is in use; the object pointed to belongs to whoever installed it.
std::atomic<const NoteServices*> g_services{nullptr};
}  // namespace

const NoteServices& GetNoteServices() {
    // A function-local static, built on first use, so a reference to the default is never left
    // dangling.
    static const NoteServices kNone;
    const NoteServices* services = g_services.load(std::memory_order_acquire);
    return services != nullptr ? *services : kNone;
}

void SetNoteServices(const NoteServices* services) {
    // Storing null restores the default for later calls.
    g_services.store(services, std::memory_order_release);
}

}  // namespace settings
