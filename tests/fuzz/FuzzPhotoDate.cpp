// Fuzz target: the input is a copied photo whose date taken the folders by
// date read (a JPEG's EXIF block, a HEIF's item table and EXIF item).
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "PhotoDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = FuzzBytes(data, size);
    std::size_t asked = 0;
    const auto month = photodate::ExifMonth([&](std::uint64_t offset, std::size_t length) {
        asked += length;
        return offset >= bytes.size() ? std::string() : std::string(bytes.substr(static_cast<std::size_t>(offset), length));
    });
    // However the file is laid out, only a bounded part of it is read.
    FUZZ_CHECK(asked <= (512u << 10));
    if (month) FUZZ_CHECK(month->Year >= 1 && month->Year <= 9999 && month->Number >= 1 && month->Number <= 12);

    const std::string file = fuzz::Scratch() + "photo";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    FUZZ_CHECK(photodate::ExifMonthOfFile(file) == month);
    return 0;
}
