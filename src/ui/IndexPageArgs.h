#pragma once

// The route arguments of "/index": the tab shown first (0 study, 1 word lists, 2 look-up, 3 duel,
// 4 me).
struct IndexPageArgs {
    int buttonIndex = 4;
};
