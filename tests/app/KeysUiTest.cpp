// The keyboard in the program's window: every dialog of the program worked by the keys alone, and where
// the focus goes when a page or a dialog closes, however it was opened.
#include "AppRoutesFixture.h"

#include "account/ProfileModel.h"
#include "common/DarkMode.h"
#include "ui/AppTheme.h"
#include "ui/IndexPage.h"
#include "ui/duel/GamePage.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"
#include "ui/lists/WordListsPage.h"
#include "ui/profile/DictDownloadDialog.h"
#include "ui/profile/MePage.h"
#include "ui/study/TavoPage.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QToolButton>

using namespace apptest;

namespace {

// What a learner and a test know a control by: its element key, else its text.
QString nameOf(const QWidget* w) {
    if (!w)
        return QStringLiteral("(none)");
    if (!w->objectName().isEmpty())
        return w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text().remove(QLatin1Char('&'));
    return QString::fromLatin1(w->metaObject()->className());
}

// The dialog's controls the keyboard reaches, in the order Tab visits them.
QList<QWidget*> keyboardStops(QDialog* dialog) {
    QList<QWidget*> stops;
    for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain())
        if (dialog->isAncestorOf(w) && w->isVisibleTo(dialog) && w->isEnabled() && !w->focusProxy() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            stops << w;
    return stops;
}

// One dialog of the program, opened as a learner opens it, and the button Return presses from a control
// that is no button (empty: none, as where its only actions would cancel or destroy something).
struct DialogCase {
    QString what;
    std::function<QDialog*()> open;
    QString primary;
    // The button Esc presses: none, but in a message box whose one button only closes it.
    QString escape = {};
};

bool isButton(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) && !qobject_cast<const QCheckBox*>(w) &&
           !qobject_cast<const QRadioButton*>(w);
}

// What the fields of a dialog hold: Tab and Shift+Tab write nothing into them.
QStringList textsOf(QDialog* dialog) {
    QStringList texts;
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
        texts << e->text();
    for (QPlainTextEdit* e : dialog->findChildren<QPlainTextEdit*>())
        texts << e->toPlainText();
    return texts;
}

class KeysUiTest : public AppRoutesTest {
protected:
    void SetUp() override {
        AppRoutesTest::SetUp();
        // A learner who has seen the word lists' first-use guide: it would take the keys half a second
        // after a list opens.
        test::blockOn(db().localParamsDao().setWordListGuideShown());
    }
    // Waits for a dialog to show and to hold the keyboard.
    QDialog* waitForDialog() {
        QDialog* dialog = nullptr;
        if (!waitFor([&] { return (dialog = shownDialog()) != nullptr; }, 15000))
            return nullptr;
        if (!QTest::qWaitForWindowActive(dialog))
            return nullptr;
        // The keyboard is in the dialog once the window system has handed it over.
        if (!waitFor([dialog] { return dialog->isAncestorOf(QApplication::focusWidget()); }, 15000))
            return nullptr;
        return dialog;
    }
    bool closeDialog(QDialog* dialog) {
        QPointer<QDialog> guard(dialog);
        if (guard && guard->isVisible())
            guard->reject();
        return waitFor([] { return shownDialog() == nullptr; });
    }
    // The visible control of the page on top with that key, once it is there (a screen that redraws
    // holds the old one hidden until it goes).
    template <typename T = QAbstractButton> T* control(const QString& key) {
        T* found = nullptr;
        waitFor(
            [&] {
                found = nullptr;
                for (T* b : router().currentPage()->findChildren<T*>(key))
                    if (b->isVisible() && b->isEnabled())
                        found = b;
                return found != nullptr;
            },
            15000);
        return found;
    }
    // Presses a control of the page on top once it is there.
    bool press(const QString& key) {
        QAbstractButton* b = control(key);
        if (!b)
            return false;
        b->click();
        return true;
    }
    QDialog* pressAndWait(const QString& key) { return press(key) ? waitForDialog() : nullptr; }

