// What the decoders of this library share and nobody else needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Imaging.h"

namespace imaging::detail {

// Width and height that fit `width` x `height` with the picture's shape, never larger than it.
void FitSize(int w, int h, int width, int height, int& outW, int& outH);

// Averages the rows of a picture, given one after another, into a picture that
// fits the target: only the small result is ever held.
class RowScaler {
public:
    void Start(int w, int h, int width, int height);
    // One row of srcW RGB pixels.
    void AddRow(const std::uint8_t* rgb);
    Picture Done() const;

private:
    int srcW_ = 0, srcH_ = 0, outW_ = 0, outH_ = 0, row_ = 0;
    std::vector<std::uint64_t> sums_, counts_;
    std::vector<int> column_;
};

inline bool TooLarge(std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 || w > MaxDimension || h > MaxDimension || w * h > MaxPixels;
}

inline std::string SizeText(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace imaging::detail
