#include "ui/AppTheme.h"

#include "common/Global.h"
#include "ui/GradientAppBar.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace {
QString hex(const QColor& c) {
    return c.name(QColor::HexRgb);
}

struct Roles {
    bool dark;
    QColor surface;
    QColor onSurface;
    QColor base; // input fields and lists
    QColor outline;
    QColor muted;
};

AppThemeData build(const Roles& r) {
    AppThemeData theme;
    theme.dark = r.dark;
    theme.primary = QColor::fromRgba(AppTheme::brandColor);
    theme.primaryContainer = QColor::fromRgba(0xFF5BA3F5);
    theme.surface = r.surface;
    theme.onSurface = r.onSurface;

    QPalette& pal = theme.palette;
    pal.setColor(QPalette::Window, r.surface);
    pal.setColor(QPalette::WindowText, r.onSurface);
    pal.setColor(QPalette::Base, r.base);
    pal.setColor(QPalette::AlternateBase, r.surface);
    pal.setColor(QPalette::Text, r.onSurface);
    pal.setColor(QPalette::PlaceholderText, r.muted);
    pal.setColor(QPalette::Button, theme.primary);
    pal.setColor(QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Highlight, theme.primary);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, r.base);
    pal.setColor(QPalette::ToolTipText, r.onSurface);
    pal.setColor(QPalette::Link, theme.primary);
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, r.muted);
    pal.setColor(QPalette::Disabled, QPalette::Text, r.muted);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, r.muted);

    const QString primary = hex(theme.primary);
    theme.styleSheet =
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 8px;"
                       " padding: 8px 18px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:disabled { background-color: %3; color: %4; }"
                       "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox { background-color: %5; color: %6;"
                       " border: 1px solid %7; border-radius: 8px; padding: 7px 9px; }"
                       "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus {"
                       " border: 2px solid %1; padding: 6px 8px; }"
                       "QProgressBar { border: none; border-radius: 4px; background-color: %7; color: %6;"
                       " text-align: center; }"
                       "QProgressBar::chunk { background-color: %1; border-radius: 4px; }")
            .arg(primary, hex(theme.primaryContainer), hex(r.outline), hex(r.muted), hex(r.base),
                 hex(r.onSurface), hex(r.outline));
    // The widget kit's variants and roles (ui/kit/Kit.h): every screen's buttons, labels and cards.
    theme.styleSheet +=
        QStringLiteral(
            "QPushButton[variant=\"secondary\"] { background-color: transparent; color: %1;"
            " border: 1px solid %1; padding: 7px 17px; }"
            "QPushButton[variant=\"secondary\"]:hover { background-color: %2; }"
            "QPushButton[variant=\"danger\"] { background-color: #E53935; }"
            "QPushButton[variant=\"danger\"]:hover { background-color: #EF5350; }"
            "QPushButton[variant=\"success\"] { background-color: #43A047; }"
            "QPushButton[variant=\"success\"]:hover { background-color: #66BB6A; }"
            "QPushButton[variant=\"text\"] { background-color: transparent; color: %1;"
            " padding: 4px 6px; }"
            "QPushButton[variant=\"text\"]:hover { text-decoration: underline; }"
            "QPushButton[variant=\"onBrandSolid\"] { background-color: white; color: %1; font-weight: bold; }"
            "QPushButton[variant=\"onBrandSolid\"]:hover { background-color: #E3F2FD; }"
            "QPushButton[variant=\"onBrandSolid\"]:disabled { background-color: rgba(255, 255, 255, 120); }"
            "QPushButton[variant=\"onBrand\"] { background-color: transparent; color: white;"
            " padding: 4px 6px; }"
            "QPushButton[variant=\"secondary\"]:disabled, QPushButton[variant=\"text\"]:disabled {"
            " background-color: transparent; color: %3; border-color: %3; }"
            "QToolButton[variant=\"icon\"] { background: transparent; border: none; font-size: 20px;"
            " padding: 4px; border-radius: 6px; color: %4; }"
            "QToolButton[variant=\"icon\"]:hover { background-color: %2; }"
            "QToolButton[variant=\"onBrand\"] { background: transparent; border: none; color: white;"
            " font-size: 24px; padding: 4px; border-radius: 20px; }"
            "QToolButton[variant=\"onBrand\"]:hover { background: rgba(255, 255, 255, 40); }"
            "QToolButton[variant=\"onBrand\"][alert=\"true\"] { color: #FF5252; font-size: 11px; }"
            "QToolButton[variant=\"onBrand\"][dimmed=\"true\"] { color: #AAAAAA; font-weight: normal; }"
            "QLabel[role=\"onBrand\"] { color: white; background: transparent; }"
            "QPushButton[variant=\"choice\"] { background-color: %5; color: %4; border: 1px solid %6;"
            " border-radius: 12px; padding: 10px 14px; text-align: left; }"
            "QPushButton[variant=\"choice\"]:hover { background-color: %2; border-color: %1; }"
            "QFrame[card=\"true\"] { background-color: %5; border: 1px solid %6; border-radius: 12px; }"
            "QFrame[card=\"true\"][accent=\"true\"] { border: 2px solid %1; }"
            "QLabel[role=\"headline\"] { font-size: 28px; font-weight: bold; }"
            "QLabel[role=\"title\"] { font-size: 17px; font-weight: bold; }"
            "QLabel[role=\"subtitle\"] { font-size: 14px; color: %3; }"
            "QLabel[role=\"muted\"] { font-size: 12px; color: %3; }"
            "QLabel[role=\"error\"] { color: #E53935; }"
            "QLabel[role=\"success\"] { color: #2E7D32; }"
            // Highlighted words and marks, texts in alarm, tabs, small tags.
            "QPushButton[accent=\"true\"], QLabel[accent=\"true\"], QToolButton[accent=\"true\"] {"
            " color: #009688; }"
            "QLabel[alert=\"true\"] { color: #E53935; }"
            "QTabBar::tab { background: transparent; color: %3; border: none; padding: 8px 14px; }"
            "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }"
            "QLabel[role=\"chip\"] { font-size: 11px; color: #4A90E2; background-color: rgba(74,144,226,26);"
            " border-radius: 4px; padding: 1px 4px; }")
            .arg(primary, hex(r.dark ? r.outline : QColor::fromRgba(0xFFE3F2FD)), hex(r.muted),
                 hex(r.onSurface), hex(r.base), hex(r.outline));
    // Pills (badges, states) and the tones of progress bars (kit::pill, kit::progressBar).
    theme.styleSheet +=
        QStringLiteral("QLabel[pill] { border-radius: 9px; padding: 1px 8px; color: white; font-size: 12px; }"
                       "QLabel[pill=\"info\"] { background-color: %1; }"
                       "QLabel[pill=\"success\"] { background-color: #43A047; }"
                       "QLabel[pill=\"warning\"] { background-color: #FB8C00; }"
                       "QLabel[pill=\"danger\"] { background-color: #E53935; }"
                       "QLabel[pill=\"neutral\"] { background-color: #9E9E9E; }"
                       "QLabel[bubble] { border-radius: 12px; padding: 8px 12px; font-size: 14px; }"
                       "QLabel[bubble=\"accent\"] { background-color: %1; color: white; }"
                       "QLabel[bubble=\"plain\"] { background-color: %5; color: %3; }"
                       "QPushButton[card=\"true\"] { background-color: %2; color: %3; border: 1px solid %4;"
                       " border-radius: 12px; padding: 0px; text-align: left; }"
                       "QPushButton[card=\"true\"]:hover { border-color: %1; }"
                       "QPushButton[card=\"true\"] QLabel[role=\"body\"], QPushButton[card=\"true\"] "
                       "QLabel[role=\"title\"],"
                       " QPushButton[card=\"true\"] QLabel[role=\"headline\"] { color: %3; }"
                       "QPushButton[card=\"true\"]:checked { border: 2px solid %1; }"
                       "QProgressBar[tone=\"success\"]::chunk { background-color: #43A047; }"
                       "QProgressBar[tone=\"danger\"]::chunk { background-color: #E53935; }")
            .arg(primary, hex(r.base), hex(r.onSurface), hex(r.outline),
                 hex(r.dark ? QColor::fromRgba(0xFF37474F) : QColor::fromRgba(0xFFE9ECEF)));
    // A vote already given: a translucent grey.
    theme.styleSheet += r.dark
                            ? QStringLiteral("QPushButton[voted=\"true\"] { color: rgba(136,136,136,85); }")
                            : QStringLiteral("QPushButton[voted=\"true\"] { color: rgba(102,102,102,85); }");
    return theme;
}
} // namespace

