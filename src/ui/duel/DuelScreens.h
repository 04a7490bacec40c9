#pragma once

// Registers the duel hall ("/game", tab 3) and the duel page ("/russia").
void registerDuelScreens();
