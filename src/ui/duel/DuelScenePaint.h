#pragma once

// The drawing of the duel scene's fixed parts: play grounds, floors (jets), the info panels' and the
// buttons' backgrounds, and the turning starry backdrop. Pure painting, no state of the game.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <array>
#include <cmath>
#include <vector>

#include <QPainter>

namespace duelpaint {

// The scene's text face ("NotoSansSC" is the installed Simplified Chinese face) at a pixel size.
QFont font(double pixelSize, int weight);
// Ascent plus descent of the face at that size and weight (cached).
double lineHeight(double pixelSize, int weight);
double ascent(double pixelSize, int weight);

void paintPlayGround(QPainter& p, const QRectF& r);
// Bricks: only whole 32 x 14 bricks, so a 2-high floor shows none.
void paintBottomJet(QPainter& p, const QRectF& r);
void paintPanelBackground(QPainter& p, const QRectF& r);
// clickT: seconds of the click effect so far, negative when none runs.
void paintButtonFace(QPainter& p, const QRectF& r, bool pressed, double clickT);
// A picture of something drawn at a fractional place, cached and blitted at whole pixels: the
// drawing is moved by the fraction inside the picture.
class CachedPicture {
public:
    // Draws the picture of r; draw(p, rect) paints it (called only when r's size, its fraction or
    // the key changed).
    template <typename Draw> void paint(QPainter& p, const QRectF& r, int key, Draw draw) {
        const QPointF whole(std::floor(r.left()) - 1, std::floor(r.top()) - 1);
        const QRectF local(r.topLeft() - whole, r.size());
        if (m_image.isNull() || local != m_local || key != m_key) {
            m_image = QImage(int(std::ceil(local.right())) + 2, int(std::ceil(local.bottom())) + 2,
                             QImage::Format_ARGB32_Premultiplied);
            m_image.fill(Qt::transparent);
            QPainter ip(&m_image);
            draw(ip, local);
            m_local = local;
            m_key = key;
        }
        p.drawImage(whole.toPoint(), m_image);
    }

private:
    QImage m_image;
    QRectF m_local;
    int m_key = 0;
};

// Text with the scene's soft dark shadow; baseline y.
void drawShadowedText(QPainter& p, double x, double baseline, const QString& text, const QColor& color,
                      const QFont& f, double alpha = 1.0);
// Text with a glow of its own colour (the result lines of a win or loss).
void drawGlowText(QPainter& p, double x, double baseline, const QString& text, const QColor& color,
                  const QFont& f);

// The slowly turning spiral of stars behind the scene. Drawn into a cached image that is refreshed
// a few times a second: the spiral turns 0.05 radians a second, so a frame in between moves it by
// less than a pixel near its middle and the cache saves nearly all of the drawing. The next picture
// is built between frames, a band at a time (buildStep), so no frame waits for a whole redraw.
class SpiralGalaxyBackground {
public:
    static constexpr double refreshSeconds = 0.2;
    static constexpr int buildBands = 6;

    double phase() const { return m_phase; }
    void update(double dt) { m_phase += 0.05 * dt; }
    void paint(QPainter& p, const QSize& size);
    // The cached picture, redrawn first when it is due (size changed, or the spiral has turned on).
    const QImage& image(const QSize& size);
    // The picture to show now: drawn at once only when there is none of this size yet.
    const QImage& shown(const QSize& size);
    // A new picture is due (the spiral has turned on, or the size changed).
    bool due(const QSize& size) const;
    // Draws one band of the next picture, which replaces the shown one when its last band is done.
    // True while bands are left.
    bool buildStep(const QSize& size);
    int refreshes() const { return m_refreshes; }

    // Draws the backdrop at the current phase without the cache (the cache's own drawing).
    void render(QPainter& p, const QSize& size) const;

private:
    void ensureBase(const QSize& size);
    // Draws what of the spiral reaches the area.
    void renderTurning(QPainter& p, const QSize& size, double phase, const QRectF& area) const;
    void drawSpiralArm(QPainter& p, QSize size, const QColor& c, double angleOffset, int seedOffset,
                       double phase, const QRectF& area) const;

    double m_phase = 0;
    double m_cachedPhase = -1;
    QImage m_cache;
    QImage m_next;       // the picture being built, band by band
    int m_nextBand = -1; // the next band to draw; -1: none being built
    double m_nextPhase = 0;
    QImage m_base; // the radial backdrop, which does not turn
    int m_refreshes = 0;
};

} // namespace duelpaint