    // A key where the keyboard is, as the window system delivers it.
    static void keyHere(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, k, modifiers);
    }

    // Records the buttons pressed in a dialog. A destructive button's own work is taken off it first:
    // its press is recorded, not carried out (the walk goes on with the learner's data).
    struct Presses {
        QStringList names;
        QObject context;
    };
    static void record(QDialog* dialog, Presses& presses) {
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            if (!isButton(b))
                continue;
            if (b->property("variant").toString() == QLatin1String("danger"))
                QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
            const QString name = nameOf(b);
            QObject::connect(b, &QAbstractButton::clicked, &presses.context,
                             [&presses, name] { presses.names << name; });
        }
    }

    // Moves the focus to the stop by Tab alone, from where the dialog put it.
    static bool tabTo(QWidget* stop, int stops) {
        for (int i = 0; i <= stops; ++i) {
            if (QApplication::focusWidget() == stop)
                return true;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == stop;
    }

    // What the primary action started (a save, a reload) ends before the next opening.
    bool settle() {
        if (!waitFor([] { return ProfileModel::loadsRunningAnywhere() == 0; }, 20000))
            return false;
        test::pump(50);
        return true;
    }

    // A dialog worked by the keys alone. Its primary button is the default a screen reader hears, and no
    // other button is. Tab visits every control once and comes round, Shift+Tab the same backwards,
    // neither writing into a field (a multi-line one too); Esc closes it and presses nothing (a message
    // box's one button closes it). Then, each
    // time in a fresh opening and reaching it by Tab: Return on a button presses that button, and so
    // does Space; Return in a multi-line field is a new line; anywhere else Return presses the primary
    // button, or nothing.
    void walk(const DialogCase& c) {
        SCOPED_TRACE(c.what.toStdString());
        QDialog* dialog = c.open();
        ASSERT_NE(dialog, nullptr) << "opened";
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            const bool primary = !c.primary.isEmpty() && nameOf(b) == c.primary;
            EXPECT_EQ(b->isDefault(), primary) << nameOf(b).toStdString();
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(b);
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(bool(reader->state().defaultButton), primary) << nameOf(b).toStdString();
        }
        const QList<QWidget*> stops = keyboardStops(dialog);
        ASSERT_FALSE(stops.isEmpty());
        const qsizetype n = stops.size();
        QWidget* start = QApplication::focusWidget();
        ASSERT_TRUE(start && dialog->isAncestorOf(start)) << "the keyboard is in the dialog";
        const QStringList texts = textsOf(dialog);
        QList<QWidget*> forward;
        for (qsizetype i = 0; i < n; ++i) {
            forward << QApplication::focusWidget();
            keyHere(Qt::Key_Tab);
        }
        EXPECT_EQ(QApplication::focusWidget(), start) << "Tab comes round after " << n << " stops";
        EXPECT_EQ(QSet<QWidget*>(forward.begin(), forward.end()), QSet<QWidget*>(stops.begin(), stops.end()))
            << "Tab visits every control: " << nameOf(QApplication::focusWidget()).toStdString();
        for (qsizetype i = 1; i <= n; ++i) {
            keyHere(Qt::Key_Tab, Qt::ShiftModifier);
            EXPECT_EQ(QApplication::focusWidget(), forward.value((n - i) % n))
                << "Shift+Tab " << i << ": " << nameOf(QApplication::focusWidget()).toStdString();
        }
        EXPECT_EQ(textsOf(dialog), texts) << "Tab wrote into a field";
        {
            Presses presses;
            record(dialog, presses);
            keyHere(Qt::Key_Escape);
            EXPECT_TRUE(waitFor([] { return shownDialog() == nullptr; })) << "Esc closes it";
            EXPECT_EQ(presses.names, c.escape.isEmpty() ? QStringList{} : QStringList{c.escape});
        }
        ASSERT_TRUE(closeDialog(dialog));
        ASSERT_TRUE(settle());

        struct Step {
            qsizetype stop;
            Qt::Key key;
        };
        std::vector<Step> steps;
        for (qsizetype i = 0; i < n; ++i)
            steps.push_back({i, Qt::Key_Return});
        for (qsizetype i = 0; i < n; ++i)
            if (isButton(stops[i]))
                steps.push_back({i, Qt::Key_Space});
        for (const Step& step : steps) {
            dialog = c.open();
            ASSERT_NE(dialog, nullptr) << "opened again";
            const QList<QWidget*> now = keyboardStops(dialog);
            ASSERT_EQ(now.size(), n);
            QWidget* target = now[step.stop];
            const QString where = nameOf(target);
            SCOPED_TRACE(
                (where + (step.key == Qt::Key_Return ? QStringLiteral(" Return") : QStringLiteral(" Space")))
                    .toStdString());
            ASSERT_TRUE(tabTo(target, n)) << "reached by Tab";
            Presses presses;
            record(dialog, presses);
            QPointer<QPlainTextEdit> text = qobject_cast<QPlainTextEdit*>(target);
            const QString textBefore = text ? text->toPlainText() : QString();
            QPointer<QDialog> guard(dialog);
            // Asked before the key: a button that closes its dialog is deleted with it.
            const bool button = isButton(target);
            QTest::keyClick(target, step.key);
            test::pump(50);
            if (button) {
                EXPECT_EQ(presses.names, QStringList{where});
            } else if (text) {
                EXPECT_TRUE(presses.names.isEmpty()) << presses.names.join(QLatin1Char(' ')).toStdString();
                EXPECT_EQ(text->toPlainText(), textBefore + QLatin1Char('\n'));
            } else if (c.primary.isEmpty()) {
                EXPECT_TRUE(presses.names.isEmpty()) << presses.names.join(QLatin1Char(' ')).toStdString();
                EXPECT_TRUE(guard && guard->isVisible()) << "the dialog closed";
            } else {
                EXPECT_EQ(presses.names, QStringList{c.primary});
            }
            ASSERT_TRUE(closeDialog(guard));
            ASSERT_TRUE(settle());
        }
    }

    // A dialog of the kit, opened with the texts its screen gives it.
    QDialog* openKit(std::function<QCoro::Task<>(QWidget*)> ask) {
        runDetached(ask(router().currentPage()), QStringLiteral("对话框"));
        return waitForDialog();
    }
};

