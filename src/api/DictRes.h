/*
 * Declares the value types that make up a word book and their conversions to and from JSON.
 * DictRes owns all the records by value; they refer to one another by id texts and not by
 * pointers, so copying a DictRes copies everything and leaves nothing dangling. A plain member
 * stands for a required key and a std::optional for one that may be missing.
 */
#pragma once

// A word book's resources as "/res/getDictResById.do" returns them, and the picture record of the
// picture upload. Required texts must be JSON strings; integers accept any number (truncated);
// createTime is required and read 8 hours later; updateTime may be absent. Any rule broken makes the
// whole reply unreadable.

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

// Numbers and flags have initial values because a plain local struct would otherwise hold
// indeterminate ones until it is filled. Texts and times start out empty by themselves.
struct DictDto {
    QString id;
    bool isReady = false;
    bool isShared = false;
    QString name;
    int wordCount = 0;
    QString ownerId;
    bool visible = false;
    QDateTime createTime;
    // Empty when the record came without an update time; test it before use and don't take it for
    // the creation time.
    std::optional<QDateTime> updateTime;

    // Static, so it can be passed by address to the list and object readers, as
    // DictRes::fromJson() does.
    static DictDto fromJson(const nlohmann::json& j);
    // Declaring this needs just the forward header, but code that calls it has to include the full
    // nlohmann/json.hpp, because the result is returned by value.
    nlohmann::ordered_json toJson() const;
};

// The pair of ids ties a word to a book. There is no id for the link itself.
struct DictWordDto {
    QString dictId;
    QString wordId;
    int seq = 0;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static DictWordDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct WordDto {
    QString id;
    // An absent pronunciation is nullopt and an empty one is an empty text; both can occur, so
    // test for a value and for text.
    std::optional<QString> americaPronounce;
    std::optional<QString> britishPronounce;
    std::optional<QString> groupInfo;
    std::optional<QString> longDesc;
    int popularity = 0;
    std::optional<QString> pronounce;
    std::optional<QString> shortDesc;
    QString spell;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static WordDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct MeaningItemDto {
    QString id;
    QString wordId;
    // May be empty, so a meaning item can't be assumed to name a book; wordId is required.
    std::optional<QString> dictId;
    QString ciXing;
    QString meaning;
    int popularity = 0;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static MeaningItemDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// The only record here without times, so code that handles records by their update time has to
// leave it out.
struct SimilarWordDto {
    QString wordId;
    QString similarWordId;
    QString similarWordSpell;
    int distance = 0;

    static SimilarWordDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct SynonymDto {
    QString meaningItemId;
    QString wordId;
    QString spell;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static SynonymDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct SentenceDto {
    QString id;
    QString english;
    QString chinese;
    QString englishDigest;
    // Free text as received, with no enum behind it.
    QString theType;
    int handCount = 0;
    int footCount = 0;
    QString authorId;
    QString meaningItemId;
    QString wordMeaning;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static SentenceDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct WordImageDto {
    QString id;
    // Holds text that names the picture, not the picture's data.
    QString imageFile;
    int foot = 0;
    int hand = 0;
    QString authorId;
    QString wordId;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static WordImageDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct VerbTenseDto {
    QString id;
    QString tenseType;
    // Both this and wordId may be empty in a record that reads well, since only the id, tenseType
    // and createTime are required.
    std::optional<QString> tensedSpell;
    std::optional<QString> wordId;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static VerbTenseDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct CigenDto {
    QString id;
    QString description;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static CigenDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct CigenWordLinkDto {
    QString cigenId;
    QString wordId;
    QString theExplain;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static CigenWordLinkDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// Every field may be absent or null (none); an empty list stays an empty list.
struct DictRes {
    // Empty when the reply has no book object, even if lists did come; check it apart from the
    // lists.
    std::optional<DictDto> dict;
    // For this and the lists below, check the optional before looping. No value means the list was
    // not sent, while an empty vector means it was sent with nothing in it.
    std::optional<std::vector<DictWordDto>> dictWords;
    std::optional<std::vector<WordDto>> words;
    std::optional<std::vector<MeaningItemDto>> meaningItems;
    std::optional<std::vector<SimilarWordDto>> similarWords;
    std::optional<std::vector<SynonymDto>> synonyms;
    std::optional<std::vector<SentenceDto>> sentences;
    std::optional<std::vector<WordImageDto>> images;
    std::optional<std::vector<VerbTenseDto>> verbTenses;
    std::optional<std::vector<CigenDto>> cigens;
    std::optional<std::vector<CigenWordLinkDto>> cigenWordLinks;

    static DictRes fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};
