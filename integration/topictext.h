// The two-way client's side of the topic text: the records the server sends
// (key NUL value NUL NUL, back to back, closed by an empty key) applied to
// settings of the PPD.
#pragma once

#include <cstddef>

#include "model/cfgsettings.h"
#include "model/kvcache.h"

namespace integration {

// Applies every record whose key the PPD defines and whose value its setting
// takes to destination; other records are skipped. The walk reads no further
// than the count characters received, whatever they hold. False (nothing
// applied) when any of the configuration, its soup and defaults, the forest,
// the destination or the text is missing.
bool ApplyTopicText(model::CfgSettings* cfg, model::OptionForest* forest,
                    model::KVCache* destination, const char16_t* text, std::size_t count);

}  // namespace integration
