#pragma once

#include "api/WordVo.h"
#include "db/Rows.h"

// The local word and meaning rows as the records screens and business objects pass around. Group
// information and the meanings' own lists are left to the caller, which knows whether it has them.

inline WordVo wordVoOf(const Word& row) {
    WordVo vo;
    vo.id = row.id;
    vo.spell = row.spell;
    vo.shortDesc = row.shortDesc;
    vo.longDesc = row.longDesc;
    vo.pronounce = row.pronounce;
    vo.americaPronounce = row.americaPronounce;
    vo.britishPronounce = row.britishPronounce;
    vo.popularity = static_cast<int>(row.popularity);
    return vo;
}

inline MeaningItemVo meaningItemVoOf(const MeaningItem& row) {
    MeaningItemVo vo;
    vo.id = row.id;
    vo.ciXing = row.ciXing;
    vo.meaning = row.meaning;
    return vo;
}