TEST_F(KeysUiTest, EveryDialogIsWorkedByTheKeysAlone) {
    const QString userId = Global::loggedInUser->id;
    // Pictures of the learner's own on every word of the chosen book, for the study card's preview.
    const PagedResults<DictWordVo> daily =
        test::blockOn(WordBo::instance().getDictWordsForAPage("d-daily", 0, 50));
    int picture = 0;
    for (const DictWordVo& entry : daily.items) {
        WordImage image{QStringLiteral("img-%1").arg(++picture),
                        QStringLiteral("none.png"),
                        0,
                        0,
                        userId,
                        entry.word.id.value_or(QString()),
                        AppClock::now(),
                        std::nullopt};
        test::blockOn(db().insert(image, InsertMode::InsertOrReplace));
    }

    // The study card's pictures show on the Chinese-to-English step: that step first.
    const QDateTime now = AppClock::now();
    const QList<UserStudyStep> steps{
        UserStudyStep{userId, QStringLiteral("Meaning"), 0, QStringLiteral("Active"), now, std::nullopt},
        UserStudyStep{userId, QStringLiteral("Word"), 1, QStringLiteral("Active"), now, std::nullopt}};
    test::blockOn(db().userStudyStepsDao().saveUserStudySteps(steps));

    const RouteVisit me{Routes::index, [] { return RouteArgs(IndexPageArgs{4}); }};
    const RouteVisit study{
        Routes::tavo, {}, {}, Routes::beforeTavo, QStringLiteral("before_tavo_start_learn_btn")};
    const RouteVisit lists{Routes::wordList, [] { return RouteArgs(WordListOpeners::learningWordsArgs()); }};
    const RouteVisit game{Routes::game, {}};
    const RouteVisit testPage{Routes::test, {}};

    struct Screen {
        RouteVisit visit;
        std::function<void()> prepare;
        std::vector<DialogCase> dialogs;
    };
    const std::vector<Screen> screens{
        {me,
         [this] {
             ASSERT_TRUE(waitFor(
                 [this] {
                     return router().currentPage()->findChild<QWidget*>(QStringLiteral("me_content")) !=
                            nullptr;
                 },
                 20000));
         },
         {
             {QStringLiteral("修改个人信息"),
              [this] { return pressAndWait(QStringLiteral("me_menu_profile")); },
              QStringLiteral("me_profile_save")},
             {QStringLiteral("注销账号"),
              [this] { return pressAndWait(QStringLiteral("me_menu_unregister")); },
              {}},
             {QStringLiteral("清空本地数据"),
              [this] { return pressAndWait(QStringLiteral("me_menu_wipe")); },
              {}},
             {QStringLiteral("删除词书"),
              [this] { return pressAndWait(QStringLiteral("me_dict_remove_d-daily")); },
              {}},
             {QStringLiteral("导入词书（失败后）"),
              [this] {
                  DictDownloadDialog::setDownloaderForTesting(
                      [](QString, std::function<void(double)>,
                         std::shared_ptr<QString> why) -> QCoro::Task<bool> {
                          *why = QStringLiteral("网络不可用");
                          co_return false;
                      });
                  DictVo book;
                  book.id = QStringLiteral("d-daily");
                  book.name = QStringLiteral("日常词汇");
                  runDetached(
                      [](QWidget* parent, DictVo b) -> QCoro::Task<> {
                          const QList<DictVo> books{b};
                          co_await DictDownloadDialog::run(parent, books);
                      }(router().currentPage(), book),
                      QStringLiteral("导入词书"));
                  QDialog* dialog = waitForDialog();
                  if (dialog)
                      waitFor([dialog] {
                          auto* close =
                              dialog->findChild<QPushButton*>(QStringLiteral("dict_download_close_btn"));
                          return close && close->isVisible();
                      });
                  DictDownloadDialog::setDownloaderForTesting({});
                  return dialog;
              },
              QStringLiteral("dict_download_close_btn")},
         }},
        {study,
         [this] {
             ASSERT_TRUE(waitFor(
                 [this] {
                     return router().currentPage()->findChild<QToolButton*>(QStringLiteral("tavo_image_1")) !=
                            nullptr;
                 },
                 20000));
         },
         {
             {QStringLiteral("学习设置"),
              [this] { return pressAndWait(QStringLiteral("tavo_settings_btn")); },
              QStringLiteral("tavo_settings_ok_btn")},
             {QStringLiteral("问题反馈"),
              [this] { return pressAndWait(QStringLiteral("tavo_error_report_btn")); },
              QStringLiteral("tavo_error_report_submit_btn")},
             {QStringLiteral("自己的配图"),
              [this] { return pressAndWait(QStringLiteral("tavo_image_1")); },
              {}},
             {QStringLiteral("新的一天"),
              [this] {
                  return openKit([](QWidget* page) -> QCoro::Task<> {
                      co_await kit::alert(page, QStringLiteral("新的一天"),
                                          QStringLiteral("已进入新的一天，今天的学习已终止"));
                  });
              },
              QStringLiteral("kit_dialog_confirm_btn")},
         }},
        {lists,
         [this] {
             auto* page = dynamic_cast<WordListPage*>(router().currentPage());
             ASSERT_NE(page, nullptr);
             page->setStudyMode(WordListStudyMode::speakEnglish);
         },
         {
             {QStringLiteral("背英文模式设置"),
              [this] { return pressAndWait(QStringLiteral("word_list_settings_btn")); },
              QStringLiteral("word_list_settings_close_btn")},
         }},
        {game,
         [this] {
             ASSERT_TRUE(waitFor(
                 [this] {
                     auto* page = qobject_cast<GamePage*>(router().currentPage());
                     return page && page->hallData();
                 },
                 15000));
             // The halls of a group show once the group is opened.
             auto* group =
                 router().currentPage()->findChild<QPushButton*>(QStringLiteral("hall_group_hg-expert"));
             ASSERT_NE(group, nullptr);
             group->click();
         },
         {
             {QStringLiteral("输入房间号"),
              [this] { return pressAndWait(QStringLiteral("hall_join_h-core-2")); },
              QStringLiteral("kit_dialog_confirm_btn")},
             {QStringLiteral("离开练习"),
              [this] {
                  return openKit([](QWidget* page) -> QCoro::Task<> {
                      co_await kit::confirm(page, QStringLiteral("离开练习"),
                                            QStringLiteral("练习正在进行，确定离开吗？"),
                                            QStringLiteral("离开"), QStringLiteral("继续"), false);
                  });
              },
              QStringLiteral("kit_dialog_confirm_btn")},
             {QStringLiteral("离开比赛"),
              [this] {
                  return openKit([](QWidget* page) -> QCoro::Task<> {
                      co_await kit::confirm(page, QStringLiteral("离开比赛"),
                                            QStringLiteral("比赛正在进行，现在离开将判为失败。确定离开吗？"),
                                            QStringLiteral("离开"), QStringLiteral("继续"), true);
                  });
              },
              {}},
         }},
        {testPage,
         [this] {
             ASSERT_TRUE(waitFor([this] {
                 return router().currentPage()->findChild<QWidget*>(QStringLiteral("test_picture")) !=
                        nullptr;
             }));
         },
         {
             {QStringLiteral("测试页提示"),
              [this] {
                  auto* picture = router().currentPage()->findChild<QWidget*>(QStringLiteral("test_picture"));
                  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5),
                                      picture->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::NoButton,
                                      Qt::NoModifier);
                  QApplication::sendEvent(picture, &release);
                  return waitForDialog();
              },
              QStringLiteral("OK"), QStringLiteral("OK")},
         }},
    };

    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.visit.route.toStdString());
        ASSERT_TRUE(open(screen.visit)) << router().routeNames().join(QLatin1Char(' ')).toStdString();
        screen.prepare();
        for (const DialogCase& c : screen.dialogs)
            walk(c);
    }
}

