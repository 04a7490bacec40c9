/*
 * Turns rectangles, strings and a phase angle into QPainter calls for the duel scene. The paint
 * functions for grounds, floors, panels and buttons build their gradients on every call and
 * restore the painter they were given, while font metrics, star pictures and glow spots sit in
 * function-local static caches. The backdrop is layered: ensureBase draws the still gradient,
 * renderTurning puts the arms over it, and the result lands in m_cache. image() redraws that
 * picture in one go; buildStep fills m_next band by band and swaps it in after the last band,
 * while shown() keeps returning the finished one.
 */
#include "ui/duel/DuelScenePaint.h"

#include "ui/AppTheme.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <map>

namespace duelpaint {

namespace {

QColor withOpacity(QRgb rgb, double opacity) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * c.alphaF()));
    return c;
}

struct Metrics {
    double ascent = 0;
    double descent = 0;
};

// Rounds the size exactly as font() does, so the numbers belong to the face that is really drawn:
// 15.6 and 16.2 share the entry for 16. The returned reference stays valid as the cache grows,
// because std::map never moves its nodes.
const Metrics& metrics(double pixelSize, int weight) {
    static std::map<std::pair<int, int>, Metrics> cache;
    const int px = std::max(1, int(std::lround(pixelSize)));
    auto [it, added] = cache.try_emplace({px, weight});
    if (added) {
        const QFontMetricsF fm(font(px, weight));
        it->second = {fm.ascent(), fm.descent()};
    }
    return it->second;
}

// Only the two bottom corners rounded.
QPainterPath bottomRounded(const QRectF& r, double radius) {
    QPainterPath path;
    // Limits the radius to half of either side, so the two arcs cannot overlap on a low or narrow
    // box. A 100 x 2 floor asked for radius 6 gets 1.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - rr);
    // Qt counts arc angles counter-clockwise from three o'clock, so a sweep of -90 runs clockwise
    // from the right edge down to the bottom. The next arc goes on from there to the left edge.
    path.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
    path.lineTo(r.left() + rr, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * rr, 2 * rr, 2 * rr), -90, -90);
    path.closeSubpath();
    return path;
}

// A star of size L (0.6 to 1.4, in four steps): halo, core and white sparkle at full twinkle.
const QImage& starSprite(QRgb rgb, double L) {
    static QHash<quint64, QImage> cache;
    // Rounds L to one of four steps, which keeps the cache to four pictures per colour. L = 0.9
    // gives 1.125, so step 1, and is drawn at size 0.6 + 0.8 / 3, about 0.87.
    const int step = std::clamp(int(std::lround((L - 0.6) / 0.8 * 3)), 0, 3);
    const quint64 key = (quint64(rgb) << 8) | quint64(step);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    const double size = 0.6 + 0.8 * step / 3.0;
    // The largest halo has radius 2 * 1.4 + 4 = 6.8, which fits inside the 8 pixels around the
    // centre; a bigger star or halo needs a bigger picture, or it is cut off.
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF c(8, 8);
    QRadialGradient halo(c, 2 * size + 4);
    halo.setColorAt(0, withOpacity(rgb, 0.12));
    halo.setColorAt(1, withOpacity(rgb, 0));
    p.setBrush(halo);
    p.drawEllipse(c, 2 * size + 4, 2 * size + 4);
    p.setBrush(withOpacity(rgb, 0.85));
    p.drawEllipse(c, size, size);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(c, 0.35 * size, 0.35 * size);
    p.end();
    // The reference points into the hash, and a later insertion may move its entries, so a caller
    // has to finish with one star before asking for the next.
    return *cache.insert(key, img);
}

// A soft spot drawn at its own size (cached by colour, whole radius and opacity) at whole pixels.
void drawGlow(QPainter& p, QPointF c, double radius, QRgb rgb, double opacity) {
    static QHash<quint64, QImage> cache;
    const int rad = std::max(1, int(std::lround(radius)));
    const int alpha = std::clamp(int(std::lround(opacity * 255)), 0, 255);
    if (alpha == 0)
        return;
    // The radius has 16 bits between the colour and the 8 alpha bits, so distinct spots get
    // distinct keys while it stays below 65536. Opacity is rounded to 255ths first: 0.18 becomes
    // 46.
    const quint64 key = (quint64(rgb) << 24) | (quint64(rad) << 8) | quint64(alpha);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QImage img(2 * rad, 2 * rad, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(QPointF(rad, rad), rad);
        g.setColorAt(0, withOpacity(rgb, alpha / 255.0));
        g.setColorAt(1, withOpacity(rgb, 0));
        ip.setPen(Qt::NoPen);
        ip.setBrush(g);
        ip.drawEllipse(QRectF(0, 0, 2 * rad, 2 * rad));
        ip.end();
        it = cache.insert(key, img);
    }
    // The star loop leaves its last twinkle on the painter, and the spot's opacity is already in
    // the picture, so it must be reset here or the next ring's glow would be dimmed twice.
    p.setOpacity(1);
    p.drawImage(QPoint(int(std::lround(c.x())) - rad, int(std::lround(c.y())) - rad), *it);
}

} // namespace

