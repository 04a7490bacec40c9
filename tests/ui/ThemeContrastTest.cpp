// Contrast in both themes: the theme's colour pairs by the WCAG formula, and the kit's controls as
// they are actually drawn (text pixels against the ground they sit on).
#include "ui/AppTheme.h"
#include "ui/GradientAppBar.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

const char* themeName(bool dark) {
    return dark ? "dark" : "light";
}

// The most frequent colour of an image: the ground a control's text is drawn on.
QRgb groundOf(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// The strongest contrast of any pixel against the ground: the cores of the glyphs' strokes reach the
// text colour itself, antialiased edges only lie between.
double drawnContrast(const QImage& image, QRgb ground) {
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, AppTheme::contrastRatio(QColor(image.pixel(x, y)), QColor(ground)));
    return best;
}

// Where the focus changed a control inside its frame (the frame's 2 pixels in from each side; its
// rounded corners, drawn over up to 12 pixels, left out), as "x,y"; empty where nothing did.
QString firstChangeInside(const QImage& unfocused, const QImage& focused) {
    constexpr int frame = 2;
    constexpr int corner = 12;
    const int width = std::min(focused.width(), unfocused.width());
    const int height = std::min(focused.height(), unfocused.height());
    for (int y = frame; y < height - frame; ++y)
        for (int x = frame; x < width - frame; ++x) {
            const bool inCorner = (x < corner || x >= width - corner) && (y < corner || y >= height - corner);
            if (!inCorner && focused.pixel(x, y) != unfocused.pixel(x, y))
                return QStringLiteral("%1,%2").arg(x).arg(y);
        }
    return {};
}

// A field with nothing typed shows its placeholder; without the focus no text cursor is drawn.
template <typename Field> QWidget* emptyField(const QString& placeholder) {
    auto* field = new Field;
    field->setPlaceholderText(placeholder);
    field->setFocusPolicy(Qt::NoFocus);
    return field;
}

class ThemeContrastTest : public ::testing::Test {
protected:
    void TearDown() override { AppTheme::apply(AppTheme::lightTheme()); }

