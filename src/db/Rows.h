/*
 * Expands one column-list macro per table into a plain row struct, a TableTraits specialisation
 * and, for some tables, a partial-row struct with its CompanionTraits. A list takes two generator
 * names, C for ordinary columns and D for columns with an SQL default, and WELKO_ROW, WELKO_TABLE
 * and WELKO_COMPANION each pass a different pair. The codecs then walk the tuple from columns(),
 * whose entries tie an SQL name to a C++ member. Order matters: WELKO_ROW must come before
 * WELKO_TABLE for the same type, since the traits take member pointers into the finished struct.
 * The FOR_EACH lists near the end are kept in step by hand.
 */
#pragma once

// The 32 tables of the local database. Each table is described exactly once, by its column list
// below (field name, SQL column name, field type, and for three columns the SQL default); the row
// record, its partial row, the DDL, validation, binding, mapping, JSON and text forms are all derived
// from that list (RowCodec.cpp). Field types: Text, Int (64-bit), Real, Bool, Time (date-time, stored
// as whole seconds) and their Opt... forms for nullable columns.

#include "db/Schema.h"

#include <array>

// ---------------------------------------------------------------------------------------------------
// Column lists: C(field, "column", Type) and D(field, "column", Type, "SQL default").

#define WELKO_COLS_USERS(C, D)                                                                               \
    C(id, "id", Text)                                                                                        \
    C(userName, "user_name", Text)                                                                           \
    C(nickName, "nick_name", OptText)                                                                        \
    C(gameScore, "game_score", Int)                                                                          \
    C(password, "password", OptText)                                                                         \
    C(dakaScore, "daka_score", Int)                                                                          \
    C(showAnswersDirectly, "show_answers_directly", Bool)                                                    \
    C(autoPlayWord, "auto_play_word", Bool)                                                                  \
    C(lastLoginTime, "last_login_time", OptTime)                                                             \
    C(lastShareTime, "last_share_time", OptTime)                                                             \
    C(email, "email", OptText)                                                                               \
    C(wechatOpenId, "wechat_open_id", OptText)                                                               \
    C(wechatUnionId, "wechat_union_id", OptText)                                                             \
    C(wechatNickname, "wechat_nickname", OptText)                                                            \
    C(wechatAvatar, "wechat_avatar", OptText)                                                                \
    C(lastLearningDate, "last_learning_date", OptTime)                                                       \
    C(learnedDays, "learned_days", Int)                                                                      \
    C(lastLearningPosition, "last_learning_position", OptInt)                                                \
    C(lastLearningMode, "last_learning_mode", OptInt)                                                        \
    C(learningFinished, "learning_finished", Bool)                                                           \
    C(inviteAwardTaken, "invite_award_taken", Bool)                                                          \
    C(isSuper, "is_super", Bool)                                                                             \
    C(isAdmin, "is_admin", Bool)                                                                             \
    C(isInputor, "is_inputor", Bool)                                                                         \
    C(isTodayLearningStarted, "is_today_learning_started", Bool)                                             \
    C(isTodayLearningFinished, "is_today_learning_finished", Bool)                                           \
    C(autoPlaySentence, "auto_play_sentence", Bool)                                                          \
    C(wordsPerDay, "words_per_day", Int)                                                                     \
    C(dakaDayCount, "daka_day_count", Int)                                                                   \
    C(masteredWordsCount, "mastered_words_count", Int)                                                       \
    C(vumble, "vumble", Int)                                                                                 \
    C(throwDiceChance, "throw_dice_chance", Int)                                                             \
    C(invitedById, "invited_by_id", OptText)                                                                 \
    C(levelId, "level_id", Text)                                                                             \
    C(continuousDakaDayCount, "continuous_daka_day_count", Int)                                              \
    C(maxContinuousDakaDayCount, "max_continuous_daka_day_count", Int)                                       \
    C(lastDakaDate, "last_daka_date", OptTime)                                                               \
    C(totalScore, "total_score", Int)                                                                        \
    C(dakaRatio, "daka_ratio", OptReal)                                                                      \
    C(enableAllWrong, "enable_all_wrong", Bool)

// Keyed by name rather than by a separate id, so a parameter has at most one row and writing it
// again has to replace or update that row. The value is Text whatever it represents, so numbers
// and flags must be converted by the caller. Since description is nullable,
// localParamsCompanionInsert can leave it out.
#define WELKO_COLS_LOCAL_PARAMS(C, D)                                                                        \
    C(name, "name", Text)                                                                                    \
    C(value, "value", Text)                                                                                  \
    C(description, "description", OptText)

// Two columns could be mistaken for the key: id is Text and is the primary key, level is an Int
// and is not. The level_id column of users is Text, so it matches id in type and not level. figure
// may be null while style may not, so a missing style has to be stored as some text, such as an
// empty one.
#define WELKO_COLS_LEVELS(C, D)                                                                              \
    C(id, "id", Text)                                                                                        \
    C(level, "level", Int)                                                                                   \
    C(name, "name", Text)                                                                                    \
    C(figure, "figure", OptText)                                                                             \
    C(minScore, "min_score", Int)                                                                            \
    C(maxScore, "max_score", Int)                                                                            \
    C(style, "style", Text)

