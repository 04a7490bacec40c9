#include "ui/AppTheme.h"

#include "common/Global.h"
#include "ui/GradientAppBar.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextEdit>
#include <cmath>

namespace {
QColor rgb(QRgb v) {
    return QColor::fromRgba(v);
}

QString hex(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// ---- the two sets of colours ---------------------------------------------------------------------
// Text colours are picked against their grounds (see contrastPairs); the brand blue itself stays
// for gradients and large marks, and a deeper blue grounds white text.

AppColors lightColors() {
    AppColors c;
    c.surface = rgb(0xFFF0FDF4);
    c.onSurface = rgb(0xFF1A1C1E);
    c.base = rgb(0xFFFFFFFF);
    c.outline = rgb(0xFFC4CBD6);
    c.muted = rgb(0xFF5C6068);
    c.hover = rgb(0xFFE3F2FD);
    c.primary = rgb(AppTheme::brandColor);
    c.fill = rgb(0xFF2F6FB5);
    c.fillHover = rgb(0xFF285F9C);
    c.onFill = rgb(0xFFFFFFFF);
    c.link = rgb(0xFF2F6FB5);
    c.toolIcon = rgb(0xFF2F6FB5);
    c.highlight = rgb(0xFF00796B);
    c.errorText = rgb(0xFFC62828);
    c.successText = rgb(0xFF2E7D32);
    c.dangerFill = rgb(0xFFC62828);
    c.dangerFillHover = rgb(0xFFB71C1C);
    c.successFill = rgb(0xFF2E7D32);
    c.successFillHover = rgb(0xFF1B5E20);
    c.warningFill = rgb(0xFFB45309);
    c.neutralFill = rgb(0xFF616161);
    c.chipGround = rgb(0xFFE8F1FB);
    c.bubbleGround = rgb(0xFFE9ECEF);
    c.hintText = rgb(0xFFA84A00);
    c.positionFill = rgb(0xFF616161);
    c.bookmarkFill = rgb(0xFF00796B);
    c.navBar = rgb(0xFFFFFFFF);
    c.navIdle = rgb(0xFF757575);
    c.navSelected = rgb(0xFF2F6FB5);
    c.dialogFrame = rgb(0xFF7A8494);
    c.backdrop = QColor(0, 0, 0, 110);
    c.checkFrame = rgb(0xFF6B7280);
    c.focusRing = rgb(0xFF2F6FB5);
    // On colour: a main button is the frame's own blue, and 查词's white field lies on the blue bar (1.05:1,
    // the field looked frameless with the keys in it). Near-black stands out from the blues, the red and
    // green buttons and the white around them.
    c.focusRingOnColour = rgb(0xFF0A0A0A);
    return c;
}

AppColors darkColors() {
    AppColors c = lightColors();
    c.surface = rgb(0xFF064E3B);
    c.onSurface = rgb(0xFFE3E6EA);
    c.base = rgb(0xFF0B3D30);
    c.outline = rgb(0xFF3F6B5E);
    c.muted = rgb(0xFFA9C2BA);
    c.hover = rgb(0xFF12463A);
    c.link = rgb(0xFF90CAF9);
    c.toolIcon = rgb(0xFFFFFFFF);
    c.highlight = rgb(0xFF80CBC4);
    c.errorText = rgb(0xFFFFAB91);
    c.successText = rgb(0xFFA5D6A7);
    c.chipGround = rgb(0xFF1B4F5E);
    c.bubbleGround = rgb(0xFF37474F);
    c.hintText = rgb(0xFFFFB74D);
    c.positionFill = rgb(0xFF5F6B67);
    c.bookmarkFill = rgb(0xFF00695C);
    c.navBar = rgb(0xFF1A1A1A);
    c.navIdle = rgb(0xFFBDBDBD);
    c.navSelected = rgb(0xFF90CAF9);
    c.dialogFrame = rgb(0xFF7FA89B);
    c.backdrop = QColor(0, 0, 0, 140);
    c.checkFrame = rgb(0xFFA9C2BA);
    // The main buttons' blue sank into the night green (1.9:1): the learner lost the focused tab.
    c.focusRing = rgb(0xFF90CAF9);
    // The light blue passes on the bar's darker end only (2.8:1 at its start); white stands out from the
    // bar, the filled buttons and the night field.
    c.focusRingOnColour = rgb(0xFFFFFFFF);
    return c;
}

void brandColors(AppColors& c) {
    c.brandStart = rgb(0xFF3573C0);
    c.brandEnd = rgb(0xFF2C64A0);
    c.onBrand = rgb(0xFFFFFFFF);
    c.alertOnBrandGround = rgb(0xFFFFFFFF);
    c.alertOnBrand = rgb(0xFFC62828);
    c.panel = rgb(0xFF00695C);
    c.onPanelDimmed = rgb(0xFFB8E0DA);
    c.sceneGround = rgb(0xFF0E1630);
    c.sceneFocusMark = rgb(0xFFFFD54F);
    c.toastError = rgb(0xFFC62828);
    c.toastSuccess = rgb(0xFF2E7D32);
    c.toastInfo = rgb(0xFF1976D2);
    c.listTones = {{
        {rgb(0xFFC62828), rgb(0xFFB71C1C)}, // red
        {rgb(0xFFC2410C), rgb(0xFF9A3412)}, // orange
        {rgb(0xFFA16207), rgb(0xFF854D0E)}, // amber
        {rgb(0xFF2E7D32), rgb(0xFF1B5E20)}, // green
        {rgb(0xFF00838F), rgb(0xFF006064)}, // cyan
        {rgb(0xFF1565C0), rgb(0xFF0D47A1)}, // blue
        {rgb(0xFF7B1FA2), rgb(0xFF6A1B9A)}, // purple
    }};
}

// ---- the style sheet -------------------------------------------------------------------------------
// Written with named colours ({link}, {fill}, ...) so that no colour enters it except from the roles.
// The frame of the control the keys are on is its :focus border; "outline: none" keeps the style's
// own thin focus rectangle from being drawn inside it as well (two rings round one button). A choice's
// arrow lies in its border box, which the thicker frame does not change: in the padding box it moved
// by a pixel as the focus came.

const char* const sheetTemplate = R"CSS(
QPushButton { background-color: {fill}; color: {onFill}; border: none; border-radius: 8px; padding: 8px 18px; }
QPushButton:hover { background-color: {fillHover}; }
QPushButton:disabled { background-color: {outline}; color: {muted}; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox { background-color: {base}; color: {onSurface};
  border: 1px solid {outline}; border-radius: 8px; padding: 7px 9px; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus { border: 2px solid {focusRing}; padding: 6px 8px; }
QLineEdit[variant="onBrand"]:focus { border-color: {focusRingOnColour}; }
QProgressBar { border: none; border-radius: 4px; background-color: {outline}; color: {onSurface}; text-align: center; }
QProgressBar::chunk { background-color: {fill}; border-radius: 4px; }
QCheckBox { spacing: 8px; border: 2px solid transparent; border-radius: 4px; }
QComboBox { background-color: {base}; color: {onSurface}; border: 1px solid {outline}; border-radius: 8px;
  padding: 5px 9px; }
QComboBox::drop-down { subcontrol-origin: border; border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/welko/icons/chevron-down.svg); width: 12px; height: 12px; }
QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid {checkFrame}; border-radius: 4px;
  background-color: {base}; }
QCheckBox::indicator:hover { border-color: {link}; }
QCheckBox::indicator:checked { border-color: {fill}; background-color: {fill}; image: url(:/welko/icons/check.svg); }
QCheckBox:disabled { color: {muted}; }
QAbstractItemView::indicator { width: 16px; height: 16px; border: 2px solid {checkFrame}; border-radius: 4px;
  background-color: {base}; }
QAbstractItemView::indicator:checked { border-color: {fill}; background-color: {fill}; image: url(:/welko/icons/check.svg); }
QCheckBox[variant="onBrand"]::indicator { border-color: {onBrand}; background-color: transparent; }
QCheckBox[variant="onBrand"]::indicator:checked { border-color: {onBrand}; background-color: {fill}; }
QDialog { background-color: {base}; }
QPushButton[variant="secondary"] { background-color: transparent; color: {link}; border: 1px solid {link}; padding: 7px 17px; }
QPushButton[variant="secondary"]:hover { background-color: {hover}; }
QPushButton[variant="danger"] { background-color: {dangerFill}; color: {onFill}; }
QPushButton[variant="danger"]:hover { background-color: {dangerFillHover}; }
QPushButton[variant="success"] { background-color: {successFill}; color: {onFill}; }
QPushButton[variant="success"]:hover { background-color: {successFillHover}; }
QPushButton[variant="text"] { background-color: transparent; color: {link}; padding: 4px 6px; }
QPushButton[variant="text"]:hover { text-decoration: underline; }
QPushButton[variant="onBrandSolid"] { background-color: {onBrand}; color: {fill}; font-weight: bold; }
QPushButton[variant="onBrandSolid"]:hover { background-color: {hover}; }
QPushButton[variant="onBrandSolid"]:disabled { background-color: {outline}; color: {fill}; }
QPushButton[variant="onBrand"] { background-color: transparent; color: {onBrand}; padding: 4px 6px; font-weight: bold; }
QPushButton[variant="secondary"]:disabled, QPushButton[variant="text"]:disabled {
  background-color: transparent; color: {muted}; border-color: {muted}; }
QToolButton[variant="icon"] { background: transparent; border: none; font-size: 20px; padding: 4px;
  border-radius: 6px; color: {onSurface}; }
QToolButton[variant="icon"]:hover { background-color: {hover}; }
QToolButton[variant="onBrand"] { background: transparent; border: none; color: {onBrand}; font-size: 24px;
  padding: 4px; border-radius: 20px; }
QToolButton[variant="onBrand"]:hover { background: rgba(255, 255, 255, 40); }
QToolButton[variant="onBrand"][alert="true"] { color: {alertOnBrand}; background-color: {alertOnBrandGround};
  font-size: 11px; font-weight: bold; border-radius: 6px; }
QToolButton[variant="onBrand"][dimmed="true"] { color: {onPanelDimmed}; font-weight: normal; }
QToolButton[variant="compact"] { background-color: {fill}; color: {onFill}; border: none; border-radius: 6px;
  padding: 4px 10px; }
QToolButton[variant="compact"]:hover { background-color: {fillHover}; }
QToolButton[variant="compact"]:disabled { background-color: {outline}; color: {muted}; }
QLabel[role="onBrand"] { color: {onBrand}; background: transparent; font-weight: bold; }
QPushButton[variant="choice"] { background-color: {base}; color: {onSurface}; border: 1px solid {outline};
  border-radius: 12px; padding: 10px 14px; text-align: left; }
QPushButton[variant="choice"]:hover { background-color: {hover}; border-color: {link}; }
QFrame[card="true"] { background-color: {base}; border: 1px solid {outline}; border-radius: 12px; }
QFrame[card="true"][accent="true"] { border: 2px solid {link}; }
QLabel[role="headline"] { font-size: 28px; font-weight: bold; }
QLabel[role="title"] { font-size: 17px; font-weight: bold; }
QLabel[role="subtitle"] { font-size: 14px; color: {muted}; }
QLabel[role="muted"] { font-size: 12px; color: {muted}; }
QLabel[role="error"] { color: {errorText}; }
QLabel[role="success"] { color: {successText}; }
QLineEdit[answer="right"] { color: {successText}; }
QLineEdit[answer="wrong"] { color: {errorText}; }
QLineEdit[answer="shown"] { color: {link}; }
QPushButton[accent="true"], QLabel[accent="true"], QToolButton[accent="true"] { color: {highlight}; }
QLabel[alert="true"] { color: {errorText}; }
QTabBar::tab { background: transparent; color: {muted}; border: none; padding: 8px 14px; }
QTabBar::tab:selected { color: {link}; border-bottom: 2px solid {link}; }
QTabBar::tab:focus { border: 2px solid {focusRing}; border-radius: 4px; padding: 6px 12px; }
QLabel[role="chip"] { font-size: 11px; color: {link}; background-color: {chipGround}; border-radius: 4px; padding: 1px 4px; }
QLabel[pill] { border-radius: 9px; padding: 1px 8px; color: {onFill}; font-size: 12px; }
QLabel[pill="info"] { background-color: {fill}; }
QLabel[pill="success"] { background-color: {successFill}; }
QLabel[pill="warning"] { background-color: {warningFill}; }
QLabel[pill="danger"] { background-color: {dangerFill}; }
QLabel[pill="neutral"] { background-color: {neutralFill}; }
QLabel[bubble] { border-radius: 12px; padding: 8px 12px; font-size: 14px; }
QLabel[bubble="accent"] { background-color: {fill}; color: {onFill}; }
QLabel[bubble="plain"] { background-color: {bubbleGround}; color: {muted}; }
QPushButton[card="true"] { background-color: {base}; color: {onSurface}; border: 1px solid {outline};
  border-radius: 12px; padding: 0px; text-align: left; }
QPushButton[card="true"]:hover { border-color: {link}; }
QPushButton[card="true"] QLabel[role="body"], QPushButton[card="true"] QLabel[role="title"],
  QPushButton[card="true"] QLabel[role="headline"] { color: {onSurface}; }

QPushButton[card="true"]:checked { border: 2px solid {link}; }
QProgressBar[tone="success"]::chunk { background-color: {successFill}; }
QProgressBar[tone="danger"]::chunk { background-color: {dangerFill}; }
QPushButton:focus { border: 2px solid {focusRingOnColour}; padding: 6px 16px; }
QPushButton[variant="secondary"]:focus { border: 2px solid {focusRingOnColour}; padding: 6px 16px; }
QPushButton[variant="text"]:focus { border: 2px solid {focusRing}; border-radius: 6px; padding: 2px 4px; }
QPushButton[variant="onBrand"]:focus { border: 2px solid {focusRingOnColour}; border-radius: 6px; padding: 2px 4px; }
QPushButton[variant="onBrandSolid"]:focus { border: 2px solid {fill}; }
QPushButton[variant="choice"]:focus { border: 2px solid {focusRing}; padding: 9px 13px; }
QPushButton[card="true"]:focus { border: 2px solid {focusRingOnColour}; padding: 0px; }
QToolButton[variant="icon"]:focus { border: 2px solid {focusRing}; padding: 2px; }
QToolButton[variant="onBrand"]:focus { border: 2px solid {focusRingOnColour}; padding: 2px; }
QToolButton[variant="compact"]:focus { border: 2px solid {focusRingOnColour}; padding: 2px 8px; }
QCheckBox:focus { border-color: {focusRing}; }
QCheckBox[variant="onBrand"]:focus { border-color: {focusRingOnColour}; }
QComboBox:focus { border: 2px solid {focusRing}; padding: 4px 8px; }
QPushButton:focus, QToolButton:focus, QCheckBox:focus, QComboBox:focus, QTabBar:focus { outline: none; }
)CSS";

QString styleSheetFor(const AppColors& c) {
    const QHash<QString, QColor> named{
        {QStringLiteral("surface"), c.surface},
        {QStringLiteral("onSurface"), c.onSurface},
        {QStringLiteral("base"), c.base},
        {QStringLiteral("outline"), c.outline},
        {QStringLiteral("muted"), c.muted},
        {QStringLiteral("hover"), c.hover},
        {QStringLiteral("fill"), c.fill},
        {QStringLiteral("focusRing"), c.focusRing},
        {QStringLiteral("focusRingOnColour"), c.focusRingOnColour},
        {QStringLiteral("fillHover"), c.fillHover},
        {QStringLiteral("onFill"), c.onFill},
        {QStringLiteral("link"), c.link},
        {QStringLiteral("highlight"), c.highlight},
        {QStringLiteral("errorText"), c.errorText},
        {QStringLiteral("successText"), c.successText},
        {QStringLiteral("dangerFill"), c.dangerFill},
        {QStringLiteral("dangerFillHover"), c.dangerFillHover},
        {QStringLiteral("successFill"), c.successFill},
        {QStringLiteral("successFillHover"), c.successFillHover},
        {QStringLiteral("warningFill"), c.warningFill},
        {QStringLiteral("neutralFill"), c.neutralFill},
        {QStringLiteral("chipGround"), c.chipGround},
        {QStringLiteral("bubbleGround"), c.bubbleGround},
        {QStringLiteral("onBrand"), c.onBrand},
        {QStringLiteral("alertOnBrand"), c.alertOnBrand},
        {QStringLiteral("alertOnBrandGround"), c.alertOnBrandGround},
        {QStringLiteral("onPanelDimmed"), c.onPanelDimmed},
        {QStringLiteral("dialogFrame"), c.dialogFrame},
        {QStringLiteral("checkFrame"), c.checkFrame},
    };
    QString sheet = QString::fromUtf8(sheetTemplate);
    static const QRegularExpression token(QStringLiteral("\\{([A-Za-z]+)\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += sheet.mid(last, m.capturedStart() - last);
        const auto colour = named.constFind(m.captured(1));
        Q_ASSERT(colour != named.constEnd());
        out += colour != named.constEnd() ? hex(*colour) : QStringLiteral("transparent");
        last = m.capturedEnd();
    }
    out += sheet.mid(last);
    return out.simplified();
}

AppThemeData build(bool dark) {
    AppThemeData theme;
    theme.dark = dark;
    AppColors c = dark ? darkColors() : lightColors();
    brandColors(c);
    theme.colors = c;
    theme.primary = rgb(AppTheme::brandColor);
    theme.primaryContainer = rgb(0xFF5BA3F5);
    theme.surface = c.surface;
    theme.onSurface = c.onSurface;

    QPalette& pal = theme.palette;
    pal.setColor(QPalette::Window, c.surface);
    pal.setColor(QPalette::WindowText, c.onSurface);
    pal.setColor(QPalette::Base, c.base);
    pal.setColor(QPalette::AlternateBase, c.surface);
    pal.setColor(QPalette::Text, c.onSurface);
    pal.setColor(QPalette::PlaceholderText, c.muted);
    pal.setColor(QPalette::Button, c.fill);
    pal.setColor(QPalette::ButtonText, c.onFill);
    pal.setColor(QPalette::Highlight, c.fill);
    pal.setColor(QPalette::HighlightedText, c.onFill);
    pal.setColor(QPalette::ToolTipBase, c.base);
    pal.setColor(QPalette::ToolTipText, c.onSurface);
    pal.setColor(QPalette::Link, c.link);
    pal.setColor(QPalette::BrightText, c.onFill);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, c.muted);
    pal.setColor(QPalette::Disabled, QPalette::Text, c.muted);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, c.muted);

