#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class SocketIoClient;

// Puts the "me" tab (MePage), the word-book choice ("/select_book") and the feedback conversation
// ("/msg") into the page registry, and lets the "me" tab hear the feedback counters on the real-time
// connection (the program's client, or the one given). Called once at start-up, before the window.
void registerProfileScreens(SocketIoClient* realtime = nullptr);

// The word lists the "me" tab opens belong to the word-list room. Until it installs its openers the
// tab opens the "/word_list" route without arguments. Each opener completes when its list closes.
namespace ProfileLists {
using Opener = std::function<QCoro::Task<>()>;
using DictOpener = std::function<QCoro::Task<>(QString dictId, bool showDelBtn)>;
void setMasteredWordsOpener(Opener opener);
void setLearningWordsOpener(Opener opener);
void setDictWordsOpener(DictOpener opener);
QCoro::Task<> toMasteredWordsListPage();
QCoro::Task<> toLearningWordsListPage();
QCoro::Task<> toDictWordsListPage(QString dictId, bool showDelBtn);
} // namespace ProfileLists