// The key is the pair (user_id, sentence_id) and vote is outside it. A user can therefore hold one
// vote per sentence: rows (u1, s1, a) and (u1, s1, b) collide, while (u1, s2, a) is a separate
// row. Changing a vote means updating or replacing the row, not inserting a second one.
#define WELKO_COLS_VOTED_SENTENCES(C, D)                                                                     \
    C(userId, "user_id", Text)                                                                               \
    C(sentenceId, "sentence_id", Text)                                                                       \
    C(vote, "vote", Text)

// Has the same shape as the other two vote lists and differs in the middle column. They stay
// separate lists because the member name and the SQL name both come from the list entry, so a
// column added to votes in general has to be added in three places.
#define WELKO_COLS_VOTED_CHINESES(C, D)                                                                      \
    C(userId, "user_id", Text)                                                                               \
    C(chineseId, "chinese_id", Text)                                                                         \
    C(vote, "vote", Text)

// As with the other votes, the vote itself is Text and not a Bool or a number. Row equality and
// qHash work on that text as it stands, so two spellings of one vote would count as different rows
// in a comparison.
#define WELKO_COLS_VOTED_WORD_IMAGES(C, D)                                                                   \
    C(userId, "user_id", Text)                                                                               \
    C(imageId, "image_id", Text)                                                                             \
    C(vote, "vote", Text)

// current_word_id and current_word_seq are nullable independently of each other, and the row type
// does not force them to be set together. A null sequence is also distinct from 0, so readers must
// test for presence before using the number. The table has a partial row, which lets an update
// carry the position alone and leave the two flags and create_time absent.
#define WELKO_COLS_LEARNING_DICTS(C, D)                                                                      \
    C(userId, "user_id", Text)                                                                               \
    C(dictId, "dict_id", Text)                                                                               \
    C(isPrivileged, "is_privileged", Bool)                                                                   \
    C(fetchMastered, "fetch_mastered", Bool)                                                                 \
    C(currentWordId, "current_word_id", OptText)                                                             \
    C(currentWordSeq, "current_word_seq", OptInt)                                                            \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// word_count is an ordinary stored number. Nothing in this description ties it to the rows of
// dict_words, so a change to those rows and a change to the count are two separate writes that
// belong together. owner_id is required, so a dictionary without an owner cannot be expressed as
// null.
#define WELKO_COLS_DICTS(C, D)                                                                               \
    C(id, "id", Text)                                                                                        \
    C(isReady, "is_ready", Bool)                                                                             \
    C(isShared, "is_shared", Bool)                                                                           \
    C(name, "name", Text)                                                                                    \
    C(wordCount, "word_count", Int)                                                                          \
    C(ownerId, "owner_id", Text)                                                                             \
    C(visible, "visible", Bool)                                                                              \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// popularity is 64 bits wide here, but wordVoOf narrows it to int, so 2147483647 is the largest
// value that reaches the view object unchanged. wordVoOf also leaves out group_info and the two
// times, so a Word cannot be rebuilt from the WordVo it produced. The nullable descriptions and
// pronunciations keep null apart from an empty text.
#define WELKO_COLS_WORDS(C, D)                                                                               \
    C(id, "id", Text)                                                                                        \
    C(americaPronounce, "america_pronounce", OptText)                                                        \
    C(britishPronounce, "british_pronounce", OptText)                                                        \
    C(groupInfo, "group_info", OptText)                                                                      \
    C(longDesc, "long_desc", OptText)                                                                        \
    C(popularity, "popularity", Int)                                                                         \
    C(pronounce, "pronounce", OptText)                                                                       \
    C(shortDesc, "short_desc", OptText)                                                                      \
    C(spell, "spell", Text)                                                                                  \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The field is table_ but the column is "table", an SQL keyword that has to be quoted in
// statements. The stringised field name keeps the underscore, so code that looks a column up by
// field name and code that looks it up by SQL name use different strings here. update_time is
// required, unlike in most lists, so a new entry needs both times set. The record column is text,
// which fits the output of toJsonText.
#define WELKO_COLS_USER_DB_LOGS(C, D)                                                                        \
    C(id, "id", Text)                                                                                        \
    C(operate, "operate", Text)                                                                              \
    C(recordId, "record_id", Text)                                                                           \
    C(record, "record", Text)                                                                                \
    C(table_, "table", Text)                                                                                 \
    C(userId, "user_id", Text)                                                                               \
    C(version, "version", Int)                                                                               \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", Time)

// Keyed by user_id alone, so there is one version row per user, and moving to a new version
// updates that row. Compare user_db_logs, where version is a plain column beside a separate id and
// one user can have many rows.
#define WELKO_COLS_USER_DB_VERSIONS(C, D)                                                                    \
    C(userId, "user_id", Text)                                                                               \
    C(version, "version", Int)                                                                               \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The key is (dict_id, word_id), so a word appears at most once in a dictionary. seq is outside
