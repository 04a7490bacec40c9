/*
 * Converts the word records between JSON and C++ structs. Each fromJson first insists on a JSON
 * object, then fills the fields through the wire readers, passing the fromJson of nested records
 * along as the reader. An exception from a nested record passes through the enclosing ones, so one
 * bad field deep down refuses the whole tree. Each toJson writes its fields in the order of its
 * assignments, which ordered_json keeps, and the w overloads call toJson again for nested records.
 * Absent fields are written as null and read back as absent.
 */
#include "api/WordVo.h"

#include "api/WireJson.h"

using namespace wire;

// Hashes the id alone to agree with operator==: two books with one id but different names are
// equal and so must hash alike. A change to one needs the same change to the other.
size_t qHash(const DictVo& d, size_t seed) {
    return qHash(d.id, seed);
}

// Only id is required, so {"id": "0"} is a complete book with the other fields unset.
DictVo DictVo::fromJson(const Json& j) {
    object(j, "DictVo");
    DictVo d;
    d.id = reqStr(j, "id");
    d.name = optStr(j, "name");
    d.shortName = optStr(j, "shortName");
    d.owner = optObj(j, "owner", &UserVo::fromJson);
    d.isShared = optBool(j, "isShared");
    d.isReady = optBool(j, "isReady");
    d.visible = optBool(j, "visible");
    // Each entry must carry a dict and a word of its own, so books nest inside books. The
    // recursion ends where a nested book leaves dictWords out. A missing list stays unset, while
    // [] gives an empty list.
    d.dictWords = optList(j, "dictWords", &DictWordVo::fromJson);
    d.wordCount = optInt(j, "wordCount");
    d.createTime = optShifted(j, "createTime");
    d.updateTime = optShifted(j, "updateTime");
    return d;
}

OJson DictVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["name"] = w(name);
    j["shortName"] = w(shortName);
    j["owner"] = w(owner);
    j["isShared"] = w(isShared);
    j["isReady"] = w(isReady);
    j["visible"] = w(visible);
    j["dictWords"] = w(dictWords);
    j["wordCount"] = w(wordCount);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

DictGroupVo DictGroupVo::fromJson(const Json& j) {
    object(j, "DictGroupVo");
    DictGroupVo g;
    g.name = reqStr(j, "name");
    g.dicts = optList(j, "dicts", &DictVo::fromJson);
    // Held by pointer because a struct cannot contain itself by value. The chain ends at the first
    // group whose key is missing or null, which gives a null pointer.
    g.dictGroup = optPtr(j, "dictGroup", &DictGroupVo::fromJson);
    g.allDicts = optList(j, "allDicts", &DictVo::fromJson);
    return g;
}

OJson DictGroupVo::toJson() const {
    OJson j = OJson::object();
    j["name"] = w(name);
    j["dicts"] = w(dicts);
    j["dictGroup"] = w(dictGroup);
    j["allDicts"] = w(allDicts);
    return j;
}

SentenceVo SentenceVo::fromJson(const Json& j) {
    object(j, "SentenceVo");
    SentenceVo s;
    s.id = reqStr(j, "id");
    s.english = optStr(j, "english");
    s.chinese = optStr(j, "chinese");
    s.wordMeaning = optStr(j, "wordMeaning");
    s.englishDigest = optStr(j, "englishDigest");
    s.theType = reqStr(j, "theType");
    // Both counts must be present even when zero, since null is refused and not read as 0. A
    // fraction is cut: 2.7 reads as 2.
    s.footCount = reqInt(j, "footCount");
    s.handCount = reqInt(j, "handCount");
    s.author = reqObj(j, "author", &UserVo::fromJson);
    s.voted = optBool(j, "voted");
    return s;
}

OJson SentenceVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["english"] = w(english);
    j["chinese"] = w(chinese);
    j["wordMeaning"] = w(wordMeaning);
    j["englishDigest"] = w(englishDigest);
    j["theType"] = w(theType);
    j["footCount"] = w(footCount);
    j["handCount"] = w(handCount);
    j["author"] = w(author);
    j["voted"] = w(voted);
    return j;
}

SynonymVo SynonymVo::fromJson(const Json& j) {
    object(j, "SynonymVo");
    SynonymVo s;
    // A pointer, since MeaningItemVo in turn holds a list of synonyms. Each read makes a new item,
    // not a link to the one that encloses this synonym.
    s.meaningItem = optPtr(j, "meaningItem", &MeaningItemVo::fromJson);
    s.wordId = reqStr(j, "wordId");
    s.spell = reqStr(j, "spell");
    return s;
}

OJson SynonymVo::toJson() const {
    OJson j = OJson::object();
    // Follows the pointer and writes the whole item. Records read by fromJson form a tree, but a
    // hand-built item that is reachable from its own synonyms would make this recurse without end.
    j["meaningItem"] = w(meaningItem);
    j["wordId"] = w(wordId);
    j["spell"] = w(spell);
    return j;
}