// After a page closes, the focus is back on the control that opened it, also when the screen below
// rebuilt that control meanwhile (the word lists count their words anew whenever they show); after a
// dialog closes, on the control that opened the dialog, in the active window, also after the screen
// redrew itself with what the dialog saved, and also when the loading overlay came meanwhile (a sync
// that runs): the overlay keeps the keys while it shows and hands them to the opener when it goes.
TEST_F(KeysUiTest, ClosingAPageOrADialogGivesTheFocusBackToItsOpener) {
    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{1}); }}));
    auto* lists = dynamic_cast<WordListsPage*>(
        router().currentPage()->findChild<QWidget*>(QStringLiteral("word_lists_page")));
    ASSERT_NE(lists, nullptr);
    QAbstractButton* card = nullptr;
    ASSERT_TRUE(waitFor([&] {
        card = lists->findChild<QAbstractButton*>(QStringLiteral("word_list_card_1"));
        return card && card->isVisible();
    }));
    card->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return card->hasFocus(); }));
    QTest::keyClick(card, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::wordList; }, 15000));
    test::pump(200);
    const int loads = lists->loads();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }));
    ASSERT_TRUE(waitFor([&] { return lists->loads() > loads; }, 15000));
    test::pump(50);
    EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("word_list_card_1"));

    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{4}); }}));
    QAbstractButton* row = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            row = router().currentPage()->findChild<QAbstractButton*>(QStringLiteral("me_menu_profile"));
            return row && row->isVisible() && ProfileModel::loadsRunningAnywhere() == 0;
        },
        20000));
    row->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return row->hasFocus(); }));
    LoadingOverlay* overlay = window->loadingOverlay();
    // The focus is on the row, wherever the tab has redrawn it.
    const auto onTheRow = [] {
        QWidget* focus = QApplication::focusWidget();
        return nameOf(focus) == QStringLiteral("me_menu_profile") && focus->isVisible();
    };
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the overlay came while the dialog showed" : "no overlay");
        // Only the test's own overlay: the requests of the tab's loads stay without one meanwhile.
        ASSERT_TRUE(waitFor([&] { return ProfileModel::loadsRunningAnywhere() == 0; }));
        disableApiLoading = true;
        test::blockOn(LoadingService::instance().dismiss());
        ASSERT_TRUE(waitFor(onTheRow));
        keyHere(Qt::Key_Return);
        QDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        if (busy) {
            test::blockOn(LoadingService::instance().show(QStringLiteral("loading...")));
            // A load that lasts: the overlay has taken the window's focus by the time the dialog closes.
            ASSERT_TRUE(waitFor([&] { return window->focusWidget() == overlay; }));
        }
        keyHere(Qt::Key_Escape);
        ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }));
        test::pump(50);
        if (busy) {
            EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("loading_overlay"))
                << "the overlay keeps the keys while it shows";
            keyHere(Qt::Key_Tab);
            EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("loading_overlay"));
            test::blockOn(LoadingService::instance().dismiss());
        }
        EXPECT_FALSE(overlay->isVisible());
        EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("me_menu_profile"));
        EXPECT_TRUE(onTheRow());
    }

    // Saved: the tab redraws itself with the new nickname, and the focus stays on the redrawn row, also
    // when the overlay was up as the dialog closed and the tab redrew under it.
    auto* index = qobject_cast<IndexPage*>(router().currentPage());
    auto* me = index ? qobject_cast<MePage*>(index->currentScreen()) : nullptr;
    ASSERT_NE(me, nullptr);
    for (const QString& nickName : {QStringLiteral("键盘用户"), QStringLiteral("忙碌的键盘用户")}) {
        const bool busy = nickName != QStringLiteral("键盘用户");
        SCOPED_TRACE(busy ? "the overlay came while the dialog showed" : "no overlay of the test's own");
        ASSERT_TRUE(waitFor([&] { return ProfileModel::loadsRunningAnywhere() == 0; }));
        disableApiLoading = true;
        ASSERT_TRUE(waitFor(onTheRow));
        keyHere(Qt::Key_Return);
        QDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        auto* nick = dialog->findChild<QLineEdit*>(QStringLiteral("me_profile_nick"));
        nick->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return nick->hasFocus(); }));
        nick->setText(nickName);
        QPointer<QAbstractButton> before;
        for (QAbstractButton* b : me->findChildren<QAbstractButton*>(QStringLiteral("me_menu_profile")))
            if (b->isVisible())
                before = b;
        ASSERT_TRUE(before);
        if (busy)
            test::blockOn(LoadingService::instance().show(QStringLiteral("loading...")));
        QTest::keyClick(nick, Qt::Key_Return);
        ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
        ASSERT_TRUE(waitFor(
            [&] {
                auto* shown = me->findChild<QLabel*>(QStringLiteral("me_nick_name"));
                return me->model().presetNickName() == nickName && shown && shown->text() == nickName;
            },
            20000))
            << "the tab redrew itself with the new nickname";
        // The sync the save asked for shows the overlay around its requests too: whoever shows it, the
        // keys come back once it is gone.
        test::blockOn(LoadingService::instance().dismiss());
        ASSERT_TRUE(
            waitFor([&] { return !overlay->isVisible() && ProfileModel::loadsRunningAnywhere() == 0; }));
        test::pump(50);
        EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("me_menu_profile"));
        EXPECT_TRUE(onTheRow());
        // Only the header shows the nickname: the row is the one the learner was on, not a twin.
        EXPECT_EQ(QApplication::focusWidget(), before.data());
        EXPECT_EQ(test::blockOn(db().usersDao().getUserById(Global::loggedInUser->id))->nickName, nickName);
    }
}