QFont font(double pixelSize, int weight) {
    QFont f(AppTheme::installedCjkFamily);
    // Qt accepts only pixel sizes above zero, hence the floor of 1.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

double lineHeight(double pixelSize, int weight) {
    const Metrics& m = metrics(pixelSize, weight);
    return m.ascent + m.descent;
}

double ascent(double pixelSize, int weight) {
    return metrics(pixelSize, weight).ascent;
}

void paintPlayGround(QPainter& p, const QRectF& r) {
    p.save();
    // Moving the origin to the corner lets gradient, outline and grid be worked out from 0, 0, so
    // the grid keeps its place relative to the ground wherever that stands.
    p.translate(r.topLeft());
    const QRectF box(0, 0, r.width(), r.height());
    const QPainterPath path = bottomRounded(box, 8);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, withOpacity(0xFF1A1A2E, 0.7));
    g.setColorAt(0.5, withOpacity(0xFF16213E, 0.7));
    g.setColorAt(1, withOpacity(0xFF0F3460, 0.7));
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, g);
    p.setPen(QPen(withOpacity(0xFF4A90E2, 0.7), 2));
    p.drawPath(path);
    // Grid lines stop before the right and bottom edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(withOpacity(0xFF4A90E2, 0.15), 1));
    std::vector<QLineF> lines;
    // Starts one cell in and stops short of the far edge: a width of 100 gets lines at 20, 40, 60
    // and 80. A ground no larger than 20 gets none in that direction.
    for (double x = 20; x < box.width(); x += 20)
        lines.emplace_back(x, 0, x, box.height());
    for (double y = 20; y < box.height(); y += 20)
        lines.emplace_back(0, y, box.width(), y);
    p.drawLines(lines.data(), int(lines.size()));
    p.restore();
}

void paintBottomJet(QPainter& p, const QRectF& r) {
    p.save();
    p.translate(r.topLeft());
    const QRectF box(0, 0, r.width(), r.height());
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bottomRounded(box, 6);
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor::fromRgba(0xFF4A90E2));
    g.setColorAt(0.5, QColor::fromRgba(0xFF357ABD));
    g.setColorAt(1, QColor::fromRgba(0xFF2E5F8A));
    p.fillPath(path, g);
    const QRectF sheen(1, 1, box.width() - 2, 6);
    QLinearGradient s(sheen.topLeft(), sheen.bottomLeft());
    s.setColorAt(0, withOpacity(0xFFFFFFFF, 0.4));
    s.setColorAt(0.5, withOpacity(0xFFFFFFFF, 0.2));
    s.setColorAt(1, withOpacity(0xFFFFFFFF, 0));
    QPainterPath sheenPath;
    sheenPath.addRoundedRect(sheen, 5, 5);
    p.fillPath(sheenPath, s);
    p.setPen(QPen(QColor::fromRgba(0xFF5BA3F5), 1.5));
    p.drawPath(path);
    p.setPen(QPen(withOpacity(0xFFFFFFFF, 0.05), 0.25));
    p.setBrush(Qt::NoBrush);
    // Counts whole bricks by their far edge: a 100 x 30 floor gets two rows of three, the rows
    // starting at y = 1 and y = 15. What is left over at the right stays plain.
    for (int b = 1; 14.0 * b <= box.height(); ++b)
        for (int c = 1; 32.0 * c <= box.width(); ++c)
            p.drawRect(QRectF(32.0 * (c - 1), 14.0 * (b - 1) + 1, 32, 14));
    p.restore();
}

