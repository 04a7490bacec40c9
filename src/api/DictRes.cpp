/*
 * Converts the records of a word book between JSON and plain structs. Each fromJson() hands the
 * value to object() with the type's name, then fills a fresh struct key by key through the req and
 * opt readers of WireJson.h; each toJson() writes the same keys back through w(). DictRes sits on
 * top and passes the records' fromJson() functions to the list readers, so one call reads the
 * whole tree. No state is shared between calls. A new field needs a line in both directions,
 * besides its member in the header.
 */
#include "api/DictRes.h"

#include "api/WireJson.h"

using namespace wire;

// Works on a local struct that is returned once every field has been read. The choice of reader
// sets the rule for a key: a req reader for a required one, an opt reader for one that may be
// missing, and the member's type has to match that choice.
DictDto DictDto::fromJson(const Json& j) {
    object(j, "DictDto");
    DictDto d;
    d.id = reqStr(j, "id");
    d.isReady = reqBool(j, "isReady");
    d.isShared = reqBool(j, "isShared");
    d.name = reqStr(j, "name");
    d.wordCount = reqInt(j, "wordCount");
    d.ownerId = reqStr(j, "ownerId");
    d.visible = reqBool(j, "visible");
    // The kept time is the shifted one, not the one in the text: 20:00 in the reply becomes 04:00
    // of the next day. Code that compares it with other times must use times read the same way.
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

// OJson keeps keys in the order they are inserted, so the order of these lines is the order of the
// output. Moving a line changes the text produced, though not its meaning as JSON.
OJson DictDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["isReady"] = w(isReady);
    j["isShared"] = w(isShared);
    j["name"] = w(name);
    j["wordCount"] = w(wordCount);
    j["ownerId"] = w(ownerId);
    j["visible"] = w(visible);
    j["createTime"] = w(createTime);
    // The key is assigned even when there is no update time, so it is present in the output either
    // way; w() decides what stands for an empty optional.
    j["updateTime"] = w(updateTime);
    return j;
}

