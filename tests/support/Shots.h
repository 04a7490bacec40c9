#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace test {

// Saves a picture of a window as the learner sees it, a dialog shown over it drawn centred on it, when
// WELKO_SHOT_DIR is set (to look at a state the screenshot tour does not reach); else nothing.
inline void shotIfAsked(QWidget* window, const QString& name, QWidget* dialog = nullptr) {
    const QString dir = QString::fromLocal8Bit(qgetenv("WELKO_SHOT_DIR"));
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QImage image = window->grab().toImage();
    if (dialog) {
        const QImage over = dialog->grab().toImage();
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(0, 0, 0, 90));
        p.drawImage((image.width() - over.width()) / 2, (image.height() - over.height()) / 2, over);
    }
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace test