// the key and no extra constraint is given, so the table itself accepts two words of one
// dictionary with the same seq, or gaps between numbers. Code that reorders words has to keep the
// sequence in order itself.
#define WELKO_COLS_DICT_WORDS(C, D)                                                                          \
    C(dictId, "dict_id", Text)                                                                               \
    C(wordId, "word_id", Text)                                                                               \
    C(seq, "seq", Int)                                                                                       \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// Here foot comes before hand, while word_short_desc_chineses has hand before foot. Both are Int
// and the row records are aggregates, so positional initialisers in the wrong order would still
// compile; setting these fields by name avoids the mix-up. word_id is outside the key, so one word
// can have several images.
#define WELKO_COLS_WORD_IMAGES(C, D)                                                                         \
    C(id, "id", Text)                                                                                        \
    C(imageFile, "image_file", Text)                                                                         \
    C(foot, "foot", Int)                                                                                     \
    C(hand, "hand", Int)                                                                                     \
    C(authorId, "author_id", Text)                                                                           \
    C(wordId, "word_id", Text)                                                                               \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// word_id is nullable here, while the other lists that have a word_id column require it. A null
// never matches in an SQL equality, so an inner join with words drops such rows, and C++ code has
// to test for presence before using the id. tensed_spell needs the same test.
#define WELKO_COLS_VERB_TENSES(C, D)                                                                         \
    C(id, "id", Text)                                                                                        \
    C(tenseType, "tense_type", Text)                                                                         \
    C(tensedSpell, "tensed_spell", OptText)                                                                  \
    C(wordId, "word_id", OptText)                                                                            \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// A synonym hangs on a meaning item, not directly on a word: with the key (meaning_item_id,
// word_id), the same word can be listed under several meanings but once under each. spell is
// stored beside word_id, so it can be read without a join, but a later change to words.spell does
// not reach it by itself.
#define WELKO_COLS_SYNONYMS(C, D)                                                                            \
    C(meaningItemId, "meaning_item_id", Text)                                                                \
    C(wordId, "word_id", Text)                                                                               \
    C(spell, "spell", Text)                                                                                  \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The key is ordered: (a, b) and (b, a) are two different rows. A lookup by word_id = a therefore
// finds b only if the pair was stored in that direction. The list has no create_time or
// update_time, so code that fills those columns in other tables has nothing to fill here.
#define WELKO_COLS_SIMILAR_WORDS(C, D)                                                                       \
    C(wordId, "word_id", Text)                                                                               \
    C(similarWordId, "similar_word_id", Text)                                                                \
    C(similarWordSpell, "similar_word_spell", Text)                                                          \
    C(distance, "distance", Int)

// description is required here, although the field of the same name in local_params is nullable,
// so the two have different C++ types. Rows of cigen_word_links refer to this table through
// cigen_id.
#define WELKO_COLS_CIGENS(C, D)                                                                              \
    C(id, "id", Text)                                                                                        \
    C(description, "description", Text)                                                                      \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// the_explain belongs to the link and not to either end, so one word can carry a different
// explanation under each cigen. The key (cigen_id, word_id) allows one explanation per pair; a
// second insert for the same pair conflicts even if its text differs.
#define WELKO_COLS_CIGEN_WORD_LINKS(C, D)                                                                    \
    C(cigenId, "cigen_id", Text)                                                                             \
    C(wordId, "word_id", Text)                                                                               \
    C(theExplain, "the_explain", Text)                                                                       \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The 999 applies in SQL alone: an INSERT that leaves popularity out stores 999, while one that
// names the column stores the value it is given. A default-constructed MeaningItem holds 0 because
// WELKO_FIELD_D ignores the default. dict_id may be null, and such rows are found with IS NULL,
// since a comparison with = never matches them.
#define WELKO_COLS_MEANING_ITEMS(C, D)                                                                       \
    C(id, "id", Text)                                                                                        \
    C(wordId, "word_id", Text)                                                                               \
    C(dictId, "dict_id", OptText)                                                                            \
    C(ciXing, "ci_xing", Text)                                                                               \
    C(meaning, "meaning", Text)                                                                              \
    D(popularity, "popularity", Int, "999")                                                                  \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// meaning_item_id is required, so a sentence belongs to a meaning item and reaches its word
// through that item; there is no word_id column. english_digest carries no UNIQUE constraint, so
// the table accepts two sentences with the same digest and a lookup by it must allow for several
// rows. The counters are named hand_count and foot_count, not hand and foot as in word_images.
#define WELKO_COLS_SENTENCES(C, D)                                                                           \
    C(id, "id", Text)                                                                                        \
    C(english, "english", Text)                                                                              \
    C(chinese, "chinese", Text)                                                                              \
    C(englishDigest, "english_digest", Text)                                                                 \
    C(theType, "the_type", Text)                                                                             \
    C(handCount, "hand_count", Int)                                                                          \
    C(footCount, "foot_count", Int)                                                                          \
    C(authorId, "author_id", Text)                                                                           \
    C(meaningItemId, "meaning_item_id", Text)                                                                \
    C(wordMeaning, "word_meaning", Text)                                                                     \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The key (user_id, word_id) gives one progress row per user and word. add_day is a plain Int
