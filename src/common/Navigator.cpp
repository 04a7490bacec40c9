#include "common/Navigator.h"

namespace {
Navigator* current = nullptr;
}

const QStringList& Routes::all()
{
    static const QStringList routes{test,     first,    emailLogin, index,      protocol,  privacy, picSearch,
                                    selectBook, beforeTavo, wordList, walkman, game,      russia,  wordDetail,
                                    tavo,     finish,   wordLists,  msg,        search};
    return routes;
}

Navigator* Navigator::instance() { return current; }
void Navigator::setInstance(Navigator* navigator) { current = navigator; }
