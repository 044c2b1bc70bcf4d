/*
 * A list widget whose rows all take one height held in the widget's own itemHeight_, with
 * callbacks for left clicks and for key moves of the current row, and wheel scrolling by whole
 * items. The delegate reads that height through a pointer each time it is asked, so SetItemHeight
 * only has to store the value and relayout.
 */
#include "TSunListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {
// Keeps the base hint's width and takes the height from the pointed-to int; parented to the list
// box that owns the int, so the pointer lives as long as the delegate.
class FixedHeight : public QStyledItemDelegate {
public:
    FixedHeight(QObject* parent, const int* height) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), *height_};
    }

private:
    const int* height_;
};
}  // namespace

TSunListBox::TSunListBox(QWidget* parent) : QListWidget(parent) {
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Per-item mode makes the vertical scroll bar count items, which is what wheelEvent's
    // subtraction relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setItemDelegate(new FixedHeight(this, &itemHeight_));
}

void TSunListBox::SetColors(const QColor& color, const QColor& border) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Window, color);
    // A plain box frame is drawn in the window-text colour.
    pal.setColor(QPalette::WindowText, border);
    pal.setColor(QPalette::Text, Qt::black);
    // The selection in the tones of the window's chrome.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Highlight, QColor(74, 79, 104));
        pal.setColor(group, QPalette::HighlightedText, QColor(245, 255, 91));
    }
    setPalette(pal);
}

void TSunListBox::SetItemHeight(int height) {
    itemHeight_ = height;
    // With uniform item sizes the view keeps the size it already took; relayout makes it ask the
    // delegate again.
    doItemsLayout();
}

void TSunListBox::mouseReleaseEvent(QMouseEvent* e) {
    QListWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && OnClick) OnClick();
}

void TSunListBox::keyPressEvent(QKeyEvent* e) {
    const int before = currentRow();
    QListWidget::keyPressEvent(e);
    // A key that leaves the row unchanged, such as Down on the last row, fires nothing.
    if (currentRow() != before && OnKeySelect) OnKeySelect();
}

void TSunListBox::wheelEvent(QWheelEvent* e) {
    // One item per notch, whatever the desktop's wheel setting.
    const int notches = e->angleDelta().y() / 120;
    if (notches == 0) return QListWidget::wheelEvent(e);
    verticalScrollBar()->setValue(verticalScrollBar()->value() - notches);
    e->accept();
}