AppThemeData AppTheme::lightTheme() {
    return build(Roles{false, QColor::fromRgba(0xFFF0FDF4), QColor::fromRgba(0xFF1A1C1E), Qt::white,
                       QColor::fromRgba(0xFFC4CBD6), QColor::fromRgba(0xFF74777F)});
}

AppThemeData AppTheme::darkTheme() {
    return build(Roles{true, QColor::fromRgba(0xFF064E3B), QColor::fromRgba(0xFFE3E6EA),
                       QColor::fromRgba(0xFF0B3D30), QColor::fromRgba(0xFF3F6B5E),
                       QColor::fromRgba(0xFF9BB3AB)});
}

void AppTheme::apply(const AppThemeData& theme) {
    // Every screen is styled through here first: the controls' accessible actions are set up with it.
    kit::installAccessibleActions();
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

void AppTheme::installFonts() {
    if (!QFontDatabase::families().contains(installedCjkFamily))
        Global::logger().w(QStringLiteral("⚠️ 未找到字体 ") + installedCjkFamily +
                           QStringLiteral("，中文可能显示异常"));
    QFont::insertSubstitution(fontFamily, installedCjkFamily);
    QFont font(installedCjkFamily);
    font.setPixelSize(14);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

QWidget* AppTheme::createGradientAppBar(const QString& title, QWidget* leading, QWidget* parent) {
    return new GradientAppBar(title, leading, parent);
}