// The words-per-day choice saved from the "me" tab redraws the tab: the focus stays on the redrawn
// choice, chosen by the keys, instead of going to whatever follows in the window (the bottom bar's first
// tab); a choice made while the keyboard is elsewhere (the bottom bar) leaves it there.
TEST_F(KeysUiTest, ChoosingTheWordsPerDayKeepsTheFocusOnTheRedrawnChoice) {
    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{4}); }}));
    auto* index = qobject_cast<IndexPage*>(router().currentPage());
    auto* me = index ? qobject_cast<MePage*>(index->currentScreen()) : nullptr;
    ASSERT_NE(me, nullptr);
    const auto onTheChoice = [] {
        QWidget* focus = QApplication::focusWidget();
        return nameOf(focus) == QStringLiteral("me_words_per_day") && focus->isVisible();
    };
    for (const bool byKeys : {true, false}) {
        SCOPED_TRACE(byKeys ? "keys" : "the keyboard elsewhere");
        disableApiLoading = true;
        ASSERT_TRUE(waitFor([] { return ProfileModel::loadsRunningAnywhere() == 0; }, 20000));
        QPointer<QComboBox> choice = control<QComboBox>(QStringLiteral("me_words_per_day"));
        ASSERT_TRUE(choice);
        const int before = choice->currentData().toInt();
        int chosen = 0;
        if (byKeys) {
            // The arrow keys step through the choices of the closed list, each one chosen as it comes.
            choice->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitFor(onTheChoice));
            QTest::keyClick(choice, choice->currentIndex() > 0 ? Qt::Key_Up : Qt::Key_Down);
            chosen = choice->currentData().toInt();
        } else {
            // Chosen while the keyboard is on the bottom bar: the redraw leaves it there.
            QAbstractButton* tab = index->findChild<QAbstractButton*>(QStringLiteral("index_tab_4"));
            ASSERT_NE(tab, nullptr);
            tab->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitFor([&] { return tab->hasFocus(); }));
            const int row = choice->currentIndex() == 0 ? 1 : 0;
            chosen = choice->itemData(row).toInt();
            choice->setCurrentIndex(row);
            QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, row));
        }
        ASSERT_NE(chosen, before);
        // Saved, and the tab has shown the stored choice (a redraw that changes nothing keeps the box).
        ASSERT_TRUE(waitFor(
            [&] {
                return test::blockOn(db().usersDao().getUserById(Global::loggedInUser->id))->wordsPerDay ==
                           chosen &&
                       ProfileModel::loadsRunningAnywhere() == 0;
            },
            20000))
            << "the focus is on " << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(waitFor([&] {
            return (byKeys ? onTheChoice()
                           : nameOf(QApplication::focusWidget()) == QStringLiteral("index_tab_4")) &&
                   ProfileModel::loadsRunningAnywhere() == 0 && !window->loadingOverlay()->isVisible();
        })) << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(test::blockOn(db().usersDao().getUserById(Global::loggedInUser->id))->wordsPerDay, chosen);
        EXPECT_EQ(control<QComboBox>(QStringLiteral("me_words_per_day"))->currentData().toInt(), chosen);
    }
}

