// The small shared block through which the UI processes of a PPD and its
// two-way server see each other: how many two-way clients are attached, how
// many servers live, and when the client count last changed.
//
// The block is named after the PPD's base name and a GUID text; the name is
// also the endpoint of the two-way RPC interface. Callers hold the
// cross-process mutex kBiDiShareMutexName around every change.
//
// The counts cannot stay raised by a process that died: each object's own
// contribution is also kept in a holder tally that drops a dead process's
// share, and every operation first brings the block's counts back to the
// living holders' sums. Nor can a block whose file another process cut
// short bring its users down: every operation checks the file first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/win32.h"
#include "platform/kernel/tally.h"

namespace integration {

inline constexpr char16_t kBiDiShareGuid[] = u"{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}";
inline constexpr char16_t kBiDiShareMutexName[] = u"{DEADE49F-0F51-48a6-9853-84DBE9985AFF}";

// The block's layout: three 32-bit little-endian words.
struct BiDiShareBlock {
    std::uint32_t clientCount;
    std::uint32_t serverCount;
    std::uint32_t lastChangeTick;
};
static_assert(std::endian::native == std::endian::little, "the block is read in place");
static_assert(sizeof(BiDiShareBlock) == 12);
static_assert(offsetof(BiDiShareBlock, clientCount) == 0);
static_assert(offsetof(BiDiShareBlock, serverCount) == 4);
static_assert(offsetof(BiDiShareBlock, lastChangeTick) == 8);

class CBiDiShare {
  public:
    // Opens or creates the block named "<base name of path>:<guid>" (the GUID
    // text alone without a path). A null GUID text gives no block.
    CBiDiShare(const char16_t* guid, const char16_t* path);
    virtual ~CBiDiShare();
    CBiDiShare(const CBiDiShare&) = delete;
    CBiDiShare& operator=(const CBiDiShare&) = delete;

    // The block name (the RPC endpoint), null when none.
    const char16_t* GetName() const { return name_.get(); }
    // 1 when this object created the block, 0 when it existed.
    std::int32_t Created() const { return created_; }
    bool HasBlock() const { return block_ != nullptr; }

    // Each returns the new count; 0 without a block.
    DWORD AttachClient();
    DWORD DetachClient();
    DWORD GetClientCount();
    DWORD GetServerCount();
    DWORD AddServer();
    DWORD RemoveServer();
    // Safe without the mutex; 0 without a block.
    DWORD GetLastChangeTick();

  private:
    enum Column { kClients = 0, kServers = 1 };
    // Brings the counts up to date (dropping dead holders), applies `delta`
    // to this object's share of `column`, and returns that column's count.
    DWORD Change(Column column, int delta);
    // Whether the block may be touched; one whose file was cut short is
    // started afresh first.
    bool Usable();

    HANDLE mapping_ = nullptr;
    BiDiShareBlock* block_ = nullptr;
    std::int32_t created_ = 1;
    std::unique_ptr<char16_t[]> name_;
    std::unique_ptr<platform::SharedTally> tally_;
};

// Starts the two-way server `program` detached, with the server-access
// library path as its one argument (an argument vector: no quoting, no
// shell). Nothing when either path is null or the program is not a file that
// root or this user owns and others cannot write. The outcome is not
// reported: a server that does not come up shows as a failed connection.
void SpawnBiDiServer(const char16_t* program, const char16_t* library);

}  // namespace integration
