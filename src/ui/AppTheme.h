#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

// One of the two looks of the program: the palette and style sheet of the whole window and the
// colour roles screens paint with.
struct AppThemeData {
    bool dark = false;
    QColor primary;
    QColor primaryContainer;
    QColor surface;
    QColor onSurface;
    QPalette palette;
    QString styleSheet;
};

// The light and dark themes and the gradient title bar most screens show. Only DarkMode chooses the
// theme; the operating system's own light or dark setting is never consulted.
class AppTheme {
public:
    static constexpr QRgb brandColor = 0xFF4A90E2;
    static constexpr QRgb gradientEndColor = 0xFF357ABD;
    static inline const QString fontFamily = QStringLiteral("NotoSansSC");
    static inline const QString installedCjkFamily = QStringLiteral("Noto Sans CJK SC");

    static AppThemeData lightTheme();
    static AppThemeData darkTheme();
    static AppThemeData forDarkMode(bool dark) { return dark ? darkTheme() : lightTheme(); }

    // Restyles every widget of the application.
    static void apply(const AppThemeData& theme);
    // The user-interface font: "NotoSansSC" maps to the installed Simplified Chinese face, so that
    // Chinese never falls back to Japanese glyph shapes (as it does under LANG=C).
    static void installFonts();

    // The title bar: white title on a diagonal blue gradient; a back button (closing the current
    // route) leads unless another leading widget is given, which the bar then owns.
    static QWidget* createGradientAppBar(const QString& title, QWidget* leading = nullptr,
                                         QWidget* parent = nullptr);
};
