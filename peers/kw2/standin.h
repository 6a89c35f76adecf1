// The stand-in properties library's inner parts that its two halves (the
// properties UI and the TQM library) share: the call record, the scenario,
// the two allocators with their outstanding counts, and the pair lists it
// reads and hands out.
//
// Call record: PlatformDir("kw2")/calls.log, one line a call, each written
// whole with one append, so that tests in another process read what ran:
//   <export> <name>=<value> ...
// Fields are escaped as the job monitor's record escapes them. A caller's
// breach of the library's contract (an unknown handle or block, a call
// after the end) is a line starting "VIOLATION".
//
// Scenario: PlatformDir("kw2")/scenario.ini, read at each call that needs
// it (a missing file means the defaults):
//   [kw2]
//   ready-after = N | never   KW1_1IsServerReady answers ready from poll N (1)
//   validate = V              KW1_1ValidateSettings' answer (1)
//   init = ok | fail          Init answers 0 on fail
//   begin-session = ok | fail KW1_1BeginSession answers 4096 on fail
//   init2 = ok | fail         Init2 builds no interface on fail
//   save = ok | fail          KW1_1SaveDrvUI answers 4096 on fail
//   get-job = ok | fail       KW1_1GetJobKeyValues hands back no list on fail
//   [tqm]
//   initialize = ok | fail    TQMInitialize answers 4096 on fail
//   status = ready | error | never
//                             what the status thread reports (ready)
//   xml = full | no-configuration | no-options | fail
//                             the TQM library's own document (full)
//   [queue NAME A] / [queue NAME B]
//                             key = value lines: the queue's lists; NAME *
//                             answers for any queue without its own
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/kw2/kw2abi.h"

namespace kw2 {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

std::string CallLogPath();
void Record(const std::string& line);
std::string Field(std::u16string_view text);
std::string Field(const std::string& text);
std::string PairsField(const Pairs& pairs);

// The scenario's sections: name -> ordered key/value lines.
using Section = std::vector<std::pair<std::string, std::string>>;
std::map<std::string, Section> ReadScenario();
std::string ScenarioValue(const std::string& section, const std::string& key,
                          const std::string& fallback);

// Blocks handed out by the library: kw2's lists (released by KW1_1Free)
// and the TQM library's memory (released by TQMFreeMemory).
enum class Pool { Kw2, Tqm };
void* Allocate(Pool pool, std::size_t size);
// 1 when the block was the pool's and is freed; 0 (and a VIOLATION line)
// for a block the pool never handed out or already took back.
int Release(Pool pool, void* block, const char* caller);
std::size_t Outstanding(Pool pool);

// A pair list in one block of the pool: header, pairs, then the texts.
PairList* MakePairList(Pool pool, const Pairs& pairs);

// A caller's list read with bounds: a null list or entry is skipped (and
// counted in *skipped), at most kMaxPairs pairs and kMaxText characters a
// text are read.
inline constexpr std::uint64_t kMaxPairs = 100000;
inline constexpr std::size_t kMaxText = 65536;
Pairs ReadPairList(const PairList* list, int* skipped);
std::u16string ReadText(const char16_t* text, std::size_t limit);

// The session information's narrow text at an offset, within its field.
std::string SessionText(const unsigned char* info, std::size_t offset, std::size_t size);

}  // namespace kw2