    theme.styleSheet = styleSheetFor(c);
    // A vote already given: a translucent grey, as an inactive control it need not stand out.
    theme.styleSheet += dark ? QStringLiteral("QPushButton[voted=\"true\"] { color: rgba(136,136,136,85); }")
                             : QStringLiteral("QPushButton[voted=\"true\"] { color: rgba(102,102,102,85); }");
    return theme;
}

double channel(double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

AppThemeData& currentTheme() {
    static AppThemeData theme = AppTheme::lightTheme();
    return theme;
}
} // namespace

QList<ContrastPair> AppThemeData::contrastPairs() const {
    const AppColors& c = colors;
    constexpr double text = 4.5;
    constexpr double large = 3.0; // large text (24 px, or 19 px bold), icons and control outlines
    QList<ContrastPair> pairs;
    auto add = [&pairs](const QString& what, const QColor& fg, const QColor& bg, double min) {
        pairs.append({what, fg, bg, min});
    };
    for (const auto& [groundName, ground] : {std::pair{"page", c.surface}, std::pair{"card", c.base}}) {
        const QString on = QStringLiteral(" on ") + QString::fromUtf8(groundName);
        add(QStringLiteral("body") + on, c.onSurface, ground, text);
        add(QStringLiteral("muted") + on, c.muted, ground, text);
        add(QStringLiteral("link") + on, c.link, ground, text);
        add(QStringLiteral("highlight") + on, c.highlight, ground, text);
        add(QStringLiteral("error") + on, c.errorText, ground, text);
        add(QStringLiteral("success") + on, c.successText, ground, text);
        add(QStringLiteral("hint letters") + on, c.hintText, ground, text);
        add(QStringLiteral("icon of a control") + on, c.toolIcon, ground, large);
        add(QStringLiteral("check box frame") + on, c.checkFrame, ground, large);
        add(QStringLiteral("dialog frame") + on, c.dialogFrame, ground, large);
        add(QStringLiteral("keyboard focus frame") + on, c.focusRing, ground, large);
    }
    add(QStringLiteral("hovered flat button"), c.link, c.hover, text);
    add(QStringLiteral("hovered body"), c.onSurface, c.hover, text);
    add(QStringLiteral("main button"), c.onFill, c.fill, text);
    add(QStringLiteral("hovered main button"), c.onFill, c.fillHover, text);
    add(QStringLiteral("danger button"), c.onFill, c.dangerFill, text);
    add(QStringLiteral("hovered danger button"), c.onFill, c.dangerFillHover, text);
    add(QStringLiteral("success button"), c.onFill, c.successFill, text);
    add(QStringLiteral("hovered success button"), c.onFill, c.successFillHover, text);
    add(QStringLiteral("warning pill"), c.onFill, c.warningFill, text);
    add(QStringLiteral("neutral pill"), c.onFill, c.neutralFill, text);
    add(QStringLiteral("white button on the brand"), c.fill, c.onBrand, text);
    add(QStringLiteral("chip"), c.link, c.chipGround, text);
    add(QStringLiteral("plain bubble"), c.muted, c.bubbleGround, text);
    add(QStringLiteral("word row position"), c.onFill, c.positionFill, text);
    add(QStringLiteral("bookmarked word row position"), c.onFill, c.bookmarkFill, text);
    add(QStringLiteral("text on the brand gradient (start)"), c.onBrand, c.brandStart, text);
    add(QStringLiteral("text on the brand gradient (end)"), c.onBrand, c.brandEnd, text);
    add(QStringLiteral("alert on the brand gradient"), c.alertOnBrand, c.alertOnBrandGround, text);
    add(QStringLiteral("alert chip on the brand gradient"), c.alertOnBrandGround, c.brandStart, large);
    // The focus frame on a coloured ground: a filled button's, and that of 查词's field on the brand bar,
    // stands out from the colour and from what is around it.
    add(QStringLiteral("keyboard focus frame of a field on the brand gradient (start)"), c.focusRingOnColour,
        c.brandStart, large);
    add(QStringLiteral("keyboard focus frame of a field on the brand gradient (end)"), c.focusRingOnColour,
        c.brandEnd, large);
    add(QStringLiteral("keyboard focus frame of a field on the brand gradient, inside"), c.focusRingOnColour,
        c.base, large);
    for (const auto& [what, ground] : {std::pair{"main", c.fill}, std::pair{"danger", c.dangerFill},
                                       std::pair{"success", c.successFill}}) {
        add(QStringLiteral("keyboard focus frame of a %1 button").arg(QString::fromLatin1(what)),
            c.focusRingOnColour, ground, large);
        add(QStringLiteral("keyboard focus frame of a %1 button, on the page").arg(QString::fromLatin1(what)),
            c.focusRingOnColour, c.surface, large);
    }
    add(QStringLiteral("keyboard focus frame of the white button on the brand"), c.fill, c.onBrand, large);
    add(QStringLiteral("keyboard focus frame on the tab bar"), c.focusRing, c.navBar, large);
    add(QStringLiteral("player panel"), c.onBrand, c.panel, text);
    add(QStringLiteral("option off on the player panel"), c.onPanelDimmed, c.panel, text);
    add(QStringLiteral("keyboard focus mark on the duel scene"), c.sceneFocusMark, c.sceneGround, large);
    add(QStringLiteral("idle tab"), c.navIdle, c.navBar, text);
    add(QStringLiteral("selected tab"), c.navSelected, c.navBar, text);
    add(QStringLiteral("error toast"), c.onFill, c.toastError, text);
    add(QStringLiteral("success toast"), c.onFill, c.toastSuccess, text);
    add(QStringLiteral("info toast"), c.onFill, c.toastInfo, text);
    for (const auto& [start, end] : c.listTones) {
        add(QStringLiteral("word list card ") + start.name(), c.onFill, start, text);
        add(QStringLiteral("word list card ") + end.name(), c.onFill, end, text);
    }
    // Behind an open dialog the page is veiled; the dialog's text stays on its own ground.
    add(QStringLiteral("dialog text"), c.onSurface, c.base, text);
    return pairs;
}

