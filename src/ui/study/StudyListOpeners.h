#pragma once

#include <QCoroTask>
#include <functional>

class QWidget;

// The word lists the study screens open: the stage review under the study screen and today's three
// lists from the plan screen, each completing when its list closes. By default they are the word-list
// room's openers; tests put recording ones in their stead.
struct StudyListOpeners {
    // The stage-review list with the given button under it (the list owns what the factory builds).
    std::function<QCoro::Task<>(std::function<QWidget*()> button)> stageWords;
    // Today's words, new words and review words; the flag is the list's isTodayLearningFinished.
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayWords;
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayNewWords;
    std::function<QCoro::Task<>(bool isTodayLearningFinished)> todayOldWords;

    static StudyListOpeners& current();
    // Installs openers; an empty member keeps the word-list room's.
    static void install(StudyListOpeners openers);
    static StudyListOpeners defaults();
};