// Links a book to a word by their ids and gives the link a number, seq. The word's own data is not
// nested here; it comes in the words list of DictRes.
DictWordDto DictWordDto::fromJson(const Json& j) {
    object(j, "DictWordDto");
    DictWordDto d;
    d.dictId = reqStr(j, "dictId");
    d.wordId = reqStr(j, "wordId");
    d.seq = reqInt(j, "seq");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson DictWordDto::toJson() const {
    OJson j = OJson::object();
    j["dictId"] = w(dictId);
    j["wordId"] = w(wordId);
    j["seq"] = w(seq);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// Only the id, spelling, popularity and creation time are required. The pronunciations,
// descriptions and group info may be missing, and they stay empty optionals instead of becoming
// empty texts, so the two cases can be told apart.
WordDto WordDto::fromJson(const Json& j) {
    object(j, "WordDto");
    WordDto d;
    d.id = reqStr(j, "id");
    d.americaPronounce = optStr(j, "americaPronounce");
    d.britishPronounce = optStr(j, "britishPronounce");
    d.groupInfo = optStr(j, "groupInfo");
    d.longDesc = optStr(j, "longDesc");
    d.popularity = reqInt(j, "popularity");
    d.pronounce = optStr(j, "pronounce");
    d.shortDesc = optStr(j, "shortDesc");
    d.spell = reqStr(j, "spell");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson WordDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["americaPronounce"] = w(americaPronounce);
    j["britishPronounce"] = w(britishPronounce);
    j["groupInfo"] = w(groupInfo);
    j["longDesc"] = w(longDesc);
    j["popularity"] = w(popularity);
    j["pronounce"] = w(pronounce);
    j["shortDesc"] = w(shortDesc);
    j["spell"] = w(spell);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// The dictionary id is the one optional text here. A missing one leaves dictId without a value and
// does not reject the item, while a missing wordId, ciXing or meaning does.
MeaningItemDto MeaningItemDto::fromJson(const Json& j) {
    object(j, "MeaningItemDto");
    MeaningItemDto d;
    d.id = reqStr(j, "id");
    d.wordId = reqStr(j, "wordId");
    d.dictId = optStr(j, "dictId");
    d.ciXing = reqStr(j, "ciXing");
    d.meaning = reqStr(j, "meaning");
    d.popularity = reqInt(j, "popularity");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson MeaningItemDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["wordId"] = w(wordId);
    j["dictId"] = w(dictId);
    j["ciXing"] = w(ciXing);
    j["meaning"] = w(meaning);
    j["popularity"] = w(popularity);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// Carries no creation or update time, unlike the other records in this reply, so no shifted reader
// is used. The spelling of the similar word comes along with its id, so it can be shown without
// looking that word up.
SimilarWordDto SimilarWordDto::fromJson(const Json& j) {
    object(j, "SimilarWordDto");
    SimilarWordDto d;
    d.wordId = reqStr(j, "wordId");
    d.similarWordId = reqStr(j, "similarWordId");
    d.similarWordSpell = reqStr(j, "similarWordSpell");
    d.distance = reqInt(j, "distance");
    return d;
}

OJson SimilarWordDto::toJson() const {
    OJson j = OJson::object();
    j["wordId"] = w(wordId);
    j["similarWordId"] = w(similarWordId);
    j["similarWordSpell"] = w(similarWordSpell);
    j["distance"] = w(distance);
    return j;
}

// Has no id of its own: the record names a meaning item and a word, and repeats the word's
// spelling.
SynonymDto SynonymDto::fromJson(const Json& j) {
    object(j, "SynonymDto");
    SynonymDto d;
    d.meaningItemId = reqStr(j, "meaningItemId");
    d.wordId = reqStr(j, "wordId");
    d.spell = reqStr(j, "spell");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson SynonymDto::toJson() const {
    OJson j = OJson::object();
    j["meaningItemId"] = w(meaningItemId);
    j["wordId"] = w(wordId);
    j["spell"] = w(spell);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// Every text is required, the digest and the word meaning included, so one sentence without them
// fails to read. Only the update time may be missing.
SentenceDto SentenceDto::fromJson(const Json& j) {
    object(j, "SentenceDto");
    SentenceDto d;
    d.id = reqStr(j, "id");
    d.english = reqStr(j, "english");
    d.chinese = reqStr(j, "chinese");
    d.englishDigest = reqStr(j, "englishDigest");
    // Kept as the text received. It is not checked against a set of known types, so code that
    // branches on it has to handle other values.
    d.theType = reqStr(j, "theType");
    d.handCount = reqInt(j, "handCount");
    d.footCount = reqInt(j, "footCount");
    d.authorId = reqStr(j, "authorId");
    d.meaningItemId = reqStr(j, "meaningItemId");
    d.wordMeaning = reqStr(j, "wordMeaning");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson SentenceDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["english"] = w(english);
    j["chinese"] = w(chinese);
    j["englishDigest"] = w(englishDigest);
    j["theType"] = w(theType);
    j["handCount"] = w(handCount);
    j["footCount"] = w(footCount);
    j["authorId"] = w(authorId);
    j["meaningItemId"] = w(meaningItemId);
    j["wordMeaning"] = w(wordMeaning);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// The vote counts use the keys "foot" and "hand" here but "footCount" and "handCount" in
// SentenceDto, so the reading lines can't be copied from one to the other.
WordImageDto WordImageDto::fromJson(const Json& j) {
    object(j, "WordImageDto");
    WordImageDto d;
    d.id = reqStr(j, "id");
    d.imageFile = reqStr(j, "imageFile");
    d.foot = reqInt(j, "foot");
    d.hand = reqInt(j, "hand");
    d.authorId = reqStr(j, "authorId");
    d.wordId = reqStr(j, "wordId");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson WordImageDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["imageFile"] = w(imageFile);
    j["foot"] = w(foot);
    j["hand"] = w(hand);
    j["authorId"] = w(authorId);
    j["wordId"] = w(wordId);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// The tense type must be there, but the inflected spelling and the word id may both be missing.
// Code that looks up the word has to test wordId first.
VerbTenseDto VerbTenseDto::fromJson(const Json& j) {
    object(j, "VerbTenseDto");
    VerbTenseDto d;
    d.id = reqStr(j, "id");
    d.tenseType = reqStr(j, "tenseType");
    d.tensedSpell = optStr(j, "tensedSpell");
    d.wordId = optStr(j, "wordId");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson VerbTenseDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["tenseType"] = w(tenseType);
    j["tensedSpell"] = w(tensedSpell);
    j["wordId"] = w(wordId);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

CigenDto CigenDto::fromJson(const Json& j) {
    object(j, "CigenDto");
    CigenDto d;
    d.id = reqStr(j, "id");
    d.description = reqStr(j, "description");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson CigenDto::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["description"] = w(description);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// Joins a cigen to a word by their ids and carries the explanation for that pair. The description
// of the cigen itself is in CigenDto.
CigenWordLinkDto CigenWordLinkDto::fromJson(const Json& j) {
    object(j, "CigenWordLinkDto");
    CigenWordLinkDto d;
    d.cigenId = reqStr(j, "cigenId");
    d.wordId = reqStr(j, "wordId");
    d.theExplain = reqStr(j, "theExplain");
    d.createTime = reqShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson CigenWordLinkDto::toJson() const {
    OJson j = OJson::object();
    j["cigenId"] = w(cigenId);
    j["wordId"] = w(wordId);
    j["theExplain"] = w(theExplain);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// The lists are read independently and nothing here checks that ids in one list exist in another.
// A word link whose word is not in the words list still reads, so code that joins them must cope
// with a miss.
DictRes DictRes::fromJson(const Json& j) {
    object(j, "DictRes");
    DictRes r;
    // The record readers are static, so their addresses are plain function pointers that the
    // generic helpers can call. Changing the signature of one fromJson() breaks these calls.
    r.dict = optObj(j, "dict", &DictDto::fromJson);
    // Uses the optional list reader, so a reply without this key still reads. The records inside
    // keep their own required fields: a list that is present must hold well-formed entries.
    r.dictWords = optList(j, "dictWords", &DictWordDto::fromJson);
    r.words = optList(j, "words", &WordDto::fromJson);
    r.meaningItems = optList(j, "meaningItems", &MeaningItemDto::fromJson);
    r.similarWords = optList(j, "similarWords", &SimilarWordDto::fromJson);
    r.synonyms = optList(j, "synonyms", &SynonymDto::fromJson);
    r.sentences = optList(j, "sentences", &SentenceDto::fromJson);
    r.images = optList(j, "images", &WordImageDto::fromJson);
    r.verbTenses = optList(j, "verbTenses", &VerbTenseDto::fromJson);
    r.cigens = optList(j, "cigens", &CigenDto::fromJson);
    r.cigenWordLinks = optList(j, "cigenWordLinks", &CigenWordLinkDto::fromJson);
    return r;
}

// Writes all eleven keys, also for parts that have no value. The order matches fromJson(), with
// the book first and then its lists.
OJson DictRes::toJson() const {
    OJson j = OJson::object();
    j["dict"] = w(dict);
    j["dictWords"] = w(dictWords);
    j["words"] = w(words);
    j["meaningItems"] = w(meaningItems);
    j["similarWords"] = w(similarWords);
    j["synonyms"] = w(synonyms);
    j["sentences"] = w(sentences);
    j["images"] = w(images);
    j["verbTenses"] = w(verbTenses);
    j["cigens"] = w(cigens);
    j["cigenWordLinks"] = w(cigenWordLinks);
    return j;
}
