// Fuzz target: the input is a file in the backup folder under a photo's
// output name; the marks decide from it whether the photo is there already.
#include <cstdint>
#include <fstream>
#include <string>

#include "BackupMarks.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fuzz::Scratch();
    std::ofstream(folder + "1.jpg", std::ios::binary | std::ios::trunc) << FuzzBytes(data, size);
    std::ofstream(folder + "1.bmp", std::ios::binary | std::ios::trunc) << FuzzBytes(data, size);
    using K = backupmark::Sign::Kind;
    // A file gives one picture size at most.
    const std::pair<int, int> sizes[] = {{55, 55}, {41, 55}, {160, 120}, {5, 3}};
    int jpegs = 0, bmps = 0;
    for (const auto& [w, h] : sizes) {
        backupmark::Sign sign;
        sign.Width = w;
        sign.Height = h;
        sign.What = K::Jpeg;
        sign.Name = "1.jpg";
        const bool jpeg = backupmark::IsBackedUp(folder, sign);
        // Read from the file, the same as on the bytes themselves.
        FUZZ_CHECK(jpeg == (size <= backupmark::MaxThumbnailBytes && backupmark::CompleteJpeg(FuzzBytes(data, size), w, h)));
        jpegs += jpeg;
        sign.What = K::Bmp;
        sign.Name = "1.bmp";
        bmps += backupmark::IsBackedUp(folder, sign);
    }
    FUZZ_CHECK(jpegs <= 1 && bmps <= 1);
    return 0;
}
