/*
 * Reads and writes the game hall data: groups of halls, a plain list of halls with user counts,
 * and the players' results. GetGameHallDataResult::fromJson() is the entry point and passes the
 * nested types' fromJson() functions to the list readers, which work down through groups, halls
 * and users. The toJson() functions write the same keys in the same order. Unlike the lists of
 * DictRes, the lists here are read as required.
 */
#include "api/GameVo.h"

#include "api/WireJson.h"

using namespace wire;

GameHallVo GameHallVo::fromJson(const Json& j) {
    object(j, "GameHallVo");
    GameHallVo h;
    h.id = reqStr(j, "id");
    h.gameType = reqStr(j, "gameType");
    h.hallName = reqStr(j, "hallName");
    h.dictGroup = reqObj(j, "dictGroup", &DictGroupVo::fromJson);
    // Halls and groups contain each other, so one side has to be held through a pointer; two types
    // can't hold each other by value. The group is optional, so test the pointer before use. A
    // group read here is parsed from the hall's own nested object and is not a link to the group
    // that lists the hall.
    h.hallGroup = optPtr(j, "hallGroup", &HallGroupVo::fromJson);
    h.basePoint = reqInt(j, "basePoint");
    h.displayOrder = reqInt(j, "displayOrder");
    h.userCount = reqInt(j, "userCount");
    return h;
}

OJson GameHallVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["gameType"] = w(gameType);
    j["hallName"] = w(hallName);
    j["dictGroup"] = w(dictGroup);
    j["hallGroup"] = w(hallGroup);
    j["basePoint"] = w(basePoint);
    j["displayOrder"] = w(displayOrder);
    j["userCount"] = w(userCount);
    return j;
}

HallGroupVo HallGroupVo::fromJson(const Json& j) {
    object(j, "HallGroupVo");
    HallGroupVo g;
    g.id = reqStr(j, "id");
    g.gameType = reqStr(j, "gameType");
    g.groupName = reqStr(j, "groupName");
    g.displayOrder = reqInt(j, "displayOrder");
    // Calls GameHallVo::fromJson() for each hall, which may in turn read a nested group. The
    // recursion goes just as deep as the JSON is nested.
    g.gameHalls = reqList(j, "gameHalls", &GameHallVo::fromJson);
    g.userCount = reqInt(j, "userCount");
    return g;
}

OJson HallGroupVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["gameType"] = w(gameType);
    j["groupName"] = w(groupName);
    j["displayOrder"] = w(displayOrder);
    j["gameHalls"] = w(gameHalls);
    j["userCount"] = w(userCount);
    return j;
}

HallVo HallVo::fromJson(const Json& j) {
    object(j, "HallVo");
    // Filled by position, so the order has to match the members of HallVo. Swapping the two texts,
    // name and system, would still compile and mix them up. Braces also guarantee that the fields
    // are read from left to right.
    return HallVo{reqStr(j, "name"), reqInt(j, "userCount"), reqStr(j, "system")};
}

OJson HallVo::toJson() const {
    OJson j = OJson::object();
    j["name"] = w(name);
    j["userCount"] = w(userCount);
    j["system"] = w(system);
    return j;
}

// Nests a whole user object, which is required. UserGameInfo, by contrast, holds a user id and a
// nickname.
UserGameVo UserGameVo::fromJson(const Json& j) {
    object(j, "UserGameVo");
    UserGameVo u;
    u.user = reqObj(j, "user", &UserVo::fromJson);
    u.winCount = reqInt(j, "winCount");
    u.loseCount = reqInt(j, "loseCount");
    u.score = reqInt(j, "score");
    u.game = reqStr(j, "game");
    return u;
}

OJson UserGameVo::toJson() const {
    OJson j = OJson::object();
    j["user"] = w(user);
    j["winCount"] = w(winCount);
    j["loseCount"] = w(loseCount);
    j["score"] = w(score);
    j["game"] = w(game);
    return j;
}

GetGameHallDataResult GetGameHallDataResult::fromJson(const Json& j) {
    object(j, "GetGameHallDataResult");
    GetGameHallDataResult r;
    // An empty array is fine here, but a reply without one of the three keys does not read, so a
    // server with no halls still has to send the lists.
    r.hallGroups = reqList(j, "hallGroups", &HallGroupVo::fromJson);
    r.halls = reqList(j, "halls", &HallVo::fromJson);
    r.topUserGames = reqList(j, "topUserGames", &UserGameVo::fromJson);
    return r;
}

OJson GetGameHallDataResult::toJson() const {
    OJson j = OJson::object();
    j["hallGroups"] = w(hallGroups);
    j["halls"] = w(halls);
    j["topUserGames"] = w(topUserGames);
    return j;
}

// The losses are under "lostCount" here and under "loseCount" in UserGameVo, so the two are not
// interchangeable on the wire. The key "vumble" must likewise keep its spelling in both
// directions.
UserGameInfo UserGameInfo::fromJson(const Json& j) {
    object(j, "UserGameInfo");
    UserGameInfo u;
    u.userId = reqStr(j, "userId");
    u.score = reqInt(j, "score");
    u.vumble = reqInt(j, "vumble");
    u.winCount = reqInt(j, "winCount");
    u.lostCount = reqInt(j, "lostCount");
    u.nickName = reqStr(j, "nickName");
    return u;
}

OJson UserGameInfo::toJson() const {
    OJson j = OJson::object();
    j["userId"] = w(userId);
    j["score"] = w(score);
    j["vumble"] = w(vumble);
    j["winCount"] = w(winCount);
    j["lostCount"] = w(lostCount);
    j["nickName"] = w(nickName);
    return j;
}
