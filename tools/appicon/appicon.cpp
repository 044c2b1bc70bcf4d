// appicon DIR SIZE...: draws the program's icon as DIR/<SIZE>x<SIZE>/apps/pixferry.png for
// each size, in the window's palette: a photo on its way across, on the dark chrome.
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "SkinPalette.h"

namespace {

using namespace skin;
const QColor kSky(96, 150, 214);
const QColor kHill(70, 140, 88);

// Drawn on a 256-unit square and scaled, so every size has the same shapes.
QImage Draw(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient chrome(0, 8, 0, 248);
    chrome.setColorAt(0, kChromeHigh);
    chrome.setColorAt(1, kChrome);
    p.setPen(Qt::NoPen);
    p.setBrush(chrome);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // The photo, tilted a little as if being carried.
    p.save();
    p.translate(120, 118);
    p.rotate(-8);
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(-78, -62, 156, 124), 10, 10);
    p.setBrush(kSky);
    p.drawRect(QRectF(-64, -48, 128, 96));
    p.setBrush(kYellow);
    p.drawEllipse(QPointF(34, -22), 14, 14);
    QPainterPath hills;
    hills.moveTo(-64, 48);
    hills.lineTo(-64, 14);
    hills.quadTo(-30, -20, 0, 16);
    hills.quadTo(30, -6, 64, 22);
    hills.lineTo(64, 48);
    hills.closeSubpath();
    p.setBrush(kHill);
    p.drawPath(hills);
    p.restore();

    // The arrow that carries it down to the computer.
    QPainterPath arrow;
    arrow.moveTo(168, 150);
    arrow.lineTo(200, 150);
    arrow.lineTo(200, 190);
    arrow.lineTo(222, 190);
    arrow.lineTo(184, 232);
    arrow.lineTo(146, 190);
    arrow.lineTo(168, 190);
    arrow.closeSubpath();
    p.setBrush(kYellow);
    p.setPen(QPen(kChrome, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: appicon DIR SIZE...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "appicon: %s is no icon size\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) || !Draw(size).save(folder + "/pixferry.png", "PNG")) {
            std::fprintf(stderr, "appicon: cannot write %s/pixferry.png\n", qPrintable(folder));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
