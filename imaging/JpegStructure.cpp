#include "JpegStructure.h"

#include <cstddef>
#include <cstdint>

namespace imaging {

namespace {

std::uint8_t At(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

int BE16(std::string_view b, std::size_t at) { return At(b, at) << 8 | At(b, at + 1); }

// Frame headers: every SOFn but DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool IsSof(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

std::optional<JpegFrameSize> WholeJpeg(std::string_view b) {
    if (b.size() < 4 || At(b, 0) != 0xFF || At(b, 1) != 0xD8) return std::nullopt;
    std::optional<JpegFrameSize> frame;
    bool scanned = false;
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > b.size() || At(b, at) != 0xFF) return std::nullopt;
        while (at + 1 < b.size() && At(b, at + 1) == 0xFF) ++at;  // fill bytes
        if (at + 2 > b.size()) return std::nullopt;
        const std::uint8_t marker = At(b, at + 1);
        at += 2;
        // The end: right at the end of the file, after a frame and its data.
        if (marker == 0xD9) return scanned && at == b.size() ? frame : std::nullopt;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (at + 2 > b.size()) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(BE16(b, at));
        if (length < 2 || at + length > b.size()) return std::nullopt;
        if (IsSof(marker)) {
            if (frame || length < 8) return std::nullopt;
            frame = JpegFrameSize{BE16(b, at + 5), BE16(b, at + 3)};
        }
        at += length;
        if (marker != 0xDA) continue;
        if (!frame) return std::nullopt;
        // The scan's data runs to the next marker that is no stuffed byte and no restart.
        for (;; ++at) {
            if (at + 1 >= b.size()) return std::nullopt;
            if (At(b, at) != 0xFF) continue;
            const std::uint8_t next = At(b, at + 1);
            if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) continue;
            break;
        }
        scanned = true;
    }
}

}  // namespace imaging