void paintPanelBackground(QPainter& p, const QRectF& r) {
    p.save();
    p.translate(r.topLeft());
    const QRectF box(0, 0, r.width(), r.height());
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bottomRounded(box, 12);
    // Opaque: after a game the loser's stack stays on the ground under the panel, and words showing
    // through would stand over the panel's texts.
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, QColor::fromRgba(0xFF2D2D2D));
    g.setColorAt(0.5, QColor::fromRgba(0xFF1A1A1A));
    g.setColorAt(1, QColor::fromRgba(0xFF0D0D0D));
    p.fillPath(path, g);
    QLinearGradient border(box.topLeft(), box.bottomRight());
    border.setColorAt(0, withOpacity(0xFF4A90E2, 0.7));
    border.setColorAt(0.5, withOpacity(0xFF357ABD, 0.7));
    border.setColorAt(1, withOpacity(0xFF4A90E2, 0.7));
    p.setPen(QPen(QBrush(border), 2));
    p.drawPath(path);
    const QRectF sheen(2, 2, box.width() - 4, box.height() * 0.3);
    // The gradient runs to half the height but the shape ends at about 0.3 of it, so the sheen
    // breaks off at a visible edge. With a height of 200 it is still near 0.04 opaque at y = 62,
    // where the shape stops.
    QLinearGradient s(QPointF(0, 0), QPointF(0, box.height() / 2));
    s.setColorAt(0, withOpacity(0xFFFFFFFF, 0.1));
    s.setColorAt(0.5, withOpacity(0xFFFFFFFF, 0.05));
    s.setColorAt(1, withOpacity(0xFFFFFFFF, 0));
    p.fillPath(bottomRounded(sheen, 10), s);
    p.restore();
}

void paintButtonFace(QPainter& p, const QRectF& r, bool pressed, double clickT) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (pressed) {
        g.setColorAt(0, withOpacity(0xFF2E5F8A, 0.8));
        g.setColorAt(1, withOpacity(0xFF357ABD, 0.8));
    } else {
        g.setColorAt(0, withOpacity(0xFF4A90E2, 0.8));
        g.setColorAt(0.5, withOpacity(0xFF357ABD, 0.8));
        g.setColorAt(1, withOpacity(0xFF2E5F8A, 0.8));
    }
    p.fillPath(path, g);
    // The click darkens the face under the border and fades by a cube over 0.28 seconds. At clickT
    // = 0.14, t is 0.5 and fade 0.125, so the black is about 0.02 opaque; from 0.28 on it adds
    // nothing, even if the caller keeps counting.
    if (clickT >= 0) {
        const double t = std::clamp(clickT / 0.28, 0.0, 1.0);
        const double fade = (1 - t) * (1 - t) * (1 - t);
        p.fillPath(path, withOpacity(0xFF000000, 0.18 * fade));
    }
    p.setPen(QPen(withOpacity(pressed ? 0xFF4A90E2 : 0xFF5BA3F5, 0.8), 2));
    p.drawPath(path);
    p.restore();
}

// Paints the shadow first, one pixel down and right, then the text over it. alpha scales both, so
// they fade together. The painter's font and pen are left changed.
void drawShadowedText(QPainter& p, double x, double baseline, const QString& text, const QColor& color,
                      const QFont& f, double alpha) {
    p.setFont(f);
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(float(0.54 * alpha));
    p.setPen(shadow);
    p.drawText(QPointF(x + 1, baseline + 1), text);
    QColor c = color;
    c.setAlphaF(float(c.alphaF() * alpha));
    p.setPen(c);
    p.drawText(QPointF(x, baseline), text);
}

void drawGlowText(QPainter& p, double x, double baseline, const QString& text, const QColor& color,
                  const QFont& f) {
    p.setFont(f);
    QColor glow = color;
    // Replaces the colour's alpha. The four shifted copies overlap near the letters and build up
    // there, which makes the glow strongest close to the text.
    glow.setAlphaF(0.25f);
    p.setPen(glow);
    for (const QPointF d : {QPointF(-1.5, 0), QPointF(1.5, 0), QPointF(0, -1.5), QPointF(0, 1.5)})
        p.drawText(QPointF(x, baseline) + d, text);
    drawShadowedText(p, x, baseline, text, color, f);
}

// --- background -----------------------------------------------------------------------------------

void SpiralGalaxyBackground::paint(QPainter& p, const QSize& size) {
    // A null or empty size would make images that no painter can draw on.
    if (size.isEmpty())
        return;
    p.drawImage(QPointF(0, 0), image(size));
}

