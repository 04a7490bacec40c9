#pragma once

// Duel hall data (the reply of "/getGameHallData.do") and a player's statistics during a duel (the
// real-time event "userGameInfo"). Every field is required except GameHallVo.hallGroup. Hall and
// user names come from people: show them as plain text.

#include "api/WordVo.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

struct HallGroupVo;

struct GameHallVo {
    QString id;
    QString gameType;
    QString hallName;
    DictGroupVo dictGroup;
    std::shared_ptr<HallGroupVo> hallGroup;
    int basePoint = 0;
    int displayOrder = 0;
    int userCount = 0;

    static GameHallVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct HallGroupVo {
    QString id;
    QString gameType;
    QString groupName;
    int displayOrder = 0;
    std::vector<GameHallVo> gameHalls;
    int userCount = 0;

    static HallGroupVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct HallVo {
    QString name;
    int userCount = 0;
    QString system;

    static HallVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct UserGameVo {
    UserVo user;
    int winCount = 0;
    int loseCount = 0;
    int score = 0;
    QString game;

    static UserGameVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

struct GetGameHallDataResult {
    std::vector<HallGroupVo> hallGroups;
    std::vector<HallVo> halls;
    std::vector<UserGameVo> topUserGames;

    static GetGameHallDataResult fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// Note the key "lostCount" here against "loseCount" in UserGameVo: both are the back end's spellings.
struct UserGameInfo {
    QString userId;
    int score = 0;
    int vumble = 0;
    int winCount = 0;
    int lostCount = 0;
    QString nickName;

    static UserGameInfo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};