AppThemeData AppTheme::lightTheme() {
    static const AppThemeData theme = build(false);
    return theme;
}

AppThemeData AppTheme::darkTheme() {
    static const AppThemeData theme = build(true);
    return theme;
}

namespace {
// The style sheet gives text fields their colour, and Qt 6.4 then draws a field's placeholder in that
// colour at half its opacity (about 3.3:1 as drawn on the field), whatever the palette says; a style
// sheet of this Qt has no property for it. Placeholders take the theme's muted colour instead, whose
// pair holds 4.5:1: set again whenever the style sheet has given the field its palette (a polish, a
// theme, an answer state).
class PlaceholderInk : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::PaletteChange) &&
            (qobject_cast<QLineEdit*>(watched) || qobject_cast<QTextEdit*>(watched) ||
             qobject_cast<QPlainTextEdit*>(watched))) {
            auto* field = static_cast<QWidget*>(watched);
            const QColor ink = AppTheme::colors().muted;
            if (field->palette().color(QPalette::PlaceholderText) != ink) {
                QPalette inked = field->palette();
                inked.setColor(QPalette::PlaceholderText, ink);
                field->setPalette(inked); // its PaletteChange finds the ink in place
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void installPlaceholderInk() {
    static QPointer<PlaceholderInk> ink;
    if (!ink) {
        ink = new PlaceholderInk(qApp);
        qApp->installEventFilter(ink);
    }
}
} // namespace

void AppTheme::apply(const AppThemeData& theme) {
    // Every screen is styled through here first: the controls' accessible actions are set up with it.
    kit::installAccessibleActions();
    currentTheme() = theme;
    installPlaceholderInk();
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
    kit::installDialogChrome();
    kit::installReturnPress();
    kit::installFocusInView();
}

const AppThemeData& AppTheme::current() {
    return currentTheme();
}

double AppTheme::contrastRatio(const QColor& foreground, const QColor& background) {
    QColor fg = foreground;
    if (fg.alphaF() < 1.0) {
        const double a = fg.alphaF();
        fg = QColor::fromRgbF(float(fg.redF() * a + background.redF() * (1 - a)),
                              float(fg.greenF() * a + background.greenF() * (1 - a)),
                              float(fg.blueF() * a + background.blueF() * (1 - a)));
    }
    const double l1 = luminance(fg);
    const double l2 = luminance(background);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

QColor AppTheme::readableOn(const QColor& ground, const QColor& under) {
    const double a = ground.alphaF();
    const QColor solid = QColor::fromRgbF(float(ground.redF() * a + under.redF() * (1 - a)),
                                          float(ground.greenF() * a + under.greenF() * (1 - a)),
                                          float(ground.blueF() * a + under.blueF() * (1 - a)));
    const QColor dark = lightTheme().colors.onSurface;
    const QColor light = Qt::white;
    return contrastRatio(dark, solid) >= contrastRatio(light, solid) ? dark : light;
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