MeaningItemVo MeaningItemVo::fromJson(const Json& j) {
    // With all the fields optional, this check alone keeps an array or a number from being read as
    // an empty item.
    object(j, "MeaningItemVo");
    MeaningItemVo m;
    m.id = optStr(j, "id");
    m.ciXing = optStr(j, "ciXing");
    m.meaning = optStr(j, "meaning");
    m.dict = optObj(j, "dict", &DictVo::fromJson);
    m.synonyms = optList(j, "synonyms", &SynonymVo::fromJson);
    m.sentences = optList(j, "sentences", &SentenceVo::fromJson);
    return m;
}

OJson MeaningItemVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["ciXing"] = w(ciXing);
    j["meaning"] = w(meaning);
    j["dict"] = w(dict);
    j["synonyms"] = w(synonyms);
    j["sentences"] = w(sentences);
    return j;
}

// No field is optional here: one missing value refuses the image and, through optList, the word
// that lists it.
WordImageVo WordImageVo::fromJson(const Json& j) {
    object(j, "WordImageVo");
    WordImageVo v;
    v.id = reqStr(j, "id");
    v.imageFile = reqStr(j, "imageFile");
    v.hand = reqInt(j, "hand");
    v.foot = reqInt(j, "foot");
    v.author = reqObj(j, "author", &UserVo::fromJson);
    return v;
}

OJson WordImageVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["imageFile"] = w(imageFile);
    j["hand"] = w(hand);
    j["foot"] = w(foot);
    j["author"] = w(author);
    return j;
}

WordShortDescChineseVo WordShortDescChineseVo::fromJson(const Json& j) {
    object(j, "WordShortDescChineseVo");
    WordShortDescChineseVo v;
    v.id = reqStr(j, "id");
    // A pointer for the same reason as in SynonymVo: WordVo holds a list of these records. The
    // word may be left out when the description is already nested in it.
    v.word = optPtr(j, "word", &WordVo::fromJson);
    v.hand = reqInt(j, "hand");
    v.foot = reqInt(j, "foot");
    v.author = reqObj(j, "author", &UserVo::fromJson);
    v.content = reqStr(j, "content");
    return v;
}

OJson WordShortDescChineseVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["word"] = w(word);
    j["hand"] = w(hand);
    j["foot"] = w(foot);
    j["author"] = w(author);
    j["content"] = w(content);
    return j;
}

CigenVo CigenVo::fromJson(const Json& j) {
    object(j, "CigenVo");
    // The values fill the struct in the order its fields are declared. Both are QString, so
    // swapping the declarations would swap the contents without a compile error. The braces also
    // fix the reading order, so a missing id is reported before a missing description.
    return CigenVo{reqStr(j, "id"), reqStr(j, "description")};
}

OJson CigenVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["description"] = w(description);
    return j;
}

CigenWordLinkVo CigenWordLinkVo::fromJson(const Json& j) {
    object(j, "CigenWordLinkVo");
    CigenWordLinkVo v;
    // reqObj checks the kind before CigenVo::fromJson runs, so the error names the key "cigen" and
    // not the record.
    v.cigen = reqObj(j, "cigen", &CigenVo::fromJson);
    v.theExplain = reqStr(j, "theExplain");
    return v;
}

OJson CigenWordLinkVo::toJson() const {
    OJson j = OJson::object();
    j["cigen"] = w(cigen);
    j["theExplain"] = w(theExplain);
    return j;
}

// Only spell is required; a word without an id is accepted.
WordVo WordVo::fromJson(const Json& j) {
    object(j, "WordVo");
    WordVo v;
    v.id = optStr(j, "id");
    v.spell = reqStr(j, "spell");
    v.britishPronounce = optStr(j, "britishPronounce");
    v.americaPronounce = optStr(j, "americaPronounce");
    v.pronounce = optStr(j, "pronounce");
    v.popularity = optInt(j, "popularity");
    v.groupInfo = optStr(j, "groupInfo");
    v.longDesc = optStr(j, "longDesc");
    v.shortDesc = optStr(j, "shortDesc");
    // An empty string is kept as a set value, distinct from a missing one. Turning "" into nullopt
    // would change which text the meaning display uses.
    v.meaningStr = optStr(j, "meaningStr");
    v.createTime = optShifted(j, "createTime");
    v.updateTime = optShifted(j, "updateTime");
    v.meaningItems = optList(j, "meaningItems", &MeaningItemVo::fromJson);
    // Similar words are full WordVo records read by this same method, so they may carry lists of
    // their own; the recursion ends where the key is missing or the list is empty.
    v.similarWords = optList(j, "similarWords", &WordVo::fromJson);
    v.cigenWordLinks = optList(j, "cigenWordLinks", &CigenWordLinkVo::fromJson);
    v.shortDescChineses = optList(j, "shortDescChineses", &WordShortDescChineseVo::fromJson);
    v.images = optList(j, "images", &WordImageVo::fromJson);
    return v;
}