// The 0.05 has to match the rate in update(): 0.05 * 0.2 = 0.01 radians is what 0.2 seconds of
// updates add. A negative m_cachedPhase means that nothing has been drawn yet.
bool SpiralGalaxyBackground::due(const QSize& size) const {
    return m_cache.size() != size || m_cachedPhase < 0 || m_phase - m_cachedPhase >= 0.05 * refreshSeconds;
}

void SpiralGalaxyBackground::ensureBase(const QSize& size) {
    if (m_base.size() == size)
        return;
    m_base = QImage(size, QImage::Format_RGB32);
    QPainter bp(&m_base);
    const double w = size.width();
    const double h = size.height();
    // The centre lies at 0.45 of the height, the same point the arms turn around (360 for a height
    // of 800). render() repeats this gradient, so a change belongs in both.
    QRadialGradient bg(QPointF(w / 2, h / 2 - 0.1 * h / 2), 1.2 * std::min(w, h));
    bg.setColorAt(0, QColor::fromRgba(0xFF05070E));
    bg.setColorAt(0.6, QColor::fromRgba(0xFF0A0F1E));
    bg.setColorAt(1, AppTheme::current().colors.sceneGround);
    bp.fillRect(QRectF(0, 0, w, h), bg);
}

const QImage& SpiralGalaxyBackground::image(const QSize& size) {
    if (due(size)) {
        ensureBase(size);
        // A deep copy, so the arms are painted on the cache and m_base stays bare for the next
        // picture.
        m_cache = m_base.copy();
        QPainter cp(&m_cache);
        renderTurning(cp, size, m_phase, QRectF(QPointF(0, 0), size));
        cp.end();
        m_cachedPhase = m_phase;
        // Drops a half-built picture: its bands may have another size, and they are older than the
        // one just drawn.
        m_nextBand = -1;
        ++m_refreshes;
    }
    return m_cache;
}

const QImage& SpiralGalaxyBackground::shown(const QSize& size) {
    // Only the first picture of a size is drawn while a frame waits; later ones come from buildStep.
    if (m_cache.size() != size)
        return image(size);
    return m_cache;
}

bool SpiralGalaxyBackground::buildStep(const QSize& size) {
    if (size.isEmpty())
        return false;
    // A size change also lands here in the middle of a build. image() then draws the whole picture
    // and resets the band counter, so bands of two sizes never mix.
    if (m_cache.size() != size) {
        image(size);
        return false;
    }
    if (m_nextBand < 0) {
        if (!due(size))
            return false;
        ensureBase(size);
        if (m_next.size() != size)
            m_next = QImage(size, QImage::Format_RGB32);
        // The phase is fixed for the whole build. update() may move m_phase between steps, and
        // bands drawn at different angles would not meet at their seams.
        m_nextPhase = m_phase;
        m_nextBand = 0;
    }
    const int h = size.height();
    // Both edges use the same integer formula, so each band starts where the last one ended: a
    // height of 100 is cut at 0, 16, 33, 50, 66, 83 and 100, with no row missed or drawn twice.
    const int top = h * m_nextBand / buildBands;
    const int bottom = h * (m_nextBand + 1) / buildBands;
    const QRect band(0, top, size.width(), bottom - top);
    QPainter p(&m_next);
    // After the first swap m_next holds an older picture, so the base has to replace the old
    // pixels before the arms are blended over it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(band.topLeft(), m_base, band);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Glows and stars that cross the band's edge are drawn for both neighbours; without the clip
    // they would be blended twice there.
    p.setClipRect(band);
    renderTurning(p, size, m_nextPhase, band);
    p.end();
    if (++m_nextBand < buildBands)
        return true;
    // The retired picture becomes the buffer for the next build, so no new image is needed while
    // the size stays the same.
    std::swap(m_cache, m_next);
    m_cachedPhase = m_nextPhase;
    m_nextBand = -1;
    ++m_refreshes;
    return false;
}

void SpiralGalaxyBackground::render(QPainter& p, const QSize& size) const {
    const double w = size.width();
    const double h = size.height();
    QRadialGradient bg(QPointF(w / 2, h / 2 - 0.1 * h / 2), 1.2 * std::min(w, h));
    bg.setColorAt(0, QColor::fromRgba(0xFF05070E));
    bg.setColorAt(0.6, QColor::fromRgba(0xFF0A0F1E));
    bg.setColorAt(1, AppTheme::current().colors.sceneGround);
    p.fillRect(QRectF(0, 0, w, h), bg);
    renderTurning(p, size, m_phase, QRectF(0, 0, w, h));
}

