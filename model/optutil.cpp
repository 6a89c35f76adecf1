/*
 * Answers option-model queries by looking keys and options up in the forest and turning their
 * translation or invocation slots into strings through the soup. Every query passes through the
 * valid flag first, so a helper built without both pointers never dereferences either.
 */
#include "model/optutil.h"

namespace model {

// Both pointers stay null unless both arguments are non-null, so a half-built helper keeps
// neither.
COptionUtil::COptionUtil(CBaseSoup* soup, OptionForest* forest)
    : valid_(soup != nullptr && forest != nullptr ? 1 : 0),
      forest_(valid_ != 0 ? forest : nullptr),
      soup_(valid_ != 0 ? soup : nullptr) {}

CKeyData* COptionUtil::FindKeyData(SoupSlotID key) const {
    return valid_ != 0 ? forest_->FindData(key) : nullptr;
}

const char16_t* COptionUtil::GetKeyString(SoupSlotID key) const {
    const CKeyData* data = FindKeyData(key);
    // A key found without a valid translation slot yields null instead of a soup lookup.
    return data != nullptr && data->Translation().IsValid() ? soup_->GetString(data->Translation())
                                                            : nullptr;
}

OptionForest::List* COptionUtil::FindOptionList(SoupSlotID key) const {
    return valid_ != 0 ? forest_->FindList(key) : nullptr;
}

COptData* COptionUtil::FindOption(SoupSlotID key, SoupSlotID option) const {
    return valid_ != 0 ? forest_->FindElement(key, option) : nullptr;
}

const char16_t* COptionUtil::GetOptionString(SoupSlotID key, SoupSlotID option) const {
    const COptData* data = FindOption(key, option);
    return data != nullptr && data->Translation().IsValid() ? soup_->GetString(data->Translation())
                                                            : nullptr;
}

const char16_t* COptionUtil::GetOptionInvocation(SoupSlotID key, SoupSlotID option) const {
    const COptData* data = FindOption(key, option);
    return data != nullptr && data->Invocation().IsValid() ? soup_->GetString(data->Invocation())
                                                           : nullptr;
}

bool COptionUtil::HasListedValue(SoupSlotID flags, SoupSlotID option, SoupSlotID value) const {
    // An invalid value or option id answers false before any lookup.
    if (valid_ == 0 || value.IsInvalid() || option.IsInvalid()) return false;
    if (flags.IsValid()) {
        COptData* data = forest_->FindElement(flags, option);
        // A value listed under the flags key's option answers at once; otherwise, including when
        // flags is invalid or lacks that option, the key named by option is asked.
        if (data != nullptr && data->HasValue(soup_, value)) return true;
    }
    CKeyData* key = forest_->FindData(option);
    return key != nullptr && key->HasValue(soup_, value);
}

std::int32_t COptionUtil::GetFixed(SoupSlotID key) const {
    const CKeyData* data = FindKeyData(key);
    // A key without data gives -1, and so does an invalid helper, since FindKeyData returns null.
    return data != nullptr ? data->Fixed() : -1;
}

}  // namespace model
