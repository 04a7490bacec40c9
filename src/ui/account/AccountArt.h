#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

// Drawing shared by the splash and the login screens.
namespace AccountArt {
// The program's logo: a white rounded tile with a blue "W" and "单".
QPixmap logo(int size);
// The full-screen blue diagonal gradient behind the login screens, as a style sheet for `widget`,
// whose object name must be set first.
void applyBlueGradient(QWidget* widget);
} // namespace AccountArt