// while add_time is a date-time, so the two cannot be compared without conversion.
// last_learning_date may be null, and an SQL comparison such as last_learning_date < x is not true
// for null, so a query that wants those rows as well has to ask for them explicitly.
#define WELKO_COLS_LEARNING_WORDS(C, D)                                                                      \
    C(userId, "user_id", Text)                                                                               \
    C(wordId, "word_id", Text)                                                                               \
    C(addDay, "add_day", Int)                                                                                \
    C(addTime, "add_time", Time)                                                                             \
    C(lastLearningDate, "last_learning_date", OptTime)                                                       \
    C(learningOrder, "learning_order", Int)                                                                  \
    C(lifeValue, "life_value", Int)                                                                          \
    C(isTodayNewWord, "is_today_new_word", Bool)                                                             \
    C(learnedTimes, "learned_times", Int)                                                                    \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// Besides the id key, this table has a UNIQUE constraint on (user_id, book_mark_name). Two rows
// with different ids but the same user and name conflict: (1, u1, "a") and (2, u1, "a") cannot
// coexist, while (2, u2, "a") can. An upsert that resolves conflicts on id alone still fails on
// the second rule.
#define WELKO_COLS_BOOK_MARKS(C, D)                                                                          \
    C(id, "id", Text)                                                                                        \
    C(userId, "user_id", Text)                                                                               \
    C(bookMarkName, "book_mark_name", Text)                                                                  \
    C(spell, "spell", Text)                                                                                  \
    C(position, "position", Int)                                                                             \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// parent_id is nullable, so a group can exist without a parent, and a query for those groups needs
// IS NULL. display_index is neither part of the key nor unique, so sorting by it alone leaves the
// order of equal values undefined.
#define WELKO_COLS_DICT_GROUPS(C, D)                                                                         \
    C(id, "id", Text)                                                                                        \
    C(name, "name", Text)                                                                                    \
    C(parentId, "parent_id", OptText)                                                                        \
    C(displayIndex, "display_index", Int)

// Both columns form the key, so a row says nothing beyond its own existence. Moving a dictionary
// to another group therefore changes the key itself, and a dictionary may be linked to several
// groups at once.
#define WELKO_COLS_GROUP_AND_DICT_LINKS(C, D)                                                                \
    C(groupId, "group_id", Text)                                                                             \
    C(dictId, "dict_id", Text)

// The default must yield whole seconds to match how Time is stored. strftime('%s', ...) gives the
// seconds since 1970 as text and CAST makes an integer of it: '1970-01-02 00:00:00' becomes
// '86400' and then 86400. CURRENT_TIMESTAMP is in UTC. The outer parentheses are required, because
// SQLite accepts an expression as a default only inside them. The column "index" is an SQL keyword
// and has to be quoted; it is outside the key (user_id, study_step).
#define WELKO_COLS_USER_STUDY_STEPS(C, D)                                                                    \
    C(userId, "user_id", Text)                                                                               \
    C(studyStep, "study_step", Text)                                                                         \
    C(index, "index", Int)                                                                                   \
    C(state, "state", Text)                                                                                  \
    D(createTime, "create_time", Time, "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))")               \
    C(updateTime, "update_time", OptTime)

// A date-time is part of the key here, compared to the second. For one user, a for_learning_date
// of 00:00:00 and one of 08:30:00 on the same day are 30600 seconds apart and so are two different
// rows. The table holds one row per user and day only as long as callers bring the value to the
// same time of day before writing or looking up.
#define WELKO_COLS_DAKAS(C, D)                                                                               \
    C(userId, "user_id", Text)                                                                               \
    C(forLearningDate, "for_learning_date", Time)                                                            \
    C(textContent, "text_content", OptText)                                                                  \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// As in user_db_logs, update_time is required, so a new row has to set it along with create_time
// and oper_time. A separate id is the key, so the same user may repeat the same operation, even
// within one second, without a conflict.
#define WELKO_COLS_USER_OPERS(C, D)                                                                          \
    C(id, "id", Text)                                                                                        \
    C(userId, "user_id", Text)                                                                               \
    C(operType, "oper_type", Text)                                                                           \
    C(operTime, "oper_time", Time)                                                                           \
    C(remark, "remark", OptText)                                                                             \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", Time)

// The key (user_id, word_id) lets a word be mastered once per user. master_at_time and create_time
// are separate required columns and neither has a default, so an insert must supply both even when
// they hold the same moment.
#define WELKO_COLS_MASTERED_WORDS(C, D)                                                                      \
    C(userId, "user_id", Text)                                                                               \
    C(wordId, "word_id", Text)                                                                               \
    C(masterAtTime, "master_at_time", Time)                                                                  \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// delta and vumble are both stored, and nothing here computes one from the other, so the writer
// has to keep them consistent. delta is a signed Int, so a decrease can be stored as a negative
// number. the_time is the one time column of the list; there is no create_time or update_time.
#define WELKO_COLS_USER_VUMBLE_LOGS(C, D)                                                                    \
    C(id, "id", Text)                                                                                        \
    C(userId, "user_id", Text)                                                                               \
    C(delta, "delta", Int)                                                                                   \
    C(vumble, "vumble", Int)                                                                                 \
    C(theTime, "the_time", Time)                                                                             \
    C(reason, "reason", Text)

