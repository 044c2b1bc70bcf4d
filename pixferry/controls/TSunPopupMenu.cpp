/*
 * A frameless popup that draws its own QActions, split into columns wherever an action is flagged
 * to begin one. Layout turns the visible actions into slots_ (action, rectangle, column) plus x
 * positions of separator bars, and sizes the window to fit; painting, hit-testing and keyboard
 * stepping all work on slots_, and hot_ is an index into it or -1. Layout runs on each popup() and
 * whenever actions change while shown, so slots_ matches the actions before any use. Choosing an
 * item hides the menu before triggering it.
 */
#include "TSunPopupMenu.h"

#include <cmath>

#include <QActionEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "SkinArt.h"

namespace {
// kTextIndent is left on both sides of the text, and the tick sits in the left one; each bar sits
// in the middle of kColumnGap.
constexpr int kPad = 2, kTextIndent = 18, kColumnGap = 7;
const QColor kBack(244, 244, 248), kFrame(96, 100, 124), kHot(58, 62, 84), kHotText(245, 255, 91);
// Stored on each action as a dynamic property.
const char* const kBreakProperty = "beginsColumn";
}  // namespace

TSunPopupMenu::TSunPopupMenu(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    // A popup is a window of its own and would not take its owner's font.
    if (parent) setFont(parent->font());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

// The action's text is left for the caller; Layout measures widths from text().
QAction* TSunPopupMenu::AddItem(const char* name, bool enabled, bool beginsColumn) {
    auto* item = new QAction(this);
    item->setObjectName(QString::fromLatin1(name));
    item->setEnabled(enabled);
    item->setProperty(kBreakProperty, beginsColumn);
    addAction(item);
    return item;
}

bool TSunPopupMenu::BeginsColumn(const QAction* item) { return item->property(kBreakProperty).toBool(); }

void TSunPopupMenu::Layout() {
    slots_.clear();
    bars_.clear();
    const QFontMetrics fm(font());
    // Items grouped by column first, to know each column's width.
    std::vector<std::vector<QAction*>> columns(1);
    for (QAction* item : actions()) {
        if (!item->isVisible()) continue;
        // A flag on the first visible action does not leave an empty first column.
        if (BeginsColumn(item) && !columns.back().empty()) columns.emplace_back();
        columns.back().push_back(item);
    }
    // For example an ItemHeight of 16 at a pixel scale of 1.5 gives rows of 24.
    const int rowHeight = static_cast<int>(std::lround(ItemHeight * skin::PixelScale(this)));
    int x = kPad, height = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) {
            // With a gap of 7 the bar lands 3 pixels into it.
            bars_.push_back(x + kColumnGap / 2);
            x += kColumnGap;
        }
        // At least 60 wide; otherwise the widest text plus the indent on both sides.
        int width = 60;
        for (QAction* item : columns[c]) width = std::max(width, fm.horizontalAdvance(item->text()) + 2 * kTextIndent);
        int y = kPad;
        for (QAction* item : columns[c]) {
            slots_.push_back({item, QRect(x, y, width, rowHeight), static_cast<int>(c)});
            y += rowHeight;
        }
        height = std::max(height, y);
        x += width;
    }
    // The height follows the tallest column.
    resize(x + kPad, height + kPad);
}

QRect TSunPopupMenu::ItemRect(const QAction* item) const {
    for (const Slot& s : slots_)
        if (s.item == item) return s.rect;
    return {};
}

int TSunPopupMenu::ColumnOf(const QAction* item) const {
    for (const Slot& s : slots_)
        if (s.item == item) return s.column;
    return -1;
}

void TSunPopupMenu::popup(const QPoint& screenPoint) {
    Layout();
    hot_ = -1;
    move(screenPoint);
    show();
    setFocus();
}

void TSunPopupMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBack);
    p.setPen(kFrame);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    for (int x : bars_) p.drawLine(x, kPad + 2, x, height() - kPad - 3);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        // Hovering a disabled item shows no highlight.
        const bool hot = static_cast<int>(i) == hot_ && s.item->isEnabled();
        if (hot) p.fillRect(s.rect.adjusted(1, 1, -1, -1), kHot);
        p.setPen(!s.item->isEnabled() ? QColor(150, 150, 158) : hot ? kHotText : QColor(20, 20, 28));
        p.drawText(s.rect.adjusted(kTextIndent, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   s.item->text());
        if (s.item->isCheckable() && s.item->isChecked()) {
            // A tick in the indent before the text, drawn: the skin's fonts may lack one.
            const int x = s.rect.x() + kTextIndent / 2, y = s.rect.center().y();
            const QPoint tick[] = {{x - 4, y}, {x - 1, y + 3}, {x + 4, y - 3}};
            QPen pen = p.pen();
            pen.setWidth(2);
            p.setPen(pen);
            p.drawPolyline(tick, 3);
        }
    }
}

// -1 over padding, gaps, or below a shorter column.
int TSunPopupMenu::SlotAt(const QPoint& at) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].rect.contains(at)) return static_cast<int>(i);
    return -1;
}

void TSunPopupMenu::mouseMoveEvent(QMouseEvent* e) {
    const int at = SlotAt(e->position().toPoint());
    if (at != hot_) {
        hot_ = at;
        update();
    }
}

void TSunPopupMenu::leaveEvent(QEvent*) {
    hot_ = -1;
    update();
}

void TSunPopupMenu::mouseReleaseEvent(QMouseEvent* e) {
    // A Qt::Popup gets the release even outside itself; such a release closes it.
    if (!rect().contains(e->position().toPoint())) {
        hide();
        return;
    }
    const int at = SlotAt(e->position().toPoint());
    if (at < 0 || !slots_[at].item->isEnabled()) return;
    hide();
    slots_[at].item->trigger();
}

void TSunPopupMenu::Step(int direction) {
    const int n = static_cast<int>(slots_.size());
    for (int k = 1; k <= n; ++k) {
        // With 5 slots and nothing hot, Down starts from -1 and gives 0, Up starts from 0 and
        // gives 4; from hot 4, Down gives (4+1+10)%5 = 0. Adding 2n keeps the sum non-negative,
        // since k never exceeds n. With no slots the loop does not run, and with none enabled hot_
        // is left as it was.
        const int i = ((hot_ < 0 ? (direction > 0 ? -1 : 0) : hot_) + direction * k + n * 2) % n;
        if (slots_[i].item->isEnabled()) {
            hot_ = i;
            update();
            return;
        }
    }
}

void TSunPopupMenu::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Down: Step(1); break;
        case Qt::Key_Up: Step(-1); break;
        case Qt::Key_Escape: hide(); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (hot_ >= 0 && slots_[hot_].item->isEnabled()) {
                hide();
                slots_[hot_].item->trigger();
            }
            break;
        default: QWidget::keyPressEvent(e);
    }
}

void TSunPopupMenu::actionEvent(QActionEvent* e) {
    QWidget::actionEvent(e);
    // Actions added, removed or changed while shown would leave slots_ pointing at stale layout.
    if (isVisible()) {
        Layout();
        update();
    }
}
