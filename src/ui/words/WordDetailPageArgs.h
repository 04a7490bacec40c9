#pragma once

#include "api/WordVo.h"

#include <QString>
#include <functional>

class QWidget;

// The arguments of "/word_detail". Open it with WordDetailPage::open (it pushes without suppressing a
// duplicate route, so a caller that awaits it really waits until the detail closes).
struct WordDetailPageArgs {
    WordVo word;
    // Fetch the word again from the back end first (a local search result has no sentences).
    bool needReQueryWord = false;
    // Builds the element shown under the tabs (the study screen's next-word button); the page owns
    // what it returns. Empty for none.
    std::function<QWidget*()> bottomWidget;
    // The word was just answered wrongly: the spelling is shown in red.
    bool isThisAnswerWrong = false;

    QString toString() const;
};
