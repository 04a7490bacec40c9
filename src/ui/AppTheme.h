#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>
#include <array>
#include <utility>

class QWidget;

// Every colour the program draws with, by what it is for. A text colour is chosen against the ground
// it is drawn on: AppThemeData::contrastPairs lists those pairings, and the test over them keeps every
// text at 4.5:1 and every large text or icon at 3:1 in both themes.
struct AppColors {
    QColor surface;   // the page
    QColor onSurface; // body text on the page and on `base`
    QColor base;      // input fields, cards, lists, dialogs
    QColor outline;   // borders and rules
    QColor muted;     // hints and captions, on `surface` and `base`
    QColor hover;     // the ground of a hovered flat control

    QColor primary;     // the brand blue itself: gradients, large marks
    QColor fill;        // the ground of white text: main buttons, accent bubbles, info pills
    QColor fillHover;   // a hovered main button
    QColor onFill;      // text on every filled ground (white)
    QColor link;        // brand-coloured text and icons on `surface` and `base`
    QColor toolIcon;    // the icon of a control without a colour of its own (the study card's 查词), on
                        // `surface` and `base`: the brand blue by day, white at night
    QColor highlight;   // highlighted words and marks (teal)
    QColor errorText;   // failures shown in place
    QColor successText; // outcomes shown in place ("✓ 今日已打卡")
    QColor dangerFill;  // destructive buttons, danger pills ("不认识")
    QColor dangerFillHover;
    QColor successFill; // confirming buttons, success pills
    QColor successFillHover;
    QColor warningFill;
    QColor neutralFill;
    QColor chipGround;   // a small tag's ground, its text in `link`
    QColor bubbleGround; // a plain speech bubble and a word's phonetic tag, its text in `muted`
    QColor hintText;     // letters given away as a hint (a dictation row), on `surface` and `base`
    QColor positionFill; // a word row's position badge (white figures)
    QColor bookmarkFill; // the bookmarked row's badge (white figures); its border is `highlight`

    QColor brandStart; // the title bars' and headers' gradient (white text, bold where small)
    QColor brandEnd;
    QColor onBrand;
    QColor alertOnBrandGround; // a control in alarm on the brand gradient: red on a white chip
    QColor alertOnBrand;
    QColor panel;         // the player panel (white text)
    QColor onPanelDimmed; // an option that is off on the panel
    // The duel scene is night in both themes: its starry ground at its lightest, and the frame that
    // marks the control the keyboard has reached on it.
    QColor sceneGround;
    QColor sceneFocusMark;

    QColor navBar;      // the tab bar
    QColor navIdle;     // an unselected tab's icon and label
    QColor navSelected; // the selected tab's icon and label

    QColor dialogFrame; // a dialog's border (its ground is `base`)
    QColor backdrop;    // the translucent veil over the window behind a dialog
    QColor checkFrame;  // an unticked check box's square
    QColor focusRing;   // the frame of the field or tab the keys are on, on `surface` and `base`
    QColor
        focusRingOnColour; // that frame on a coloured ground: a filled button, a field on the brand gradient

    // The word lists' cards: a gradient each, white text on it.
    std::array<std::pair<QColor, QColor>, 7> listTones;

    QColor toastError; // toasts: white text on these
    QColor toastSuccess;
    QColor toastInfo;
};

// A text or icon colour on its ground, with the contrast it must reach.
struct ContrastPair {
    QString what;
    QColor foreground;
    QColor background;
    double minimum; // 4.5 for text, 3 for large text and icons
};

// One of the two looks of the program: the palette and style sheet of the whole window and the
// colour roles screens paint with.
struct AppThemeData {
    bool dark = false;
    QColor primary;
    QColor primaryContainer;
    QColor surface;
    QColor onSurface;
    AppColors colors;
    QPalette palette;
    QString styleSheet;

    QList<ContrastPair> contrastPairs() const;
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
    // The theme last applied (the light one before any): what painted screens take their colours from.
    static const AppThemeData& current();
    static const AppColors& colors() { return current().colors; }
    // The user-interface font: "NotoSansSC" maps to the installed Simplified Chinese face, so that
    // Chinese never falls back to Japanese glyph shapes (as it does under LANG=C).
    static void installFonts();

    // The WCAG contrast ratio (1 to 21) of a colour drawn over a ground; a translucent colour is
    // blended over the ground first.
    static double contrastRatio(const QColor& foreground, const QColor& background);
    // Dark or white text, whichever reads better on a ground (a translucent ground lies on `under`).
    static QColor readableOn(const QColor& ground, const QColor& under = Qt::white);

    // The title bar: white title on a diagonal blue gradient; a back button (closing the current
    // route) leads unless another leading widget is given, which the bar then owns.
    static QWidget* createGradientAppBar(const QString& title, QWidget* leading = nullptr,
                                         QWidget* parent = nullptr);
};
