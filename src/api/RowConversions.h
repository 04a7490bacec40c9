#pragma once

// Conversions between the local rows and the wire records of users and levels, and the sentence
// collectors that read the local sentences table.

#include "api/UserVo.h"
#include "api/WordVo.h"

#include "db/Rows.h"

#include <QCoroTask>
#include <vector>

// The level row as its wire record, one field to one.
LevelVo toLevelVo(const Level& level);

// The users row as a wire record with the row's level (none when no level row matches). WeChat
// fields, the inviter, hasDakaToday and displayNickName stay none.
QCoro::Task<UserVo> toUserVo(User user);

// UserVo.fromUser: every field of the same name copied, displayNickName = nickName; hasDakaToday,
// invitedBy and level stay none.
UserVo userVoFromUser(const User& user);

// The users row for a user received at login. Throws AppError when a field the row requires is
// missing (for example a user without a level).
User userVo2User(const UserVo& user);

// MeaningItemVo.getSentences: the item's sentences from the local table (empty for an item without
// id; a failed read is logged and gives what was read so far).
QCoro::Task<std::vector<SentenceVo>> getSentences(MeaningItemVo item);
// WordVo.getSentences: each item's own sentences, or the stored ones where an item carries none.
QCoro::Task<std::vector<SentenceVo>> getSentences(WordVo word);