TEST_F(KeysUiTest, TheStudyCardsTopButtonsGetTheFocusBackHoweverTheyWerePressed) {
    // The program's theme follows the night switch, as the application does.
    QObject follower;
    QObject::connect(&DarkMode::instance(), &DarkMode::changed, &follower,
                     [] { AppTheme::apply(AppTheme::forDarkMode(DarkMode::instance().isDarkMode())); });
    ASSERT_TRUE(open({Routes::beforeTavo, {}}));
    QAbstractButton* start = control(QStringLiteral("before_tavo_start_learn_btn"));
    ASSERT_NE(start, nullptr);
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return start->hasFocus(); }));
    QTest::keyClick(start, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::tavo; }, 15000));
    ASSERT_TRUE(waitFor([this] {
        auto* tavo = qobject_cast<TavoPage*>(router().currentPage());
        return tavo && tavo->isLoaded() && !tavo->isFetchingWord();
    }));

    const auto reader = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->actionInterface() : nullptr;
    };
    const auto mouse = [this](const QString& key) {
        QAbstractButton* b = control(key);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    };
    const auto readerPress = [&](const QString& key) {
        QAbstractButton* b = control(key);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(reader(b), nullptr);
        reader(b)->doAction(QAccessibleActionInterface::pressAction());
    };
    enum class Close { esc, returnKey, cancel, nightSwitchThenEsc };
    struct Case {
        const char* what;
        QString opener;
        bool byReader;
        Close close;
    };
    const std::vector<Case> cases{
        {"学习设置 clicked, Esc", QStringLiteral("tavo_settings_btn"), false, Close::esc},
        {"学习设置 clicked, Return", QStringLiteral("tavo_settings_btn"), false, Close::returnKey},
        {"学习设置 clicked, 取消", QStringLiteral("tavo_settings_btn"), false, Close::cancel},
        {"学习设置 clicked, night switch, Esc", QStringLiteral("tavo_settings_btn"), false,
         Close::nightSwitchThenEsc},
        {"报错 pressed by a reader", QStringLiteral("tavo_error_report_btn"), true, Close::esc},
        {"学习设置 pressed by a reader", QStringLiteral("tavo_settings_btn"), true, Close::esc},
        {"报错 clicked", QStringLiteral("tavo_error_report_btn"), false, Close::cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The focus is elsewhere on the card before the press, on a card the loading overlay has left.
        ASSERT_TRUE(waitFor([&] { return !window->loadingOverlay()->isVisible(); }));
        QAbstractButton* elsewhere = control(QStringLiteral("tavo_back_btn"));
        ASSERT_NE(elsewhere, nullptr);
        elsewhere->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return elsewhere->hasFocus(); }));
        if (c.byReader)
            readerPress(c.opener);
        else
            mouse(c.opener);
        QDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        switch (c.close) {
        case Close::esc:
            keyHere(Qt::Key_Escape);
            break;
        case Close::returnKey:
            keyHere(Qt::Key_Return);
            break;
        case Close::cancel: {
            QWidget* cancel = nullptr;
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("取消"))
                    cancel = b;
            ASSERT_NE(cancel, nullptr);
            ASSERT_TRUE(tabTo(cancel, 20));
            keyHere(Qt::Key_Return);
            break;
        }
        case Close::nightSwitchThenEsc: {
            auto* night = dialog->findChild<QCheckBox*>(QStringLiteral("tavo_settings_dark_switch"));
            ASSERT_NE(night, nullptr);
            ASSERT_TRUE(tabTo(night, 20));
            const bool dark = DarkMode::instance().isDarkMode();
            keyHere(Qt::Key_Space);
            ASSERT_TRUE(waitFor([&] { return DarkMode::instance().isDarkMode() != dark; }));
            keyHere(Qt::Key_Escape);
            break;
        }
        }
        ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }));
        // Return on 确定 redraws the card: what it saved is in place first. A request of the screen's
        // own may show the loading overlay meanwhile (again after it went, on a slow machine), which
        // holds the keys until it goes: the opener has them once the card is drawn and the overlay gone.
        EXPECT_TRUE(waitFor([&] {
            auto* tavo = qobject_cast<TavoPage*>(router().currentPage());
            return tavo && !tavo->isFetchingWord() && !window->loadingOverlay()->isVisible() &&
                   nameOf(QApplication::focusWidget()) == c.opener;
        })) << nameOf(QApplication::focusWidget()).toStdString();
    }
    if (DarkMode::instance().isDarkMode())
        DarkMode::instance().setIsDarkMode(false);

    ASSERT_TRUE(waitFor([&] { return !window->loadingOverlay()->isVisible(); }));
    QAbstractButton* elsewhere = control(QStringLiteral("tavo_back_btn"));
    elsewhere->setFocus(Qt::TabFocusReason);
    mouse(QStringLiteral("tavo_search_btn"));
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::search; }, 15000));
    test::pump(100);
    ASSERT_TRUE(waitFor([&] { return !window->loadingOverlay()->isVisible(); }));
    keyHere(Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] {
        return router().currentRoute() == Routes::tavo && !window->loadingOverlay()->isVisible() &&
               nameOf(QApplication::focusWidget()) == QStringLiteral("tavo_search_btn");
    })) << nameOf(QApplication::focusWidget()).toStdString();
}

