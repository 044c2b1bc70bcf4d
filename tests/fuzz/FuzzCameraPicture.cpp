// Fuzz target: the input is a camera thumbnail (".THM") as the connector
// pulled it into the camera folder; the Saved Photos view renames it and
// decodes the corner of it that fills one grid cell.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Bitmap24.h"
#include "FuzzSupport.h"
#include "SavedPhotos.h"
#include "ThumbGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fuzz::Scratch() + "camera/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "100APPLEIMG_0001.THM", std::ios::binary) << FuzzBytes(data, size);

    const auto photos = PrepareSavedPhotos(folder);
    FUZZ_CHECK(photos && photos->size() == 1);
    for (const TSavedPhoto& photo : *photos) {
        TBitmap24 bitmap;
        if (LoadSavedPhotoPicture(photo.File, TThumbGrid::CellWidth, bitmap)) {
            FUZZ_CHECK(!bitmap.Empty());
            FUZZ_CHECK(bitmap.Width <= TThumbGrid::CellWidth && bitmap.Height <= TThumbGrid::CellWidth);
            FUZZ_CHECK(bitmap.Pixels.size() == static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 3);
        } else {
            FUZZ_CHECK(bitmap.Empty());
        }
    }
    return 0;
}