// Draws two arms half a turn apart with different seeds, then the glow in the middle. It fills no
// background, so the caller has to lay the base down first.
void SpiralGalaxyBackground::renderTurning(QPainter& p, const QSize& size, double phase,
                                           const QRectF& area) const {
    const double w = size.width();
    const double h = size.height();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawSpiralArm(p, size, QColor::fromRgba(0xFF80D8FF), 0, 17, phase, area);
    drawSpiralArm(p, size, QColor::fromRgba(0xFFFF80AB), M_PI, 37, phase, area);
    drawGlow(p, QPointF(w / 2, 0.9 * h / 2), 140, 0xFFFFF59D, 0.18);
    p.setOpacity(1);
}

void SpiralGalaxyBackground::drawSpiralArm(QPainter& p, QSize size, const QColor& c, double angleOffset,
                                           int seedOffset, double phase, const QRectF& area) const {
    static constexpr QRgb palette[5] = {0xFFFFF59D, 0xFF80D8FF, 0xFFB388FF, 0xFFFF8A80, 0xFFA5D6A7};
    const double w = size.width();
    const double h = size.height();
    // Rings start 40 from the centre and end before R; for a 1000 x 600 picture R is 900, which
    // makes 36 rings per arm.
    const double R = 0.9 * std::max(w, h);
    // Points are turned here and the round pictures drawn unturned at whole pixels: a turned painter
    // would send every picture through the slow transformed path.
    QTransform turn;
    turn.translate(w / 2, 0.9 * h / 2);
    // Qt applies the call made last to the points first, so they are turned around the origin and
    // then moved to the centre.
    turn.rotate((phase + angleOffset) * 180 / M_PI);
    p.save();
    p.setPen(Qt::NoPen);
    for (double r = 40; r < R; r += 24) {
        // The arm winds 2.2 times between centre and rim, and halving y flattens it. The
        // flattening comes before the turn, so the whole ellipse rotates.
        const double theta = 2 * M_PI * 2.2 * r / R;
        const QPointF pt(r * std::cos(theta), 0.5 * r * std::sin(theta));
        const double f = std::clamp(1 - r / R, 0.0, 1.0);
        // Much of the spiral lies beyond the picture, or beyond the band being drawn: only what
        // reaches the area is drawn (the stars' chances are drawn all the same).
        const QPointF centre = turn.map(pt);
        // Glows shrink and fade outwards: halfway to the rim f is 0.5, giving radius 50 and
        // opacity 0.09.
        const double radius = 60 * f + 20;
        if (area.intersects(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius)))
            drawGlow(p, centre, radius, c.rgba(), 0.18 * f);
        // The same stars on every frame: the ring's own seed.
        QRandomGenerator rng(quint32(int(97 * r) + seedOffset));
        // Three to nine stars. All random numbers of a star are taken before it can be skipped, so
        // the sequence, and with it every later star of the ring, is the same in each band.
        const int n = 3 + int(rng.bounded(7));
        for (int i = 0; i < n; ++i) {
            const double u1 = rng.generateDouble();
            const double u2 = rng.generateDouble();
            const double u3 = rng.generateDouble();
            const QRgb color = palette[rng.bounded(5)];
            const QPointF s = pt + QPointF((u1 - 0.5) * 20, (u2 - 0.5) * 16);
            // The twinkle runs between 0.7 and 1. It uses the unturned position, so a star's
            // rhythm depends on its place in the arm and not on where the turn has taken it.
            const double k =
                std::clamp(0.85 + 0.15 * std::sin(1.3 * phase + 0.02 * s.x() + 0.03 * s.y()), 0.0, 1.0);
            const double L = 0.6 + 0.8 * u3;
            // Halo, core and sparkle come as one small picture per colour and size; the twinkle is
            // its opacity.
            const QImage& star = starSprite(color, L);
            const QPointF at = turn.map(s);
            const QPoint corner(int(std::lround(at.x())) - star.width() / 2,
                                int(std::lround(at.y())) - star.height() / 2);
            if (!area.intersects(QRectF(corner, star.size())))
                continue;
            p.setOpacity(k);
            p.drawImage(corner, star);
        }
    }
    p.setOpacity(1);
    p.restore();
}

} // namespace duelpaint
