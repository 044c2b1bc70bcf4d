// Geometry: fitting, the row scaler the decoders share, orientation, and the film picture.
#include <cstdlib>
#include <cstring>

#include "Internal.h"

namespace imaging {

// Compares `n` with the bytes left rather than computing `offset + n`, which could overflow. A
// read of 0 bytes at the very end succeeds.
bool SpanSource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return true;
}

namespace detail {

// Returns the size unchanged when it already fits. Otherwise it compares `w/width` with `h/height`
// by cross-multiplying in 64 bits, then rounds the other side to nearest, never below 1. For
// example, 4000x3000 into 75x75 gives 75 by (225000 + 2000) / 4000 = 56.
void FitSize(int w, int h, int width, int height, int& outW, int& outH) {
    if (w <= width && h <= height) {
        outW = w;
        outH = h;
        return;
    }
    // Compare w/width with h/height without rounding.
    if (static_cast<std::int64_t>(w) * height >= static_cast<std::int64_t>(h) * width) {
        outW = width;
        outH = static_cast<int>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(h) * width + w / 2) / w));
    } else {
        outH = height;
        outW = static_cast<int>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(w) * height + h / 2) / h));
    }
}

void RowScaler::Start(int w, int h, int width, int height) {
    srcW_ = w;
    srcH_ = h;
    FitSize(w, h, width, height, outW_, outH_);
    sums_.assign(static_cast<std::size_t>(outW_) * outH_ * 3, 0);
    counts_.assign(static_cast<std::size_t>(outW_) * outH_, 0);
    column_.resize(static_cast<std::size_t>(w));
    // Each source column maps to output column floor(x * outW / w). Because the result is never
    // larger than the source, every output column receives at least one source column.
    for (int x = 0; x < w; ++x) column_[x] = static_cast<int>(static_cast<std::int64_t>(x) * outW_ / w);
    row_ = 0;
}

void RowScaler::AddRow(const std::uint8_t* rgb) {
    if (row_ >= srcH_) return;
    // The output row is floor(row * outH / srcH); rows past `srcH_` are ignored.
    const auto oy = static_cast<std::size_t>(static_cast<std::int64_t>(row_) * outH_ / srcH_);
    for (int x = 0; x < srcW_; ++x) {
        const std::size_t cell = oy * outW_ + column_[x];
        for (int c = 0; c < 3; ++c) sums_[cell * 3 + c] += rgb[x * 3 + c];
        ++counts_[cell];
    }
    ++row_;
}

Picture RowScaler::Done() const {
    Picture p;
    p.Width = outW_;
    p.Height = outH_;
    p.Rgb.resize(sums_.size());
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        const std::uint64_t n = counts_[i / 3];
        // Each channel is the rounded mean of the pixels summed into its cell. A cell that
        // received none would be 0.
        p.Rgb[i] = static_cast<std::uint8_t>(n ? (sums_[i] + n / 2) / n : 0);
    }
    return p;
}

}  // namespace detail

// A 75x56 frame: dark strips of 8 rows top and bottom, each punched with 5-wide light holes every
// 10 columns. A light triangle points right from x = 30 on a blue-grey ground.
Picture FilmPicture() {
    Picture p;
    p.Width = Side;
    p.Height = 56;
    p.Rgb.resize(static_cast<std::size_t>(p.Width) * p.Height * 3);
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            std::uint8_t* px = p.Rgb.data() + (static_cast<std::size_t>(y) * p.Width + x) * 3;
            const bool strip = y < 8 || y >= p.Height - 8;
            const bool hole = strip && (y % 8 >= 2 && y % 8 < 6) && (x % 10 >= 3 && x % 10 < 8);
            // A play mark in the middle of the frame.
            const int dx = x - 30, dy = y - p.Height / 2;
            const bool mark = !strip && dx >= 0 && dx < 18 && 2 * std::abs(dy) <= 18 - dx;
            const std::uint8_t v = hole ? 230 : strip ? 25 : mark ? 240 : 0;
            px[0] = strip || hole || mark ? v : 60;
            px[1] = strip || hole || mark ? v : 70;
            px[2] = strip || hole || mark ? v : 90;
        }
    return p;
}

Picture Oriented(const Picture& picture, int orientation) {
    // Orientation 1, and any number outside 2 to 8, returns a copy unchanged.
    if (orientation < 2 || orientation > 8) return picture;
    const int w = picture.Width, h = picture.Height;
    Picture out;
    const bool swap = orientation >= 5;
    out.Width = swap ? h : w;
    out.Height = swap ? w : h;
    out.Rgb.resize(picture.Rgb.size());
    for (int dy = 0; dy < out.Height; ++dy)
        for (int dx = 0; dx < out.Width; ++dx) {
            int sx = dx, sy = dy;
            // For each target pixel the source pixel is looked up. Orientations 5 to 8 swap the
            // axes. For example, 6 takes target (0,0) from source (0, h-1), turning the picture a
            // quarter clockwise.
            switch (orientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy; sy = dx; break;
            case 6: sx = dy; sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy; sy = dx; break;
            }
            std::memcpy(out.Rgb.data() + (static_cast<std::size_t>(dy) * out.Width + dx) * 3,
                        picture.Rgb.data() + (static_cast<std::size_t>(sy) * w + sx) * 3, 3);
        }
    return out;
}

Picture FitInto(const Picture& picture, int width, int height) {
    // A picture that already fits is returned as a copy, never enlarged.
    if (picture.Width <= width && picture.Height <= height) return picture;
    detail::RowScaler scaler;
    scaler.Start(picture.Width, picture.Height, width, height);
    for (int y = 0; y < picture.Height; ++y) scaler.AddRow(picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3);
    return scaler.Done();
}

}  // namespace imaging
