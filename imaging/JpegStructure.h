// A JPEG judged by its structure alone, without decoding it: far cheaper
// than a decode, and enough to tell a whole file from one cut short or from
// bytes of something else.
#pragma once

#include <optional>
#include <string_view>

namespace imaging {

struct JpegFrameSize {
    int Width = 0;
    int Height = 0;
};

// The frame's size when `bytes` is one whole JPEG: its start marker, segments
// that keep within the bytes, exactly one frame header, each scan's data up
// to the next marker, and the end marker as its very last two bytes.
std::optional<JpegFrameSize> WholeJpeg(std::string_view bytes);

}  // namespace imaging
