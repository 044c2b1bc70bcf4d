// Fuzz target: the input is a photo database. It is parsed as
// LoadPhotoDatabase parses the file (straight from memory: writing the file
// for every input would make the run mostly disk work), then the sources and
// thumbnails of its first images are asked for, against a fixed thumbnail store.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "iPadcomponent.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        // Enough store for pictures at small offsets; larger offsets meet its end.
        std::string store(64 * 1024, '\0');
        for (std::size_t k = 0; k < store.size(); ++k) store[k] = static_cast<char>(k * 131 + 7);
        std::ofstream(fuzz::Scratch() + "adap.ant", std::ios::binary) << store;
        return fuzz::Scratch();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TiPad iPad;
    iPad.SetLocalFolder(Folder());
    iPad.LoadPhotoDatabaseFrom(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(iPad.AlbumNames.size() == iPad.AlbumMembers.size());
    FUZZ_CHECK(iPad.ImageIds.size() == iPad.ImagePositions.size());

    std::int32_t ids[17] = {INT_MIN};
    std::size_t n = 1;
    for (std::size_t k = 0; k < iPad.ImageIds.size() && n < 17; ++k) ids[n++] = std::atoi(iPad.ImageIds[k].c_str());
    for (std::size_t k = 0; k < n; ++k) {
        for (std::int32_t code : {1, 2, 3, 987, 0, INT_MAX}) {
            std::string path;
            std::int32_t offset = 0, bytes = 0;
            std::uint16_t v = 0, h = 0;
            iPad.GetImageSource(ids[k], code, path, offset, bytes, v, h);
            FUZZ_CHECK(path.empty() || (offset >= 0 && bytes > 0));
        }
        for (std::int32_t code : {1, 2, 3}) {
            TBitmap24 bitmap;
            iPad.ReadThumbnail(ids[k], code, bitmap);
            FUZZ_CHECK(bitmap.Empty() ||
                       bitmap.Pixels.size() == static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 3);
        }
    }
    return 0;
}
