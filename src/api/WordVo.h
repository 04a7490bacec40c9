#pragma once

// The word records and the word-book records they nest. Records compare by identity (they have no
// operator==), except DictVo, equal by id.
//
// Texts in these records come from the back end and from other users (meanings, sentences, short
// descriptions, names): screens show them as plain text, never as rich text. Sentences may carry
// "<b>" marks around the word; a screen that highlights them must do so itself, after escaping.

#include "api/UserVo.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

struct DictWordVo;
struct WordVo;

// A word book. "0" is the general dictionary.
struct DictVo {
    QString id;
    std::optional<QString> name;
    std::optional<QString> shortName;
    std::optional<UserVo> owner;
    std::optional<bool> isShared;
    std::optional<bool> isReady;
    std::optional<bool> visible;
    std::optional<std::vector<DictWordVo>> dictWords;
    std::optional<int> wordCount;
    std::optional<QDateTime> createTime;
    std::optional<QDateTime> updateTime;

    // Equal by id alone, so a list of books finds a book by id.
    bool operator==(const DictVo& o) const { return id == o.id; }
    QString toString() const { return QStringLiteral("DictVo"); }

    static DictVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

size_t qHash(const DictVo& d, size_t seed = 0);

struct DictGroupVo {
    QString name;
    std::optional<std::vector<DictVo>> dicts;
    std::shared_ptr<DictGroupVo> dictGroup;
    std::optional<std::vector<DictVo>> allDicts;

    static DictGroupVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct SentenceVo {
    QString id;
    std::optional<QString> english;
    std::optional<QString> chinese;
    std::optional<QString> wordMeaning;
    std::optional<QString> englishDigest;
    QString theType;
    int footCount = 0;
    int handCount = 0;
    UserVo author;
    std::optional<bool> voted;

    static SentenceVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct MeaningItemVo;

struct SynonymVo {
    std::shared_ptr<MeaningItemVo> meaningItem;
    QString wordId;
    QString spell;

    static SynonymVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct MeaningItemVo {
    std::optional<QString> id;
    // "n.", "v.", "vt.", ...; none and "" both mean untagged.
    std::optional<QString> ciXing;
    std::optional<QString> meaning;
    std::optional<DictVo> dict;
    std::optional<std::vector<SynonymVo>> synonyms;
    std::optional<std::vector<SentenceVo>> sentences;

    static MeaningItemVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct WordImageVo {
    QString id;
    QString imageFile;
    int hand = 0;
    int foot = 0;
    UserVo author;

    static WordImageVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct WordShortDescChineseVo {
    QString id;
    std::shared_ptr<WordVo> word;
    int hand = 0;
    int foot = 0;
    UserVo author;
    QString content;

    static WordShortDescChineseVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct CigenVo {
    QString id;
    QString description;

    static CigenVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct CigenWordLinkVo {
    CigenVo cigen;
    QString theExplain;

    static CigenWordLinkVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct WordVo {
    std::optional<QString> id;
    QString spell;
    std::optional<QString> britishPronounce;
    std::optional<QString> americaPronounce;
    std::optional<QString> pronounce;
    std::optional<int> popularity;
    std::optional<QString> groupInfo;
    std::optional<QString> longDesc;
    std::optional<QString> shortDesc;
    // When set, the whole meaning display (getMeaningStr), even when empty.
    std::optional<QString> meaningStr;
    std::optional<QDateTime> createTime;
    std::optional<QDateTime> updateTime;
    std::optional<std::vector<MeaningItemVo>> meaningItems;
    std::optional<std::vector<WordVo>> similarWords;
    std::optional<std::vector<CigenWordLinkVo>> cigenWordLinks;
    std::optional<std::vector<WordShortDescChineseVo>> shortDescChineses;
    std::optional<std::vector<WordImageVo>> images;

    // The meanings merged by part of speech: each Chinese term once per part of speech, "vt." and
    // "vi." with equal meanings folded into "v.", an untagged meaning dropped when all its terms occur
    // under a part of speech. The items carry only ciXing and meaning. Computed afresh on each call.
    std::vector<MeaningItemVo> getMergedMeaningItems() const;
    // One line per merged item: "ciXing meaning", tidied separators; meaningStr wins when set.
    QString getMeaningStr() const;
    void setMeaningStr(QString text) { meaningStr = std::move(text); }
    // The sentences of all meaning items, item by item (a new list each time).
    std::vector<SentenceVo> sentences() const;

    static WordVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// A word's place in a word book.
struct DictWordVo {
    DictVo dict;
    WordVo word;
    int seq = 0;
    std::optional<QDateTime> createTime;
    std::optional<QDateTime> updateTime;

    static DictWordVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// A verb form; written only.
struct VerbTenseVo {
    QString id;
    WordVo word;
    std::optional<QString> tenseType;
    QString tensedSpell;

    nlohmann::ordered_json toJson() const;
};

// The reply of "/searchWord.do" (a bare object). All fields null stands for "nothing found".
struct SearchWordResult {
    std::optional<WordVo> word;
    std::optional<std::vector<SentenceVo>> sentencesWithUGC;
    std::optional<bool> isInMySelectedDicts;
    std::optional<bool> isInRawWordDict;
    std::optional<QString> soundPath;

    static SearchWordResult fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// A feedback message between the user and the system. `content` is typed by people: plain text only.
struct MsgVo {
    QString id;
    std::optional<QString> fromUserName;
    std::optional<QString> fromUserNickName;
    std::optional<QString> toUserName;
    std::optional<QString> toUserNickName;
    QString content;
    std::optional<QString> createTimeForDisplay;
    QString msgType;
    UserVo fromUser;
    QDateTime createTime;
    bool viewed = false;
    UserVo toUser;

    static MsgVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};