// The card that the settings dialog's "确定" redraws while the loading overlay shows (a sync that runs
// meanwhile) leaves the focus on "学习设置" when the overlay goes, as it does without the overlay; a card
// drawn anew after an answer leaves it on the page (the answer control would answer the new card too),
// with the overlay as without it.
TEST_F(KeysUiTest, TheStudyCardRedrawnUnderTheLoadingOverlayLeavesTheFocusWhereItBelongs) {
    ASSERT_TRUE(
        open({Routes::tavo, {}, {}, Routes::beforeTavo, QStringLiteral("before_tavo_start_learn_btn")}));
    auto* tavo = qobject_cast<TavoPage*>(router().currentPage());
    ASSERT_NE(tavo, nullptr);
    ASSERT_TRUE(waitFor([&] { return tavo->isLoaded() && !tavo->isFetchingWord(); }, 20000));
    LoadingOverlay* overlay = window->loadingOverlay();
    // The right answer card of the card on show (a wrong one opens the word's page): it goes when the
    // card is drawn anew.
    const auto choice = [&]() -> QPointer<QAbstractButton> {
        return control(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
    };
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the overlay shows while the card redraws" : "no overlay");
        disableApiLoading = true;
        ASSERT_TRUE(waitFor([&] { return !overlay->isVisible() && !tavo->isFetchingWord(); }));
        {
            SCOPED_TRACE("学习设置 clicked, Return");
            const QPointer<QAbstractButton> before = choice();
            ASSERT_TRUE(before);
            QAbstractButton* settings = control(QStringLiteral("tavo_settings_btn"));
            ASSERT_NE(settings, nullptr);
            QTest::mouseClick(settings, Qt::LeftButton);
            QDialog* dialog = waitForDialog();
            ASSERT_NE(dialog, nullptr);
            if (busy)
                test::blockOn(LoadingService::instance().show(QStringLiteral("loading...")));
            keyHere(Qt::Key_Return);
            ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
            ASSERT_TRUE(
                waitFor([&] { return (!before || !before->isVisible()) && !tavo->isFetchingWord(); }, 20000))
                << "the card redrew";
            test::pump(50);
            if (busy) {
                EXPECT_TRUE(overlay->isVisible());
                test::blockOn(LoadingService::instance().dismiss());
            }
            ASSERT_TRUE(waitFor([&] { return !overlay->isVisible(); }));
            test::pump(50);
            EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("tavo_settings_btn"));
        }
        {
            SCOPED_TRACE("an answer card pressed by Space");
            const QPointer<QAbstractButton> answer = choice();
            ASSERT_TRUE(answer);
            const int handled = tavo->handledCount();
            answer->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitFor([&] { return answer && answer->hasFocus(); }));
            if (busy)
                test::blockOn(LoadingService::instance().show(QStringLiteral("loading...")));
            QTest::keyClick(answer, Qt::Key_Space);
            ASSERT_TRUE(
                waitFor([&] { return (!answer || !answer->isVisible()) && !tavo->isFetchingWord(); }, 20000))
                << "the next card came (" << tavo->handledCount() - handled << ")";
            test::pump(50);
            if (busy)
                test::blockOn(LoadingService::instance().dismiss());
            ASSERT_TRUE(waitFor([&] { return !overlay->isVisible(); }));
            test::pump(50);
            EXPECT_EQ(QApplication::focusWidget(), tavo);
        }
    }
}

} // namespace
