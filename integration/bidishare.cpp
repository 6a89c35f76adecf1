#include "integration/bidishare.h"

#include <fcntl.h>

#include <atomic>
#include <string>

#include "model/strutil.h"
#include "platform/base/handle.h"
#include "platform/kernel/file.h"
#include "platform/kernel/mapping.h"
#include "platform/kernel/process.h"

namespace integration {
namespace {

std::uint32_t Load(const std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load();
}

void Store(std::uint32_t& word, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(word).store(value);
}

}  // namespace

CBiDiShare::CBiDiShare(const char16_t* guid, const char16_t* path) {
    if (!guid) return;
    if (path) {
        if (auto base = model::GetBaseNamePart(path))
            name_ = model::FormatAllocW(u"%s:%s", base.get(), guid);
    }
    const char16_t* mappingName = name_ ? name_.get() : guid;
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(BiDiShareBlock), mappingName);
    if (mapping_ && GetLastError() == ERROR_ALREADY_EXISTS) created_ = 0;
    if (mapping_) {
        block_ = static_cast<BiDiShareBlock*>(
            MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(BiDiShareBlock)));
    }
    if (!block_) {
        if (mapping_) CloseHandle(mapping_);
        mapping_ = nullptr;
        name_.reset();
        return;
    }
    if (created_) {
        Store(block_->clientCount, 0);
        Store(block_->serverCount, 0);
        Store(block_->lastChangeTick, GetTickCount());
    }
    // Without a tally the block's counts are kept as bare counters.
    tally_ = platform::SharedTally::Open(mappingName);
}

CBiDiShare::~CBiDiShare() {
    if (block_) UnmapViewOfFile(block_);
    if (mapping_) CloseHandle(mapping_);
}

bool CBiDiShare::Usable() {
    if (!block_) return false;
    const int whole = platform::RestoreShortView(block_);
    if (whole < 0) return false;
    if (whole == 0) {
        // Its file was cut short: the block starts afresh, with the living
        // holders' counts at once (so that no reader sees zeros, and the
        // next count is no change) and the restoring moment as its tick.
        std::uint32_t sums[platform::SharedTally::kColumns] = {};
        if (!tally_ || !tally_->Sums(sums)) sums[kClients] = sums[kServers] = 0;
        Store(block_->clientCount, sums[kClients]);
        Store(block_->serverCount, sums[kServers]);
        Store(block_->lastChangeTick, GetTickCount());
    }
    return true;
}

DWORD CBiDiShare::Change(Column column, int delta) {
    if (!Usable()) return 0;
    std::uint32_t* words[2] = {&block_->clientCount, &block_->serverCount};
    std::uint32_t clientsBefore = Load(block_->clientCount);
    std::uint32_t sums[platform::SharedTally::kColumns];
    if (tally_ && (delta == 0 || tally_->Add(column, delta)) && tally_->Sums(sums)) {
        Store(block_->clientCount, sums[kClients]);
        Store(block_->serverCount, sums[kServers]);
    } else if (delta != 0) {
        Store(*words[column], Load(*words[column]) + static_cast<std::uint32_t>(delta));
    }
    // A client count recovered from a dead holder is a change too.
    if ((column == kClients && delta != 0) || Load(block_->clientCount) != clientsBefore)
        Store(block_->lastChangeTick, GetTickCount());
    return Load(*words[column]);
}

DWORD CBiDiShare::AttachClient() {
    return Change(kClients, 1);
}
DWORD CBiDiShare::DetachClient() {
    return Change(kClients, -1);
}
DWORD CBiDiShare::GetClientCount() {
    return Change(kClients, 0);
}
DWORD CBiDiShare::GetServerCount() {
    return Change(kServers, 0);
}
DWORD CBiDiShare::AddServer() {
    return Change(kServers, 1);
}
DWORD CBiDiShare::RemoveServer() {
    return Change(kServers, -1);
}

DWORD CBiDiShare::GetLastChangeTick() {
    return Usable() ? Load(block_->lastChangeTick) : 0;
}

void SpawnBiDiServer(const char16_t* program, const char16_t* library) {
    if (!program || !library) return;
    // The server runs as it was checked: from the descriptor the check opened,
    // not by its name, which could name another file by the time it starts.
    // A copy of it, which the new process keeps, is what it starts from (the
    // checked one closes on the start).
    const platform::Fd checked = platform::OpenTrustedFile(program);
    if (checked.get() < 0) return;
    const platform::Fd kept(::fcntl(checked.get(), F_DUPFD, 3));
    if (kept.get() < 0) return;
    const std::string started = "/proc/self/fd/" + std::to_string(kept.get());
    const std::u16string startedWide(started.begin(), started.end());
    const char16_t* argv[] = {program, library, nullptr};
    PROCESS_INFORMATION info{};
    if (CreateProcessArgvW(startedWide.c_str(), argv, DETACHED_PROCESS, &info))
        CloseHandle(info.hProcess);
}

}  // namespace integration
