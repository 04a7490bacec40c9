#pragma once

// What the duel hall screen computes from the back end's hall data, apart from drawing it.

#include "api/GameVo.h"
#include "duel/MyGame.h"

#include <QString>
#include <optional>

// The route arguments of "/russia": the hall, the room to avoid (only a change of room passes one),
// and the kind of room asked for (none: match with anyone).
struct RussiaPageArgs {
    GameHallVo hall;
    std::optional<int> exceptRoom;
    std::optional<DuelRoomRequest> request;
};

namespace GameHall {

// Replaces every hall's online count by the live occupancy of the hall of the same name (0 without
// one; of two records with one name the later counts) and every group's by the sum of its halls.
void applyLiveCounts(GetGameHallDataResult& data);

// How busy a hall looks for its online count.
enum class Load { idle, smooth, busy, crowded };
Load loadOf(int userCount);
QString loadText(Load load); // "空闲", "畅通", "繁忙", "拥挤"

// The room-number dialog's answer: a positive whole decimal number as people type or paste it:
// full-width digits (many Chinese input methods type them), spaces between the digits, an optional
// leading "+", and a pasted label before it ("房间号：122485", as the room page shows it). Anything
// else (letters, a sign, a number past an int) is none.
std::optional<int> parseRoomNumber(const QString& text);
// What the dialog tells when its text gives no room number.
QString roomNumberProblem(const QString& text);

} // namespace GameHall