// Apart from the two times a row holds nothing but its key, so the presence of the row is the
// information: marking a word inserts it, and taking the mark away means deleting it. A second
// insert for the same user and word conflicts with the key.
#define WELKO_COLS_USER_WRONG_WORDS(C, D)                                                                    \
    C(userId, "user_id", Text)                                                                               \
    C(wordId, "word_id", Text)                                                                               \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// The inner quotes belong to the SQL text, which makes the default a string literal. Inserts that
// leave id out all receive 'singleton', so a second one collides with the primary key, and the
// table stays at one row on that path. The C++ field does not take this default: a
// default-constructed SysDbVersionData has an empty id, so code that writes the whole record has
// to set it.
#define WELKO_COLS_SYS_DB_VERSION(C, D)                                                                      \
    D(id, "id", Text, "'singleton'")                                                                         \
    C(version, "version", Int)                                                                               \
    C(lastSyncTime, "last_sync_time", OptTime)                                                               \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// hand comes before foot, the reverse of word_images, and the writer's column is author, not
// author_id. Code shared between the two tables cannot rely on position or on column name for
// these. word_id is outside the key, so one word can have several rows.
#define WELKO_COLS_WORD_SHORT_DESC_CHINESES(C, D)                                                            \
    C(id, "id", Text)                                                                                        \
    C(wordId, "word_id", Text)                                                                               \
    C(content, "content", Text)                                                                              \
    C(hand, "hand", Int)                                                                                     \
    C(foot, "foot", Int)                                                                                     \
    C(author, "author", Text)                                                                                \
    C(createTime, "create_time", Time)                                                                       \
    C(updateTime, "update_time", OptTime)

// ---------------------------------------------------------------------------------------------------
// Generators.

#define WELKO_FIELD_C(field, col, Type) dbtypes::Type field{};
// The default is dropped on purpose of shape alone: C++ fields are value-initialised with {}
// whatever the SQL default says, so Int fields start at 0 and Bool fields at false. Each generator
// needs both a C and a D form, since list entries pass three or four arguments.
#define WELKO_FIELD_D(field, col, Type, def) dbtypes::Type field{};
// Builds one column descriptor from the SQL name, the field name as text, the pointer to the
// member and a null default. R is not a parameter: it must be an alias in the scope where the list
// is expanded, as columns() provides. The comma at the end separates the tuple arguments.
#define WELKO_COLDEF_C(field, col, Type) ColumnDef<R, dbtypes::Type>{col, #field, &R::field, nullptr},
// Differs from the C form in passing the default's SQL text through. It remains text even for an
// Int column, so popularity carries "999" and not the number, and a null pointer is what tells a
// column without a default from one with a default.
#define WELKO_COLDEF_D(field, col, Type, def) ColumnDef<R, dbtypes::Type>{col, #field, &R::field, def},
// Wraps the column type in Value, which adds a present-or-absent state outside the type's own
// null. A nullable column in a partial row thus has three states: absent, present and null, or
// present with a value.
#define WELKO_VALUE_C(field, col, Type) Value<dbtypes::Type> field;
// The SQL default is ignored here too. A D column in a partial row is simply absent until it is
// set, and leaving it out of the INSERT is what lets the database apply its default.
#define WELKO_VALUE_D(field, col, Type, def) Value<dbtypes::Type> field;
// The same descriptor for a partial row, where the member type is Value of the column type, so the
// pointer type differs from that of WELKO_COLDEF_C even though the names match. R has to be the
// partial row here, not the row record.
#define WELKO_VALDEF_C(field, col, Type) ColumnDef<R, Value<dbtypes::Type>>{col, #field, &R::field, nullptr},
// Passes the default text on as well, so the descriptor of a D column is complete in both the row
// and the partial-row tuple. Both tuples come from the same list, so the same index means the same
// column in each.
#define WELKO_VALDEF_D(field, col, Type, def) ColumnDef<R, Value<dbtypes::Type>>{col, #field, &R::field, def},

// A row record: one field per column in column order, compared by value.
#define WELKO_ROW(RowT, COLS)                                                                                \
    struct RowT {                                                                                            \
        COLS(WELKO_FIELD_C, WELKO_FIELD_D)                                                                   \
        bool operator==(const RowT&) const = default;                                                        \
        nlohmann::ordered_json toJson() const;                                                               \
        /* the compact JSON text, as change-log entries carry it */                                          \
        QString toJsonText() const;                                                                          \
        QString toString() const;                                                                            \
        static RowT fromJson(const nlohmann::json& json);                                                    \
        static RowT fromJson(const nlohmann::ordered_json& json);                                            \
        static RowT fromJsonText(const QString& text);                                                       \
    };

