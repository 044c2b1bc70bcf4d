/*
 * Paints the thumbnail grid from a TThumbGrid's cell places. Each cell in the repainted area gets
 * a placeholder, its picture or nothing, then the backed-up mark and a red selection frame.
 * Pictures come from the PictureSource and are kept in a least-recently-used cache of at most
 * KeptPictures images. Kept_ maps a cell index to its image and to that index's node in Order_, so
 * a hit moves the node to the back in constant time and the front is evicted first. SetGrid and
 * SetPictureSource empty the cache; PictureChanged drops one entry and repaints just that cell.
 */
#include "GridSurface.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// A small green disc with a white tick in the bottom-right corner, inside
// the selection frame: the cell's output is in the backup folder.
void PaintBackedUpMark(QPainter& p, const QRect& cell) {
    constexpr int Size = 13, Inset = 4;
    // right()+1 is the cell's outer edge. For a cell at 0 and 100 wide, the disc starts at
    // 100-4-13 = 83, so it sits 4 pixels from the edge, past the 2-pixel frame.
    const QRectF disc(cell.right() + 1 - Inset - Size, cell.bottom() + 1 - Inset - Size, Size, Size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(QColor(30, 140, 62));
    // The half-pixel inset keeps the 1.2-pixel outline inside the 13-pixel square.
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen tick(Qt::white, 1.7);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    const QPointF at = disc.topLeft();
    const QPointF points[] = {at + QPointF(3.6, 6.8), at + QPointF(5.6, 8.9), at + QPointF(9.6, 4.3)};
    p.drawPolyline(points, 3);
    p.restore();
}

}  // namespace

TGridSurface::TGridSurface(QWidget* parent) : QWidget(parent) {}

void TGridSurface::SetGrid(const TThumbGrid* grid) {
    Grid_ = grid;
    // A new grid's indexes name other cells, so the old source and every kept picture are dropped.
    SetPictureSource({});
    update();
}

void TGridSurface::SetPictureSource(PictureSource source, Placeholder placeholder) {
    Source_ = std::move(source);
    Placeholder_ = std::move(placeholder);
    Kept_.clear();
    Order_.clear();
}

void TGridSurface::PictureChanged(std::size_t index) {
    if (auto it = Kept_.find(index); it != Kept_.end()) {
        // The stored iterator removes the index's node from Order_ directly, so the list and the
        // map stay in step.
        Order_.erase(it->second.At);
        Kept_.erase(it);
    }
    // Only the cell's own rectangle is repainted. An index past the grid just leaves the cache.
    if (Grid_ && index < Grid_->Count()) update(Place(index));
}

const QImage& TGridSurface::Picture(std::size_t index) {
    if (auto it = Kept_.find(index); it != Kept_.end()) {
        // splice moves the node to the back without a copy, and the iterator stored in Kept_ stays
        // valid.
        Order_.splice(Order_.end(), Order_, it->second.At);
        return it->second.Image;
    }
    TBitmap24 bitmap;
    if (Source_ && Grid_ && index < Grid_->Count()) Source_(index, bitmap);
    QImage image;
    // An empty bitmap leaves a null image, which is cached too. A failed decode is not tried again
    // until PictureChanged or a new source.
    if (!bitmap.Empty())
        image = QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Width * 3, QImage::Format_BGR888)
                    .convertToFormat(QImage::Format_RGB32);  // the screen's own format: drawn without a conversion
    // Evicting before the insert keeps the cache at 512 images at most.
    if (Kept_.size() >= KeptPictures) {
        Kept_.erase(Order_.front());
        Order_.pop_front();
    }
    Order_.push_back(index);
    // The returned reference lasts only until a later call evicts this entry or the cache is
    // cleared.
    return Kept_.emplace(index, Kept{std::move(image), std::prev(Order_.end())}).first->second.Image;
}

QRect TGridSurface::Place(std::size_t index) const {
    const TGridCell& c = (*Grid_)[index];
    return {c.Left, c.Top, c.Width, c.Height};
}

void TGridSurface::paintEvent(QPaintEvent* event) {
    if (!Grid_) return;
    const QRect dirty = event->rect();
    // The range is half-open and covers the rows from the dirty top to the dirty bottom. Each cell
    // is still tested against the dirty rectangle.
    const auto [first, end] = Grid_->CellsBetween(dirty.top(), dirty.bottom());
    if (first == end) return;
    QPainter p(this);
    for (std::size_t i = first; i < end; ++i) {
        const QRect place = Place(i);
        if (!place.intersects(dirty)) continue;
        // A cell still to come is never handed to the source, so nothing is decoded for it.
        if (Placeholder_ && Placeholder_(i)) {
            // Flat and framed, lighter than the grid: unlike a picture that could not be decoded,
            // which leaves the grid's own colour.
            p.fillRect(place, QColor(242, 242, 246));
            p.setPen(QColor(176, 176, 186));
            p.setBrush(Qt::NoBrush);
            p.drawRect(place.adjusted(0, 0, -1, -1));
        } else if (const QImage& picture = Picture(i); !picture.isNull()) {
            // The picture at its own size from the corner, cut off at the cell's edge.
            p.setClipRect(place);
            p.drawImage(place.topLeft(), picture);
            p.setClipping(false);
        }
        if ((*Grid_)[i].Marked) PaintBackedUpMark(p, place);
        // The frame is four 2-pixel bars inside the cell. The side bars are 4 pixels shorter, so
        // the corners are drawn once.
        if ((*Grid_)[i].Selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::red);
            const int x = place.left(), y = place.top(), w = place.width(), h = place.height();
            p.drawRect(x, y, w, 2);
            p.drawRect(x, y + h - 2, w, 2);
            p.drawRect(x, y + 2, 2, h - 4);
            p.drawRect(x + w - 2, y + 2, 2, h - 4);
        }
    }
}
