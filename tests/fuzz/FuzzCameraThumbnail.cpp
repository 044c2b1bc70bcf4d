// Fuzz target: a camera photo that came without a thumbnail file, as the
// connector reads it to make one: the EXIF thumbnail of a JPEG's first bytes,
// the JPEG, PNG and HEIF decoders (HEIF through ranged reads), then the
// fitting and the JPEG that goes into the camera folder. The same bytes as a
// TIFF block go to the EXIF walker that a HEIF photo made into a JPEG passes
// through: the date taken, and the orientation set upright in place.
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Imaging.h"

using namespace imaging;

namespace {

void CheckPicture(const std::optional<Picture>& picture, const std::string& why) {
    if (!picture) {
        FUZZ_CHECK(!why.empty());  // a picture that gives nothing says why
        return;
    }
    FUZZ_CHECK(picture->Width > 0 && picture->Height > 0);
    FUZZ_CHECK(picture->Width <= MaxDimension && picture->Height <= MaxDimension);
    FUZZ_CHECK(picture->Rgb.size() == static_cast<std::size_t>(picture->Width) * picture->Height * 3);
    const Picture fitted = FitInto(*picture, Side, Side);
    FUZZ_CHECK(fitted.Width <= Side && fitted.Height <= Side);
    FUZZ_CHECK(!EncodeJpeg(fitted).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, size);
    std::string why;
    CheckPicture(ExifThumbnail(bytes.first(std::min<std::size_t>(size, JpegHeadBytes)), why), why);
    const int orientation = ExifOrientation(bytes);
    FUZZ_CHECK(orientation >= 1 && orientation <= 8);
    why.clear();
    CheckPicture(DecodeJpeg(bytes, why), why);
    why.clear();
    CheckPicture(DecodePng(bytes, why), why);
    why.clear();
    SpanSource source(bytes);
    CheckPicture(DecodeHeif(source, why), why);

    if (const auto taken = ExifDateTaken(bytes)) FUZZ_CHECK(taken->Month >= 1 && taken->Month <= 12);
    std::vector<std::uint8_t> tiff(bytes.begin(), bytes.end());
    if (SetTiffOrientationUpright(tiff)) FUZZ_CHECK(TiffOrientation(Bytes(tiff.data(), tiff.size())) == 1);
    // Nothing but the orientation's value may change.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < size; ++i) changed += tiff[i] != data[i];
    FUZZ_CHECK(changed <= 4);
    return 0;
}