// The generators leave a comma after each column, so the nullptr at the end of make_tuple is
// needed to close the argument list. The tuple is therefore one longer than the table: LocalParam
// has 3 columns and 4 elements, and code walking it must skip the last. The trailing arguments are
// the SQL names of the key columns, at least one, from which std::array deduces its size:
// "user_id", "sentence_id" gives 2. constraintText is a further table constraint, or nullptr for
// none.
#define WELKO_TABLE(RowT, COLS, sqlNameText, getterText, constraintText, ...)                                \
    template <> struct TableTraits<RowT> {                                                                   \
        static constexpr const char* sqlName = sqlNameText;                                                  \
        static constexpr const char* getterName = getterText;                                                \
        static constexpr const char* rowName = #RowT;                                                        \
        static constexpr const char* constraint = constraintText;                                            \
        static constexpr std::array primaryKey{__VA_ARGS__};                                                 \
        static constexpr auto columns() {                                                                    \
            using R = RowT;                                                                                  \
            return std::make_tuple(COLS(WELKO_COLDEF_C, WELKO_COLDEF_D) nullptr);                            \
        }                                                                                                    \
    };

// A partial row: one present-or-absent Value per column, in column order, then rowid.
#define WELKO_COMPANION(CompT, RowT, COLS)                                                                   \
    struct CompT {                                                                                           \
        COLS(WELKO_VALUE_C, WELKO_VALUE_D)                                                                   \
        Value<qint64> rowid;                                                                                 \
        bool operator==(const CompT&) const = default;                                                       \
        QString toString() const;                                                                            \
    };                                                                                                       \
    template <> struct CompanionTraits<CompT> {                                                              \
        using Row = RowT;                                                                                    \
        static constexpr const char* name = #CompT;                                                          \
        static constexpr auto columns() {                                                                    \
            using R = CompT;                                                                                 \
            return std::make_tuple(COLS(WELKO_VALDEF_C, WELKO_VALDEF_D) nullptr);                            \
        }                                                                                                    \
    };

// Declared without a body, so naming a member of it for a type that has no specialisation is
// invalid; the constraint on the second qHash relies on this to turn other types away. It has to
// stand before the first WELKO_COMPANION use, but may follow the macro's definition, which is not
// compiled until it is expanded. The specialisations' columns() does not include rowid, so code
// that handles rowid has to treat it apart from the tuple.
template <typename Companion> struct CompanionTraits;

// ---------------------------------------------------------------------------------------------------
// The tables, in creation order.

WELKO_ROW(User, WELKO_COLS_USERS)
WELKO_TABLE(User, WELKO_COLS_USERS, "users", "users", nullptr, "id")
WELKO_COMPANION(UsersCompanion, User, WELKO_COLS_USERS)

WELKO_ROW(LocalParam, WELKO_COLS_LOCAL_PARAMS)
WELKO_TABLE(LocalParam, WELKO_COLS_LOCAL_PARAMS, "local_params", "localParams", nullptr, "name")
WELKO_COMPANION(LocalParamsCompanion, LocalParam, WELKO_COLS_LOCAL_PARAMS)

WELKO_ROW(Level, WELKO_COLS_LEVELS)
WELKO_TABLE(Level, WELKO_COLS_LEVELS, "levels", "levels", nullptr, "id")

WELKO_ROW(VotedSentence, WELKO_COLS_VOTED_SENTENCES)
WELKO_TABLE(VotedSentence, WELKO_COLS_VOTED_SENTENCES, "voted_sentences", "votedSentences", nullptr,
            "user_id", "sentence_id")

WELKO_ROW(VotedChinese, WELKO_COLS_VOTED_CHINESES)
WELKO_TABLE(VotedChinese, WELKO_COLS_VOTED_CHINESES, "voted_chineses", "votedChineses", nullptr, "user_id",
            "chinese_id")

WELKO_ROW(VotedWordImage, WELKO_COLS_VOTED_WORD_IMAGES)
WELKO_TABLE(VotedWordImage, WELKO_COLS_VOTED_WORD_IMAGES, "voted_word_images", "votedWordImages", nullptr,
            "user_id", "image_id")

WELKO_ROW(LearningDict, WELKO_COLS_LEARNING_DICTS)
WELKO_TABLE(LearningDict, WELKO_COLS_LEARNING_DICTS, "learning_dicts", "learningDicts", nullptr, "user_id",
            "dict_id")
WELKO_COMPANION(LearningDictsCompanion, LearningDict, WELKO_COLS_LEARNING_DICTS)

WELKO_ROW(Dict, WELKO_COLS_DICTS)
WELKO_TABLE(Dict, WELKO_COLS_DICTS, "dicts", "dicts", nullptr, "id")
WELKO_COMPANION(DictsCompanion, Dict, WELKO_COLS_DICTS)

WELKO_ROW(Word, WELKO_COLS_WORDS)
WELKO_TABLE(Word, WELKO_COLS_WORDS, "words", "words", nullptr, "id")

WELKO_ROW(UserDbLog, WELKO_COLS_USER_DB_LOGS)
WELKO_TABLE(UserDbLog, WELKO_COLS_USER_DB_LOGS, "user_db_logs", "userDbLogs", nullptr, "id")

WELKO_ROW(UserDbVersion, WELKO_COLS_USER_DB_VERSIONS)
WELKO_TABLE(UserDbVersion, WELKO_COLS_USER_DB_VERSIONS, "user_db_versions", "userDbVersions", nullptr,
            "user_id")

