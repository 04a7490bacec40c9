#pragma once

#include "api/WordVo.h"
#include "ui/kit/Kit.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QPushButton;

// A sentence as tappable English text: one button per word (so that screen readers and keyboards reach
// every word: the sentence is one Tab stop, the arrows go word by word), punctuation as plain text, the
// studied word's forms or the words marked with <b> in teal. A tap looks the word up (locally, then on the
// back end), plays its pronunciation on the shared player and opens the look-up popup with the raw-word-book
// button. Texts are shown as plain text.
class EnglishSpanText : public QWidget {
    Q_OBJECT
public:
    // ignoreTargetWordTap: taps on the studied word's own forms do nothing (the study card).
    EnglishSpanText(const QString& sentence, const QString& spell, bool ignoreTargetWordTap,
                    QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

    // The shown text (marks removed), the highlighted words, and the button of a word token.
    QString plainText() const { return m_plain; }
    QStringList highlightedWords() const;
    QPushButton* wordButton(const QString& token) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The word whose press started the last look-up (a click takes no focus): the popup gives the focus
    // back to it.
    QPushButton* pressedWord() const { return m_pressed; }

    // The sentence is one stop of the Tab chain, at the word last reached; Left/Right (and Up/Down,
    // Home/End) go from word to word inside it. False for a key that moves nothing.
    void makeTabStop(QPushButton* word);
    bool moveFrom(QPushButton* word, int key);

Q_SIGNALS:
    // A look-up started by a tap has ended (with or without a popup); for tests and screen code.
    void lookupFinished(const QString& token, bool found);

private:
    void tap(const QString& token);

    QPointer<QPushButton> m_pressed;
    QString m_spell;
    QString m_plain;
    bool m_ignoreTarget;
    QList<QPushButton*> m_words;
};

// A Chinese text with the characters between <b> and </b> in teal, the marks removed. Painted from
// plain text with format ranges (never parsed as rich text); follows DarkMode.
class ChineseSpanText : public QLabel {
    Q_OBJECT
public:
    explicit ChineseSpanText(const QString& text, QWidget* parent = nullptr);
    QList<bool> highlighted() const { return m_highlighted; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<bool> m_highlighted;
};

namespace Util {
// The tappable sentence; the word detail passes false and QFont::Normal, the study card true and
// QFont::Light.
EnglishSpanText* makeEnglishSpanText(const QString& sentence, const QString& spell, QWidget* context,
                                     bool ignoreTargetWordTap, QFont::Weight weight);
ChineseSpanText* makeChineseSpanText(const QString& text, QWidget* context);
} // namespace Util

// The look-up popup: a panel sliding up from the bottom of the window over a dimmed barrier; a tap
// on the barrier or Esc closes it. Spelling, phonetic chip (plays again), merged meanings and one
// button: "加入生词本" or "移出生词本" (the label stays after a tap).
class LookupPopup : public QWidget {
    Q_OBJECT
public:
    // Over the anchor's window until closed, or until the anchor goes or hides with its page; the focus
    // goes back to `opener` (else to what had it) when it closes.
    static LookupPopup* open(QWidget* anchor, const SearchWordResult& result, QWidget* opener = nullptr);
    QPushButton* rawWordButton() const { return m_rawButton; }
    QString spell() const;

Q_SIGNALS:
    void rawWordActionFinished(bool success);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab go round the popup's own controls: the page under it is covered.
    bool focusNextPrevChild(bool next) override;

private:
    LookupPopup(QWidget* window, const SearchWordResult& result);
    void placePanel(bool animate);
    void onRawWordButton();

    SearchWordResult m_result;
    QWidget* m_panel = nullptr;
    QPushButton* m_rawButton = nullptr;
    bool m_busy = false;
    kit::FocusMark m_opener; // the sentence's word pressed, most often
    QPointer<QWidget> m_anchor;
};
