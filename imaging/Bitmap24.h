// The in-memory picture the reader decodes into and the codec, the copy run
// and the Saved Photos work with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture of 24-bit pixels, bytes blue, green, red; rows top first, no row padding.
struct TBitmap24 {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    std::uint8_t* ScanLine(int y) { return Pixels.data() + static_cast<std::size_t>(y) * Width * 3; }
    const std::uint8_t* ScanLine(int y) const { return Pixels.data() + static_cast<std::size_t>(y) * Width * 3; }
    void Clear() {
        Width = Height = 0;
        Pixels.clear();
    }
    void Resize(int width, int height) {
        Width = width;
        Height = height;
        Pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
    }
};