OJson WordVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["spell"] = w(spell);
    j["britishPronounce"] = w(britishPronounce);
    j["americaPronounce"] = w(americaPronounce);
    j["pronounce"] = w(pronounce);
    j["popularity"] = w(popularity);
    j["groupInfo"] = w(groupInfo);
    j["longDesc"] = w(longDesc);
    j["shortDesc"] = w(shortDesc);
    j["meaningStr"] = w(meaningStr);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    j["meaningItems"] = w(meaningItems);
    j["similarWords"] = w(similarWords);
    j["cigenWordLinks"] = w(cigenWordLinks);
    j["shortDescChineses"] = w(shortDescChineses);
    j["images"] = w(images);
    return j;
}

// Gives copies, so changing the result leaves the word as it was. Items with two, no and three
// sentences give five, in item order; a sentence found under two items appears twice.
std::vector<SentenceVo> WordVo::sentences() const {
    std::vector<SentenceVo> out;
    if (!meaningItems)
        return out;
    for (const auto& item : *meaningItems)
        if (item.sentences)
            out.insert(out.end(), item.sentences->begin(), item.sentences->end());
    return out;
}

DictWordVo DictWordVo::fromJson(const Json& j) {
    object(j, "DictWordVo");
    DictWordVo v;
    // Both sides of the link must be full objects; a bare id string in place of either is refused.
    v.dict = reqObj(j, "dict", &DictVo::fromJson);
    v.word = reqObj(j, "word", &WordVo::fromJson);
    v.seq = reqInt(j, "seq");
    v.createTime = optShifted(j, "createTime");
    v.updateTime = optShifted(j, "updateTime");
    return v;
}

OJson DictWordVo::toJson() const {
    OJson j = OJson::object();
    j["dict"] = w(dict);
    j["word"] = w(word);
    j["seq"] = w(seq);
    j["createTime"] = w(createTime);
    j["updateTime"] = w(updateTime);
    return j;
}

// Nests the whole word with all its lists, not just its id, so the output grows with the word.
OJson VerbTenseVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["word"] = w(word);
    j["tenseType"] = w(tenseType);
    j["tensedSpell"] = w(tensedSpell);
    return j;
}

SearchWordResult SearchWordResult::fromJson(const Json& j) {
    // All fields are optional, so {} reads as the "nothing found" result. Without this check, an
    // array or a discarded parse would pass for the same answer.
    object(j, "SearchWordResult");
    SearchWordResult r;
    r.word = optObj(j, "word", &WordVo::fromJson);
    r.sentencesWithUGC = optList(j, "sentencesWithUGC", &SentenceVo::fromJson);
    r.isInMySelectedDicts = optBool(j, "isInMySelectedDicts");
    r.isInRawWordDict = optBool(j, "isInRawWordDict");
    r.soundPath = optStr(j, "soundPath");
    return r;
}

OJson SearchWordResult::toJson() const {
    OJson j = OJson::object();
    j["word"] = w(word);
    j["sentencesWithUGC"] = w(sentencesWithUGC);
    j["isInMySelectedDicts"] = w(isInMySelectedDicts);
    j["isInRawWordDict"] = w(isInRawWordDict);
    j["soundPath"] = w(soundPath);
    return j;
}

MsgVo MsgVo::fromJson(const Json& j) {
    object(j, "MsgVo");
    MsgVo m;
    m.id = reqStr(j, "id");
    m.fromUserName = optStr(j, "fromUserName");
    m.fromUserNickName = optStr(j, "fromUserNickName");
    m.toUserName = optStr(j, "toUserName");
    m.toUserNickName = optStr(j, "toUserNickName");
    m.content = reqStr(j, "content");
    m.createTimeForDisplay = optStr(j, "createTimeForDisplay");
    m.msgType = reqStr(j, "msgType");
    // Both users are required as objects, although the separate name fields above may be absent.
    // Those names are taken as sent and not filled in from the user objects.
    m.fromUser = reqObj(j, "fromUser", &UserVo::fromJson);
    m.createTime = reqShifted(j, "createTime");
    // Required, so a message without the flag is refused and does not fall back to the struct's
    // default of false.
    m.viewed = reqBool(j, "viewed");
    m.toUser = reqObj(j, "toUser", &UserVo::fromJson);
    return m;
}

OJson MsgVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["fromUserName"] = w(fromUserName);
    j["fromUserNickName"] = w(fromUserNickName);
    j["toUserName"] = w(toUserName);
    j["toUserNickName"] = w(toUserNickName);
    j["content"] = w(content);
    j["createTimeForDisplay"] = w(createTimeForDisplay);
    j["msgType"] = w(msgType);
    j["fromUser"] = w(fromUser);
    j["createTime"] = w(createTime);
    j["viewed"] = w(viewed);
    j["toUser"] = w(toUser);
    return j;
}
