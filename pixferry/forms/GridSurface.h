// The thumbnail grid's one drawing surface: the content of the grid's scroll
// box. It paints only the cells that lie in the part being painted, decoding
// their pictures on demand and keeping the last few hundred, so its cost
// follows the screen, not the album.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>

#include <QImage>
#include <QWidget>

#include "Bitmap24.h"
#include "ThumbGrid.h"

class TGridSurface : public QWidget {
public:
    // Fills the bitmap with cell i's picture, or leaves it empty.
    using PictureSource = std::function<void(std::size_t index, TBitmap24& picture)>;
    // Whether cell i's picture is still to come: it is drawn as a placeholder, not decoded.
    using Placeholder = std::function<bool(std::size_t index)>;

    explicit TGridSurface(QWidget* parent = nullptr);

    // The cells painted; none paints nothing.
    void SetGrid(const TThumbGrid* grid);
    const TThumbGrid* Grid() const { return Grid_; }

    // Pictures come from here from now on; the pictures kept so far go.
    void SetPictureSource(PictureSource source, Placeholder placeholder = {});
    // Cell i's picture has changed: the one kept goes, and the cell is painted anew.
    void PictureChanged(std::size_t index);
    // Cell i's picture at its own size, decoded if it is not kept; null when it has none.
    const QImage& Picture(std::size_t index);
    // Cell i's place on the surface. Only for a cell of the grid.
    QRect Place(std::size_t index) const;

    static constexpr std::size_t KeptPictures = 512;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TThumbGrid* Grid_ = nullptr;
    PictureSource Source_;
    Placeholder Placeholder_;
    // Least recently used at the front.
    std::list<std::size_t> Order_;
    struct Kept {
        QImage Image;
        std::list<std::size_t>::iterator At;
    };
    std::unordered_map<std::size_t, Kept> Kept_;
};