WELKO_ROW(DictWord, WELKO_COLS_DICT_WORDS)
WELKO_TABLE(DictWord, WELKO_COLS_DICT_WORDS, "dict_words", "dictWords", nullptr, "dict_id", "word_id")
WELKO_COMPANION(DictWordsCompanion, DictWord, WELKO_COLS_DICT_WORDS)

WELKO_ROW(WordImage, WELKO_COLS_WORD_IMAGES)
WELKO_TABLE(WordImage, WELKO_COLS_WORD_IMAGES, "word_images", "wordImages", nullptr, "id")

WELKO_ROW(VerbTense, WELKO_COLS_VERB_TENSES)
WELKO_TABLE(VerbTense, WELKO_COLS_VERB_TENSES, "verb_tenses", "verbTenses", nullptr, "id")

WELKO_ROW(Synonym, WELKO_COLS_SYNONYMS)
WELKO_TABLE(Synonym, WELKO_COLS_SYNONYMS, "synonyms", "synonyms", nullptr, "meaning_item_id", "word_id")

WELKO_ROW(SimilarWord, WELKO_COLS_SIMILAR_WORDS)
WELKO_TABLE(SimilarWord, WELKO_COLS_SIMILAR_WORDS, "similar_words", "similarWords", nullptr, "word_id",
            "similar_word_id")

WELKO_ROW(Cigen, WELKO_COLS_CIGENS)
WELKO_TABLE(Cigen, WELKO_COLS_CIGENS, "cigens", "cigens", nullptr, "id")

WELKO_ROW(CigenWordLink, WELKO_COLS_CIGEN_WORD_LINKS)
WELKO_TABLE(CigenWordLink, WELKO_COLS_CIGEN_WORD_LINKS, "cigen_word_links", "cigenWordLinks", nullptr,
            "cigen_id", "word_id")

WELKO_ROW(MeaningItem, WELKO_COLS_MEANING_ITEMS)
WELKO_TABLE(MeaningItem, WELKO_COLS_MEANING_ITEMS, "meaning_items", "meaningItems", nullptr, "id")

WELKO_ROW(Sentence, WELKO_COLS_SENTENCES)
WELKO_TABLE(Sentence, WELKO_COLS_SENTENCES, "sentences", "sentences", nullptr, "id")

WELKO_ROW(LearningWord, WELKO_COLS_LEARNING_WORDS)
WELKO_TABLE(LearningWord, WELKO_COLS_LEARNING_WORDS, "learning_words", "learningWords", nullptr, "user_id",
            "word_id")

WELKO_ROW(BookMark, WELKO_COLS_BOOK_MARKS)
WELKO_TABLE(BookMark, WELKO_COLS_BOOK_MARKS, "book_marks", "bookMarks", "UNIQUE (user_id, book_mark_name)",
            "id")
WELKO_COMPANION(BookMarksCompanion, BookMark, WELKO_COLS_BOOK_MARKS)

WELKO_ROW(DictGroup, WELKO_COLS_DICT_GROUPS)
WELKO_TABLE(DictGroup, WELKO_COLS_DICT_GROUPS, "dict_groups", "dictGroups", nullptr, "id")

WELKO_ROW(GroupAndDictLink, WELKO_COLS_GROUP_AND_DICT_LINKS)
WELKO_TABLE(GroupAndDictLink, WELKO_COLS_GROUP_AND_DICT_LINKS, "group_and_dict_links", "groupAndDictLinks",
            nullptr, "group_id", "dict_id")

WELKO_ROW(UserStudyStep, WELKO_COLS_USER_STUDY_STEPS)
WELKO_TABLE(UserStudyStep, WELKO_COLS_USER_STUDY_STEPS, "user_study_steps", "userStudySteps", nullptr,
            "user_id", "study_step")

WELKO_ROW(Daka, WELKO_COLS_DAKAS)
WELKO_TABLE(Daka, WELKO_COLS_DAKAS, "dakas", "dakas", nullptr, "user_id", "for_learning_date")

WELKO_ROW(UserOper, WELKO_COLS_USER_OPERS)
WELKO_TABLE(UserOper, WELKO_COLS_USER_OPERS, "user_opers", "userOpers", nullptr, "id")
WELKO_COMPANION(UserOpersCompanion, UserOper, WELKO_COLS_USER_OPERS)

WELKO_ROW(MasteredWord, WELKO_COLS_MASTERED_WORDS)
WELKO_TABLE(MasteredWord, WELKO_COLS_MASTERED_WORDS, "mastered_words", "masteredWords", nullptr, "user_id",
            "word_id")

WELKO_ROW(UserVumbleLog, WELKO_COLS_USER_VUMBLE_LOGS)
WELKO_TABLE(UserVumbleLog, WELKO_COLS_USER_VUMBLE_LOGS, "user_vumble_logs", "userVumbleLogs", nullptr, "id")

WELKO_ROW(UserWrongWord, WELKO_COLS_USER_WRONG_WORDS)
WELKO_TABLE(UserWrongWord, WELKO_COLS_USER_WRONG_WORDS, "user_wrong_words", "userWrongWords", nullptr,
            "user_id", "word_id")

