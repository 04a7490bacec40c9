// A start of the program beside a copy already running on the same data: it hands over to a copy that
// answers and ends; beside one that holds the data but does not answer (stopped, hung) it tells the
// learner in a window of its own and in its standard error, in every build, and waits for the learner.
#include "BlockOn.h"
#include "CopyInAThread.h"
#include "TestEnv.h"

#include "app/AnotherCopyNotice.h"
#include "common/SingleInstance.h"
#include "db/Database.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The program, started as a learner starts it, in the test's home.
class Start {
public:
    Start() {
        m_process.start(QStringLiteral(WELKO_APP_BINARY),
                        {QStringLiteral("--profile"), QStringLiteral("test")});
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors += QString::fromLocal8Bit(m_process.readAllStandardError()); });
    }
    ~Start() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    int status() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    // What it has written to its standard error so far.
    QString errors() {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }

private:
    QProcess m_process;
    QString m_errors;
};

// A copy that holds the data and its socket but never answers, as one stopped (SIGSTOP) or hung does.
struct SilentCopy {
    explicit SilentCopy(const QString& databaseFile)
        : lock(SingleInstance::lockPathFor(databaseFile)) {
        QDir().mkpath(QFileInfo(databaseFile).absolutePath());
        locked = lock.tryLock(0);
        server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        listening = server.listen(SingleInstance::keyFor(databaseFile));
    }
    QLockFile lock;
    QLocalServer server; // takes connections and messages, answers nothing
    bool locked = false;
    bool listening = false;
};

QDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(OneCopyStartTest, AStartBesideACopyThatDoesNotAnswerTellsTheLearnerAndWaitsForThem) {
    const test::TestHome home;
    const QString file = MyDatabase::defaultFilePath();
    const SilentCopy holder(file);
    ASSERT_TRUE(holder.locked && holder.listening);

    Start start;
    const QString line = AnotherCopyNotice::logLine(file, QCoreApplication::applicationPid());
    ASSERT_TRUE(test::waitUntil([&] { return start.errors().contains(line) || start.ended(); }))
        << start.errors().toStdString();
    EXPECT_TRUE(start.errors().contains(line))
        << "why, with the process to end: " << start.errors().toStdString();
    // The message waits for the learner: the start does not end on its own.
    test::pump(500);
    EXPECT_FALSE(start.ended()) << "ended with status " << start.status();
}

// The neighbours: beside a copy that answers, a start hands over (that copy's window comes to the front)
// and ends at once, with no message.
TEST(OneCopyStartTest, AStartBesideACopyThatAnswersHandsOverAndEndsWithoutAMessage) {
    const test::TestHome home;
    const QString file = MyDatabase::defaultFilePath();
    const test::CopyInAThread running(file);
    ASSERT_EQ(running.claimed, SingleInstance::Claim::first);

    Start start;
    ASSERT_TRUE(test::waitUntil([&] { return start.ended(); })) << start.errors().toStdString();
    EXPECT_EQ(start.status(), 0) << start.errors().toStdString();
    EXPECT_EQ(running.asked.load(), 1);
    EXPECT_FALSE(start.errors().contains(QStringLiteral("没有回应"))) << start.errors().toStdString();
}

// The message itself, as the program shows it: a window of its own, shown without a loop of its own (the
// call returns while it shows, and the program's one loop runs it), read out by its text, and closed by
// its button, by Esc or by the window's close button, after which the start ends.
TEST(OneCopyStartTest, TheMessageShowsOnTheProgramsOwnLoopAndEndsTheStartWhenClosed) {
    QAccessible::setActive(true);
    const QList<std::pair<const char*, std::function<void(QDialog*)>>> closings{
        {"its button",
         [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("another_copy_close_btn"))->click(); }},
        {"Esc", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"Return", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }},
        {"the window's close button", [](QDialog* d) { d->close(); }},
    };
    for (const auto& [how, close] : closings) {
        SCOPED_TRACE(how);
        bool closed = false;
        AnotherCopyNotice::show(4242, [&] { closed = true; });
        QDialog* dialog = shownDialog();
        ASSERT_TRUE(dialog) << "it shows as the call returns";
        EXPECT_FALSE(closed);
        QString texts;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            texts += label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("没有回应"))) << texts.toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("4242"))) << "names the process to end";
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("another_copy_close_btn"));
        ASSERT_TRUE(button);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                  QStringLiteral("关闭"));
        EXPECT_TRUE(button->isDefault());
        close(dialog);
        EXPECT_TRUE(test::waitUntil([&] { return closed; }));
        EXPECT_TRUE(test::waitUntil([] { return shownDialog() == nullptr; }));
    }
}

} // namespace
