#pragma once

#include <QString>

// The arguments of "/pic_search": the word that gets the picture and its spelling (the search query).
struct PicSearchPageArgs {
    QString wordId;
    QString spell;
};

// Puts "/pic_search" (PicSearchPage, over the web view) into the page registry.
void registerPicSearchScreen();
