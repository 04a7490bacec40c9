// The keyboard in the program's window: what Return does in each of the program's dialogs, and where
// the focus goes when a page or a dialog closes.
#include "AppRoutesFixture.h"

#include "account/ProfileModel.h"
#include "ui/IndexPage.h"
#include "ui/duel/GamePage.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"
#include "ui/lists/WordListsPage.h"
#include "ui/profile/DictDownloadDialog.h"
#include "ui/profile/MePage.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using namespace apptest;

namespace {

QDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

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

// One dialog of the program, opened as a learner opens it, and the button Return must press in it
// (empty: none, as where its only actions would cancel or destroy something).
struct DialogCase {
    QString what;
    std::function<QDialog*()> open;
    QString primary;
};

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
        return dialog;
    }
    bool closeDialog(QDialog* dialog) {
        QPointer<QDialog> guard(dialog);
        if (guard && guard->isVisible())
            guard->reject();
        return waitFor([] { return shownDialog() == nullptr; });
    }
    // Presses a control of the page on top once it is there (a screen that redraws holds the old one
    // hidden until it goes).
    bool press(const QString& key) {
        QAbstractButton* control = nullptr;
        if (!waitFor(
                [&] {
                    control = nullptr;
                    for (QAbstractButton* b : router().currentPage()->findChildren<QAbstractButton*>(key))
                        if (b->isVisible() && b->isEnabled())
                            control = b;
                    return control != nullptr;
                },
                15000))
            return false;
        control->click();
        return true;
    }
    QDialog* pressAndWait(const QString& key) { return press(key) ? waitForDialog() : nullptr; }

    // Return where the focus is when the dialog opens, then in each control Tab reaches, each time in
    // a fresh opening: only the primary button is pressed (or nothing), never a cancel or a destructive
    // one; a text area takes Return as a new line. The primary button is the default a screen reader
    // hears, and no other button is.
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
        const qsizetype stops = keyboardStops(dialog).size();
        ASSERT_TRUE(closeDialog(dialog));
        for (qsizetype i = -1; i < stops; ++i) {
            dialog = c.open();
            ASSERT_NE(dialog, nullptr) << "opened again";
            QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
            if (i >= 0) {
                target = keyboardStops(dialog).value(i);
                ASSERT_NE(target, nullptr);
                target->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(waitFor([&] { return target->hasFocus(); }));
            }
            const QString where = nameOf(target);
            SCOPED_TRACE(where.toStdString());
            QStringList pressed;
            QObject recorder;
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
                const QString name = nameOf(b);
                QObject::connect(b, &QAbstractButton::clicked, &recorder,
                                 [&pressed, name] { pressed << name; });
            }
            QPointer<QPlainTextEdit> text = qobject_cast<QPlainTextEdit*>(target);
            const QString textBefore = text ? text->toPlainText() : QString();
            QPointer<QDialog> guard(dialog);
            QTest::keyClick(target, Qt::Key_Return);
            test::pump(50);
            if (text) {
                EXPECT_TRUE(pressed.isEmpty()) << pressed.join(QLatin1Char(' ')).toStdString();
                EXPECT_EQ(text->toPlainText(), textBefore + QLatin1Char('\n'));
            } else if (c.primary.isEmpty()) {
                EXPECT_TRUE(pressed.isEmpty()) << pressed.join(QLatin1Char(' ')).toStdString();
                EXPECT_TRUE(guard && guard->isVisible()) << "the dialog closed";
            } else {
                EXPECT_EQ(pressed, QStringList{c.primary});
            }
            ASSERT_TRUE(closeDialog(guard));
            // What the primary action started (a save, a reload) ends before the next opening.
            ASSERT_TRUE(waitFor([] { return ProfileModel::loadsRunningAnywhere() == 0; }, 20000));
            test::pump(50);
        }
    }

    // A dialog of the kit, opened with the texts its screen gives it.
    QDialog* openKit(std::function<QCoro::Task<>(QWidget*)> ask) {
        runDetached(ask(router().currentPage()), QStringLiteral("对话框"));
        return waitForDialog();
    }
};

TEST_F(KeysUiTest, ReturnInEveryDialogPressesItsMainActionOrNothing) {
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
              QStringLiteral("OK")},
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
// redrew itself with what the dialog saved.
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
    QTest::keyClick(row, Qt::Key_Return);
    QDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }));
    EXPECT_EQ(QApplication::focusWidget(), row);

    // Saved: the tab redraws itself with the new nickname, and the focus stays on the redrawn row.
    QTest::keyClick(row, Qt::Key_Return);
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    auto* nick = dialog->findChild<QLineEdit*>(QStringLiteral("me_profile_nick"));
    nick->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return nick->hasFocus(); }));
    nick->setText(QStringLiteral("键盘用户"));
    auto* index = qobject_cast<IndexPage*>(router().currentPage());
    auto* me = index ? qobject_cast<MePage*>(index->currentScreen()) : nullptr;
    ASSERT_NE(me, nullptr);
    QPointer<QAbstractButton> before;
    for (QAbstractButton* b : me->findChildren<QAbstractButton*>(QStringLiteral("me_menu_profile")))
        if (b->isVisible())
            before = b;
    ASSERT_TRUE(before);
    QTest::keyClick(nick, Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }));
    ASSERT_TRUE(
        waitFor([&] { return me->model().presetNickName() == QStringLiteral("键盘用户") && !before; }, 20000))
        << "the tab redrew its rows";
    test::pump(50);
    EXPECT_EQ(nameOf(QApplication::focusWidget()), QStringLiteral("me_menu_profile"));
    EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
    EXPECT_EQ(test::blockOn(db().usersDao().getUserById(Global::loggedInUser->id))->nickName,
              QStringLiteral("键盘用户"));
}

} // namespace
