#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QWidget;

// The word lists the study screens open: the stage review under the study screen and today's three
// lists from the plan screen. Each opener completes when its list closes. They stand in one place so
// that the word-list room's own openers plug in here, and tests put recording ones in their stead.
struct StudyListOpeners {
    // The stage-review list with the given button under it (built by the list, which owns it).
    std::function<QCoro::Task<>(std::function<QWidget*()> button)> stageWords;
    // Today's words, new words and review words; the flag is the list's isTodayLearningFinished.
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayWords;
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayNewWords;
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayOldWords;

    static StudyListOpeners& current();
    // Installs openers; an empty member keeps the route-pushing default.
    static void install(StudyListOpeners openers);
    static StudyListOpeners defaults();
};

// What the default openers hand to "/word_list" until the list room's records take over.
struct StudyWordListRequest {
    QString kind; // "stage", "today", "todayNew", "todayOld"
    QString title;
    bool isTodayLearningFinished = false;
    std::function<QWidget*()> bottomWidget;
};