WELKO_ROW(SysDbVersionData, WELKO_COLS_SYS_DB_VERSION)
WELKO_TABLE(SysDbVersionData, WELKO_COLS_SYS_DB_VERSION, "sys_db_version", "sysDbVersion", nullptr, "id")

WELKO_ROW(WordShortDescChinese, WELKO_COLS_WORD_SHORT_DESC_CHINESES)
WELKO_TABLE(WordShortDescChinese, WELKO_COLS_WORD_SHORT_DESC_CHINESES, "word_short_desc_chineses",
            "wordShortDescChineses", nullptr, "id")

// LocalParamsCompanion.insert: the two required columns present, the rest absent.
inline LocalParamsCompanion localParamsCompanionInsert(QString name, QString value) {
    // Starts with its values absent, so description and rowid stay that way without being
    // mentioned below.
    LocalParamsCompanion c;
    // Assigning a plain value is what marks the column as present. There is no check on the text,
    // so an empty name is assigned like any other. The parameters are taken by value and moved,
    // which avoids a copy when the caller passes a temporary.
    c.name = std::move(name);
    // Set here because value is required and has no SQL default: an INSERT built without it would
    // violate NOT NULL.
    c.value = std::move(value);
    // The caller can still set description on the result before using it.
    return c;
}

// All 32 row records, in creation order (allSchemaEntities).
#define WELKO_FOR_EACH_ROW(X)                                                                                \
    X(User)                                                                                                  \
    X(LocalParam)                                                                                            \
    X(Level)                                                                                                 \
    X(VotedSentence)                                                                                         \
    X(VotedChinese)                                                                                          \
    X(VotedWordImage)                                                                                        \
    X(LearningDict)                                                                                          \
    X(Dict)                                                                                                  \
    X(Word)                                                                                                  \
    X(UserDbLog)                                                                                             \
    X(UserDbVersion)                                                                                         \
    X(DictWord)                                                                                              \
    X(WordImage)                                                                                             \
    X(VerbTense)                                                                                             \
    X(Synonym)                                                                                               \
    X(SimilarWord)                                                                                           \
    X(Cigen)                                                                                                 \
    X(CigenWordLink)                                                                                         \
    X(MeaningItem)                                                                                           \
    X(Sentence)                                                                                              \
    X(LearningWord)                                                                                          \
    X(BookMark)                                                                                              \
    X(DictGroup)                                                                                             \
    X(GroupAndDictLink)                                                                                      \
    X(UserStudyStep)                                                                                         \
    X(Daka)                                                                                                  \
    X(UserOper)                                                                                              \
    X(MasteredWord)                                                                                          \
    X(UserVumbleLog)                                                                                         \
    X(UserWrongWord)                                                                                         \
    X(SysDbVersionData)                                                                                      \
    X(WordShortDescChinese)

// The 7 partial rows, in the order of their tables. X is expanded without separators, so it must
// bring its own semicolon or comma. The list is kept by hand: a new WELKO_COMPANION line has to be
// added here as well, or code generated through this macro passes over it without an error from
// this header. Tables such as Level and Word have no partial row and so no entry.
#define WELKO_FOR_EACH_COMPANION(X)                                                                          \
    X(UsersCompanion)                                                                                        \
    X(LocalParamsCompanion)                                                                                  \
    X(LearningDictsCompanion)                                                                                \
    X(DictsCompanion)                                                                                        \
    X(DictWordsCompanion)                                                                                    \
    X(BookMarksCompanion)                                                                                    \
    X(UserOpersCompanion)

// Hashes that follow equality: equal rows (and equal partial rows) hash alike.
template <typename Row>
requires requires {
    TableTraits<Row>::sqlName;
}
// The constraint admits only types for which TableTraits supplies an sqlName, so this template
// does not compete for unrelated key types. It also keeps it apart from the overload below, which
// has the same parameter list: row records have TableTraits, partial rows have CompanionTraits,
// and no type declared here has both. The rows and this function share a namespace, so QHash and
// QSet find it by argument-dependent lookup.
size_t qHash(const Row& row, size_t seed = 0) {
    // The seed is mixed in after the row is hashed, so equal rows still agree for any one seed.
    // With a row hash of 12 and a seed of 10 the result is 6, and with the default seed of 0 it is
    // the row hash itself. A field that takes part in the hash must also take part in equality, or
    // equal rows could land in different buckets.
    return RowCodec<Row>::hash(row) ^ seed;
}
// The same arrangement for partial rows. Equality there covers the present-or-absent state of each
// Value and rowid too, so a partial row whose description is absent differs from one where it is
// present and null.
template <typename Companion>
requires requires {
    CompanionTraits<Companion>::name;
}
// Changing a partial row while it is a key in a QHash or QSet would leave it filed under its old
// hash; build it completely first, then insert it.
size_t qHash(const Companion& companion, size_t seed = 0) {
    // Hashing goes through CompanionCodec and not RowCodec, so the hash of a partial row with
    // every column present need not match that of the row record holding the same values. The two
    // are different key types and are not meant to be looked up in place of each other.
    return CompanionCodec<Companion>::hash(companion) ^ seed;
}