    // Draws a widget on a page of the theme and measures its text against its own ground.
    double measure(QWidget* widget, const QColor& page, QRgb* groundOut = nullptr) {
        std::unique_ptr<QWidget> holder(new QWidget);
        holder->setAutoFillBackground(true);
        QPalette pal = holder->palette();
        pal.setColor(QPalette::Window, page);
        holder->setPalette(pal);
        auto* layout = new QHBoxLayout(holder.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(widget);
        holder->resize(holder->sizeHint().expandedTo(QSize(40, 20)));
        holder->ensurePolished();
        // Through the holder: a flat control shows the page through its own transparent ground.
        const QImage image = holder->grab(widget->geometry()).toImage();
        const QRgb ground = groundOf(image);
        if (groundOut)
            *groundOut = ground;
        return drawnContrast(image, ground);
    }
};

TEST_F(ThemeContrastTest, TheFormulaGivesTheKnownRatios) {
    EXPECT_NEAR(AppTheme::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(AppTheme::contrastRatio(Qt::white, Qt::white), 1.0, 1e-6);
    EXPECT_NEAR(AppTheme::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    // The measured fault of the plan screen: #2E7D32 on #064E3B.
    EXPECT_NEAR(AppTheme::contrastRatio(QColor(0x2E, 0x7D, 0x32), QColor(0x06, 0x4E, 0x3B)), 1.9, 0.05);
    // A translucent colour counts as blended over its ground: half-white on black is mid grey.
    EXPECT_NEAR(AppTheme::contrastRatio(QColor(255, 255, 255, 128), Qt::black),
                AppTheme::contrastRatio(QColor(128, 128, 128), Qt::black), 0.05);
}

TEST_F(ThemeContrastTest, EveryColourPairOfBothThemesReachesItsMinimum) {
    for (const bool dark : {false, true}) {
        const AppThemeData theme = AppTheme::forDarkMode(dark);
        const QList<ContrastPair> pairs = theme.contrastPairs();
        ASSERT_FALSE(pairs.isEmpty());
        for (const ContrastPair& pair : pairs) {
            const double ratio = AppTheme::contrastRatio(pair.foreground, pair.background);
            EXPECT_GE(ratio, pair.minimum)
                << themeName(dark) << ": " << pair.what.toStdString() << " "
                << pair.foreground.name().toStdString() << " on " << pair.background.name().toStdString();
        }
    }
}

// A colour written into the style sheet by hand escapes the pairs above: every colour in it is one of
// the roles.
TEST_F(ThemeContrastTest, TheStyleSheetDrawsWithTheThemesRolesOnly) {
    for (const bool dark : {false, true}) {
        const AppThemeData theme = AppTheme::forDarkMode(dark);
        const AppColors& c = theme.colors;
        QSet<QString> roles;
        for (const QColor& colour : {c.surface,
                                     c.onSurface,
                                     c.base,
                                     c.outline,
                                     c.muted,
                                     c.hover,
                                     c.primary,
                                     c.fill,
                                     c.fillHover,
                                     c.onFill,
                                     c.link,
                                     c.highlight,
                                     c.errorText,
                                     c.successText,
                                     c.dangerFill,
                                     c.dangerFillHover,
                                     c.successFill,
                                     c.successFillHover,
                                     c.warningFill,
                                     c.neutralFill,
                                     c.chipGround,
                                     c.bubbleGround,
                                     c.brandStart,
                                     c.brandEnd,
                                     c.onBrand,
                                     c.alertOnBrandGround,
                                     c.alertOnBrand,
                                     c.panel,
                                     c.onPanelDimmed,
                                     c.dialogFrame,
                                     c.checkFrame,
                                     c.focusRing,
                                     c.focusRingOnColour})
            roles << colour.name().toLower();
        static const QRegularExpression hex(QStringLiteral("#[0-9A-Fa-f]{6}\\b|#[0-9A-Fa-f]{3}\\b"));
        for (auto it = hex.globalMatch(theme.styleSheet); it.hasNext();) {
            const QString found = it.next().captured().toLower();
            EXPECT_TRUE(roles.contains(QColor(found).name()))
                << themeName(dark) << ": " << found.toStdString();
        }
        // The frame of the control the keys are on is a focus frame, whose contrast the pairs check: in the
        // main buttons' blue it sank into the night green, into the brand bar under 查词's field, and into
        // the main buttons themselves.
        static const QRegularExpression focusFrame(
            QStringLiteral("([^{}]*):focus[^{]*\\{[^}]*(?:solid |border-color: )(#[0-9A-Fa-f]{6})"));
        const QStringList checked{c.focusRing.name(), c.focusRingOnColour.name(), c.fill.name()};
        QStringList frames;
        for (auto it = focusFrame.globalMatch(theme.styleSheet); it.hasNext();) {
            const QRegularExpressionMatch rule = it.next();
            frames << QColor(rule.captured(2)).name();
            EXPECT_TRUE(checked.contains(frames.back()))
                << themeName(dark) << ": " << rule.captured(0).trimmed().toStdString();
        }
        EXPECT_TRUE(frames.contains(c.focusRing.name()) && frames.contains(c.focusRingOnColour.name()))
            << themeName(dark);
    }
}

// The kit's texts as drawn, on the page of each theme: labels of every role, buttons of every variant
// ("不认识" is a danger button), pills and bubbles.
TEST_F(ThemeContrastTest, KitTextsAreReadableOnTheirGroundInBothThemes) {
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
        double minimum;
    };
    const std::vector<Case> cases{
        {"body", [] { return kit::label(QStringLiteral("今日学习计划"), kit::Role::body); }, 4.5},
        {"subtitle", [] { return kit::label(QStringLiteral("已学 12 个"), kit::Role::subtitle); }, 4.5},
        {"muted", [] { return kit::label(QStringLiteral("下拉刷新"), kit::Role::muted); }, 4.5},
        {"error", [] { return kit::label(QStringLiteral("没有取到足够单词"), kit::Role::error); }, 4.5},
        {"success", [] { return kit::label(QStringLiteral("✓ 今日已打卡"), kit::Role::success); }, 4.5},
        {"chip", [] { return kit::label(QStringLiteral("名词"), kit::Role::chip); }, 4.5},
        {"primary", [] { return kit::button(QStringLiteral("开始学习")); }, 4.5},
        {"secondary", [] { return kit::button(QStringLiteral("取消"), kit::Variant::secondary); }, 4.5},
        {"danger", [] { return kit::button(QStringLiteral("不认识"), kit::Variant::danger); }, 4.5},
        {"success button", [] { return kit::button(QStringLiteral("认识"), kit::Variant::success); }, 4.5},
        {"text", [] { return kit::button(QStringLiteral("词表"), kit::Variant::text); }, 4.5},
        {"warning pill", [] { return kit::pill(QStringLiteral("待复习"), kit::Tone::warning); }, 4.5},
        {"neutral pill", [] { return kit::pill(QStringLiteral("未开始"), kit::Tone::neutral); }, 4.5},
        {"plain bubble", [] { return kit::bubble(QStringLiteral("你好"), false); }, 4.5},
        {"check box", [] { return new QCheckBox(QStringLiteral("夜间模式")); }, 4.5},
        {"empty field (its placeholder)", [] { return emptyField<QLineEdit>(QStringLiteral("输入邮箱")); },
         4.5},
        {"empty text box (its placeholder)",
         [] { return emptyField<QPlainTextEdit>(QStringLiteral("请输入您的意见")); }, 4.5},
    };
    for (const bool dark : {false, true}) {
        const AppThemeData theme = AppTheme::forDarkMode(dark);
        AppTheme::apply(theme);
        for (const Case& c : cases) {
            QRgb ground = 0;
            const double ratio = measure(c.make(), theme.colors.surface, &ground);
            EXPECT_GE(ratio, c.minimum)
                << themeName(dark) << ": " << c.what << " on " << QColor(ground).name().toStdString();
        }
    }
}

// The control the keys are on shows it, whatever its kind, in both themes: no button showed the focus at
// all (a learner on the keys saw where it was only in fields and tabs). Where it shows, its frame
// stands out from what the control and the page around it are drawn in (3:1, as any control's outline).
TEST_F(ThemeContrastTest, EveryKindOfControlShowsWhereTheKeysAre) {
    const std::vector<std::pair<const char*, std::function<QWidget*(QWidget*)>>> kinds{
        {"main button",
         [](QWidget* p) { return kit::button(QStringLiteral("开始学习"), kit::Variant::primary, {}, p); }},
        {"outlined button",
         [](QWidget* p) { return kit::button(QStringLiteral("旧词"), kit::Variant::secondary, {}, p); }},
        {"danger button",
         [](QWidget* p) { return kit::button(QStringLiteral("不认识"), kit::Variant::danger, {}, p); }},
        {"success button",
         [](QWidget* p) { return kit::button(QStringLiteral("再学学"), kit::Variant::success, {}, p); }},
        {"text button",
         [](QWidget* p) { return kit::button(QStringLiteral("找回密码"), kit::Variant::text, {}, p); }},
        {"choice",
         [](QWidget* p) { return kit::button(QStringLiteral("n. 苹果"), kit::Variant::choice, {}, p); }},
        {"card", [](QWidget* p) { return kit::cardButton(QStringLiteral("今日新词"), {}, p); }},
        {"icon button",
         [](QWidget* p) { return kit::iconButton(QStringLiteral("⚙"), QStringLiteral("学习设置"), {}, p); }},
        {"compact button",
         [](QWidget* p) {
             return kit::compactButton(QStringLiteral("删除"), QStringLiteral("删除"), {}, p);
         }},
        {"check box", [](QWidget* p) { return new QCheckBox(QStringLiteral("夜间模式"), p); }},
        {"choice among values",
         [](QWidget* p) {
             auto* choice = new QComboBox(p);
             choice->addItems({QStringLiteral("10"), QStringLiteral("20")});
             return choice;
         }},
    };
    for (const bool dark : {false, true}) {
        AppTheme::apply(AppTheme::forDarkMode(dark));
        for (const auto& [what, make] : kinds) {
            SCOPED_TRACE(std::string(themeName(dark)) + ": " + what);
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            QWidget* control = make(&window);
            control->setMinimumSize(120, 44);
            layout->addWidget(control);
            auto* elsewhere = new QLineEdit(&window);
            layout->addWidget(elsewhere);
            window.show();
            QApplication::setActiveWindow(&window);
            elsewhere->setFocus();
            QApplication::processEvents();
            const QImage unfocused = control->grab().toImage();
            // Reached by the keys, as a learner reaches it: the style draws its own focus rectangle only
            // after a focus change by the keys.
            QTest::keyClick(elsewhere, Qt::Key_Tab, Qt::ShiftModifier);
            QApplication::processEvents();
            ASSERT_TRUE(control->hasFocus());
            const QImage focused = control->grab().toImage();
            int changed = 0;
            for (int y = 0; y < std::min(focused.height(), unfocused.height()); ++y)
                for (int x = 0; x < std::min(focused.width(), unfocused.width()); ++x)
                    changed += focused.pixel(x, y) != unfocused.pixel(x, y);
            // A frame round it, not a stray pixel: at least its two long sides.
            EXPECT_GE(changed, 2 * control->width()) << "the focus does not show";
            EXPECT_EQ(focused.size(), unfocused.size()) << "it keeps its size";
            // Only the frame: inside it the control is drawn as without the focus (the style's own thin
            // focus rectangle drew a second ring inside ours).
            EXPECT_EQ(firstChangeInside(unfocused, focused), QString()) << "a second ring inside the frame";
        }
    }
    AppTheme::apply(AppTheme::lightTheme());
}

// A field shown before the theme changed draws its placeholder in the new theme's colours too.
TEST_F(ThemeContrastTest, APlaceholderFollowsTheThemeOfAFieldAlreadyShown) {
    AppTheme::apply(AppTheme::lightTheme());
    QWidget holder;
    auto* layout = new QHBoxLayout(&holder);
    QWidget* field = emptyField<QLineEdit>(QStringLiteral("输入单词拼写"));
    layout->addWidget(field);
    holder.resize(240, 48);
    holder.ensurePolished();
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(themeName(dark));
        AppTheme::apply(AppTheme::forDarkMode(dark));
        EXPECT_EQ(field->palette().color(QPalette::PlaceholderText).name(QColor::HexArgb),
                  AppTheme::colors().muted.name(QColor::HexArgb));
        const QImage image = holder.grab(field->geometry()).toImage();
        const QRgb ground = groundOf(image);
        EXPECT_GE(drawnContrast(image, ground), 4.5) << "on " << QColor(ground).name().toStdString();
    }
}

// The square of a check box ("夜间模式", "优先取词") stands out from the page as a control must (3:1),
// ticked or not, in both themes.
TEST_F(ThemeContrastTest, CheckBoxSquaresStandOutFromThePage) {
    for (const bool dark : {false, true}) {
        const AppThemeData theme = AppTheme::forDarkMode(dark);
        AppTheme::apply(theme);
        for (const bool ticked : {false, true}) {
            // The square alone, on the page colour around it.
            std::unique_ptr<QWidget> holder(new QWidget);
            holder->setAutoFillBackground(true);
            QPalette pal = holder->palette();
            pal.setColor(QPalette::Window, theme.colors.surface);
            holder->setPalette(pal);
            auto* square = new QCheckBox(holder.get());
            square->setChecked(ticked);
            square->move(4, 4);
            holder->resize(40, 40);
            const QImage image = holder->grab().toImage();
            EXPECT_GE(drawnContrast(image, theme.colors.surface.rgb()), 3.0)
                << themeName(dark) << (ticked ? " ticked" : " unticked");
        }
    }
}

// The bookmark button in alarm, on the blue title bar: red on a white chip, not dark red on blue.
TEST_F(ThemeContrastTest, AnAlertOnTheTitleBarIsReadable) {
    for (const bool dark : {false, true}) {
        AppTheme::apply(AppTheme::forDarkMode(dark));
        auto* mark = kit::iconButton(QStringLiteral("书签失效"), QStringLiteral("书签"));
        mark->setToolButtonStyle(Qt::ToolButtonTextOnly);
        kit::setVariant(mark, kit::Variant::onBrand);
        kit::setAlert(mark, true);
        std::unique_ptr<QWidget> bar(AppTheme::createGradientAppBar(QStringLiteral("单词列表"), mark));
        bar->resize(400, 56);
        bar->ensurePolished();
        const QImage image = mark->grab().toImage();
        EXPECT_GE(drawnContrast(image, groundOf(image)), 4.5) << themeName(dark);
        // The title itself, white on the gradient.
        auto* title = bar->findChild<QLabel*>(QStringLiteral("app_bar_title"));
        ASSERT_NE(title, nullptr);
        const QImage titleImage = title->grab().toImage();
        EXPECT_GE(drawnContrast(titleImage, groundOf(titleImage)), 4.5) << themeName(dark);
    }
}

} // namespace
