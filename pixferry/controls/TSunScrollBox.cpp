#include "TSunScrollBox.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace {

// The vertical bar, drawn as flat rectangles in the box's colours, where the
// hits of the style's own bar are. The style's bar draws gradients and lines
// a scanline at a time, and the toolkit hands the scanlines of each tall one
// to other threads and waits for them: every scroll step then waits for
// another processor to wake, which on a busy or virtual machine can take
// tens of milliseconds. Whole rectangles are filled on this thread.
class FlatScrollBar : public QScrollBar {
public:
    explicit FlatScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        QPainter p(this);
        p.fillRect(rect(), QColor(236, 236, 242));
        const auto part = [&](QStyle::SubControl control) {
            return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
        };
        const auto pressed = [&](QStyle::SubControl control) {
            return (option.activeSubControls & control) && (option.state & QStyle::State_Sunken);
        };
        // A soft raised face, pressed in while held down.
        const auto face = [&](const QRect& r, bool down) {
            if (r.isEmpty()) return;
            const QColor light(245, 245, 250), dark(141, 141, 141);
            p.fillRect(r, down ? QColor(200, 200, 212) : QColor(219, 219, 229));
            p.fillRect(r.left(), r.top(), r.width(), 1, down ? dark : light);
            p.fillRect(r.left(), r.top(), 1, r.height(), down ? dark : light);
            p.fillRect(r.left(), r.bottom(), r.width(), 1, down ? light : dark);
            p.fillRect(r.right(), r.top(), 1, r.height(), down ? light : dark);
        };
        // A small triangle, a row of pixels at a time, pointing up or down.
        const auto arrow = [&](const QRect& r, bool up) {
            const int rows = std::max(1, std::min(r.width(), r.height()) / 3);
            const int x = r.center().x(), top = r.center().y() - rows / 2;
            for (int i = 0; i < rows; ++i) {
                const int half = up ? i : rows - 1 - i;
                p.fillRect(x - half, top + i, 2 * half + 1, 1, QColor(90, 90, 100));
            }
        };
        const QRect up = part(QStyle::SC_ScrollBarSubLine), down = part(QStyle::SC_ScrollBarAddLine);
        face(up, pressed(QStyle::SC_ScrollBarSubLine));
        arrow(up, true);
        face(down, pressed(QStyle::SC_ScrollBarAddLine));
        arrow(down, false);
        if (maximum() > minimum()) face(part(QStyle::SC_ScrollBarSlider), pressed(QStyle::SC_ScrollBarSlider));
    }
};

}  // namespace

TSunScrollBox::TSunScrollBox(QWidget* parent) : QScrollArea(parent) {
    setVerticalScrollBar(new FlatScrollBar(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // The bevel is one pixel inside the edges.
    setViewportMargins(1, 1, 1, 1);
    verticalScrollBar()->setTracking(true);
    verticalScrollBar()->setSingleStep(8);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    setWidget(content);
    setWidgetResizable(false);
    content->resize(viewport()->width(), 0);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int position) {
        if (OnVScroll) OnVScroll(position);
    });
}

void TSunScrollBox::SetColor(const QColor& color) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    pal.setColor(QPalette::Base, color);
    setPalette(pal);
    setAutoFillBackground(true);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
}

bool TSunScrollBox::event(QEvent* e) {
    // paintEvent() paints the viewport; the bevel lies around it, on the box itself.
    const bool done = QScrollArea::event(e);
    if (e->type() != QEvent::Paint) return done;
    // A soft raised bevel: light top and left, the border colour bottom and
    // right; filled, not stroked, for the reason the bar is.
    QPainter p(this);
    const QColor light(245, 245, 250);
    p.fillRect(0, 0, width(), 1, light);
    p.fillRect(0, 0, 1, height(), light);
    p.fillRect(0, height() - 1, width(), 1, BorderColor);
    p.fillRect(width() - 1, 0, 1, height(), BorderColor);
    return done;
}

bool TSunScrollBox::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:  // the second press of a quick pair is a press all the same
            if (OnMouseDown) OnMouseDown(static_cast<QMouseEvent*>(e));
            e->accept();
            return true;
        case QEvent::MouseButtonRelease:
            if (OnMouseUp) OnMouseUp(static_cast<QMouseEvent*>(e));
            e->accept();
            return true;
        case QEvent::MouseMove:
            // The grid is no drag surface of the window.
            e->accept();
            return true;
        default:
            return QScrollArea::viewportEvent(e);
    }
}
