// Makes a simulated iPad (a device folder for PIXFERRY_SIMULATED_DEVICES) from
// ordinary pictures: photo database, thumbnail store, full-size files and
// camera photos.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "SampleLibrary.h"
#include "TodayCamera.h"

using namespace sampleipad;

namespace {

// Printed for any unknown argument, a missing value or a failed check, and for --help or -h.
constexpr const char* Usage =
    "usage: sampleipad --out DIR [options]\n"
    "  --out DIR          the device folder to make (it must not exist)\n"
    "  --attach           build beside DIR under a dot-name and rename it into place,\n"
    "                     for DIR inside a watched devices root\n"
    "  --pictures FOLDER  JPEG/PNG pictures to use (default: the built-in samples)\n"
    "  --synthetic N      N generated photos instead of pictures (e.g. 10000)\n"
    "  --albums M         albums of the synthetic library (default 50)\n"
    "  --model TEXT       model in afc-info (default iPad1,1)\n"
    "  --pairing WORD     paired (default), unpaired, invalid, no-session, no-connect\n"
    "  --manifest FILE    write what was built, one fact a line, to FILE\n"
    "  --today            the camera folders of a today's iPad (HEIC, JPEG, PNG, movies,\n"
    "                     no thumbnail files) instead of the older ones with .THM files\n";

// A picture read from disk. Bytes keeps the file as read so that JPEGs can be reused unchanged;
// Image is its decoded form.
struct Input {
    QString Name;
    QByteArray Bytes;
    QImage Image;
};

// RGB888 rows in a QImage are padded to four bytes, so each row's Width * 3 bytes are copied on
// their own: width 5 has a 16-byte scanline, of which 15 bytes are taken.
Picture ToPicture(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Picture p;
    p.Width = rgb.width();
    p.Height = rgb.height();
    p.Rgb.resize(static_cast<std::size_t>(p.Width) * p.Height * 3);
    for (int y = 0; y < p.Height; ++y) std::memcpy(p.At(0, y), rgb.constScanLine(y), static_cast<std::size_t>(p.Width) * 3);
    return p;
}

// A JPEG starts with SOI and the first byte of the next marker; at least four bytes are required.
bool IsJpeg(const QByteArray& bytes) { return bytes.size() > 3 && bytes.startsWith("\xFF\xD8\xFF"); }

std::string Str(const QByteArray& b) { return std::string(b.constData(), static_cast<std::size_t>(b.size())); }

// An empty folder means the built-in Qt resource. Entries come sorted by name, so the picture
// order and the ids made from it are fixed. Unreadable files are skipped silently, undecodable
// ones with a message.
std::vector<Input> LoadPictures(const QString& folder) {
    std::vector<Input> inputs;
    QDir dir(folder.isEmpty() ? QStringLiteral(":/samples") : folder);
    const QStringList names = dir.entryList({"*.jpg", "*.jpeg", "*.JPG", "*.JPEG", "*.png", "*.PNG"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        Input in{name, f.readAll(), {}};
        in.Image = QImage::fromData(in.Bytes);
        if (in.Image.isNull()) {
            std::fprintf(stderr, "sampleipad: %s is not a picture, left out\n", qPrintable(name));
            continue;
        }
        inputs.push_back(std::move(in));
    }
    return inputs;
}

// A .THM thumbnail: fitted within 55 x 55, at quality 85.
std::string ThumbJpeg(const Picture& picture) {
    std::uint16_t v = 0, h = 0;
    return JpegBytes(Fit(picture, 55, 55, v, h), 85);
}

// Encodes through Qt; this overload takes a QImage, distinct from the Picture form.
std::string PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Str(bytes);
}

// Camera photos under /DCIM/: each with a .THM beside it or in .MISC/.
void AddCameraPhotos(DeviceFolder& device, const std::vector<Picture>& pictures, const std::vector<Input>* inputs) {
    // With inputs, which must be indexed like pictures, an original JPEG is reused byte for byte.
    // PNG inputs and the synthetic case are encoded at quality 88.
    auto jpegOf = [&](std::size_t k) {
        if (inputs && IsJpeg((*inputs)[k].Bytes)) return Str((*inputs)[k].Bytes);
        return JpegBytes(pictures[k], 88);
    };
    // Each pair needs that many pictures: three pictures give IMG_0001 to IMG_0003.
    const std::size_t n = pictures.size();
    if (n > 0) {
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0001.JPG", jpegOf(0));
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0001.THM", ThumbJpeg(pictures[0]));
    }
    if (n > 1) {
        // The PNG comes from a QImage filled row by row from the Picture.
        QImage image(pictures[1].Width, pictures[1].Height, QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(image.scanLine(y), pictures[1].At(0, y), static_cast<std::size_t>(image.width()) * 3);
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0002.PNG", PngBytes(image));
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0002.THM", ThumbJpeg(pictures[1]));
    }
    if (n > 2) {
        // The movie's THM is taken from the third picture.
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0003.MOV", MovieBytes());
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0003.THM", ThumbJpeg(pictures[2]));
    }
    if (n > 3) {
        device.Files.emplace_back("/DCIM/100APPLE/IMG_0004.JPG", jpegOf(3));
        // This thumbnail sits in .MISC/ rather than beside the photo.
        device.Files.emplace_back("/DCIM/100APPLE/.MISC/IMG_0004.THM", ThumbJpeg(pictures[3]));
    }
    if (n > 4) {
        device.Files.emplace_back("/DCIM/101APPLE/IMG_0005.JPG", jpegOf(4));
        device.Files.emplace_back("/DCIM/101APPLE/IMG_0005.THM", ThumbJpeg(pictures[4]));
    }
    // Written for any number of pictures, even none.
    device.Files.emplace_back("/DCIM/.MISC/Info.plist",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>LastFileGroupNumber</key><integer>101</integer></dict></plist>\n");
}

// The library of ordinary pictures: every picture in the first album, a few
// smaller albums (one with non-ASCII name, one listed backwards, one empty);
// the last picture has no full-size file.
Library PictureLibrary(const std::vector<Input>& inputs, const std::vector<Picture>& pictures) {
    Library library;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        // Ids step by three from 100: 100, 103, 106.
        const auto id = static_cast<std::int32_t>(100 + 3 * k);
        // Only with more than one input does the last picture lose its full-size file; a single
        // picture keeps its own.
        const bool last = k + 1 == inputs.size() && inputs.size() > 1;
        const std::string ext = IsJpeg(inputs[k].Bytes) ? ".JPG" : ".PNG";
        char name[64];
        // Full-resolution names count from 1: the first JPEG becomes P0001.JPG.
        std::snprintf(name, sizeof name, ":Full Resolution:2026:P%04zu%s", k + 1, ext.c_str());
        AddImage(library, id, pictures[k], name, last ? std::string() : Str(inputs[k].Bytes));
    }
    Album all{"Photo Library", {}}, holidays{"Holidays", {}}, cafe{"Café Ørsted – 夏の写真", {}}, empty{"Empty", {}};
    for (std::size_t k = 0; k < library.Images.size(); ++k) {
        all.Members.push_back(library.Images[k].Id);
        // Holidays takes every second image, starting with the first.
        if (k % 2 == 0) holidays.Members.push_back(library.Images[k].Id);
    }
    // Walks backwards and skips indices where k % 3 == 1: five images give 3, 2 and 0.
    for (std::size_t k = library.Images.size(); k-- > 0;)
        if (k % 3 != 1) cafe.Members.push_back(library.Images[k].Id);
    // Albums keep the order listed here; the empty album stays empty.
    library.Albums = {all, holidays, cafe, empty};
    return library;
}

}  // namespace

// Parses the options and builds a library from synthetic photos or pictures. It then adds camera
// files (replaced by the current-style set with --today), fills in the device info, writes the
// folder and finally the optional manifest.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // for the image format plugins
    std::string out, manifest, model = "iPad1,1", pairing;
    QString pictureFolder;
    int synthetic = 0, albums = 50;
    bool attach = false, today = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value; a missing value ends the program with
        // exit code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sampleipad: %s needs a value\n%s", arg.c_str(), Usage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--out") out = value();
        else if (arg == "--attach") attach = true;
        else if (arg == "--pictures") pictureFolder = QString::fromStdString(value());
        else if (arg == "--synthetic") synthetic = std::atoi(value().c_str());
        else if (arg == "--albums") albums = std::atoi(value().c_str());
        else if (arg == "--model") model = value();
        else if (arg == "--pairing") pairing = value();
        else if (arg == "--manifest") manifest = value();
        else if (arg == "--today") today = true;
        else {
            std::fprintf(stderr, "%s", Usage);
            // Any unknown option prints the usage; --help and -h exit with 0, the rest with 2.
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    // --out is required, and albums must be from 1 to 100000.
    if (out.empty() || synthetic < 0 || albums < 1 || albums > 100000) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    }

    Library library;
    DeviceFolder device;
    if (synthetic > 0) {
        library = SyntheticLibrary(synthetic, albums);
        std::vector<Picture> camera;
        // Five 320 x 240 pattern pictures, seeds 7000 to 7004, feed the camera folder. No inputs
        // are passed, so every JPEG is encoded afresh.
        for (std::uint32_t k = 0; k < 5; ++k) camera.push_back(PatternPicture(320, 240, 7000 + k));
        AddCameraPhotos(device, camera, nullptr);
    } else {
        const std::vector<Input> inputs = LoadPictures(pictureFolder);
        // A folder without any decodable picture is an error.
        if (inputs.empty()) {
            std::fprintf(stderr, "sampleipad: no pictures found\n");
            return 1;
        }
        std::vector<Picture> pictures;
        for (const Input& in : inputs) pictures.push_back(ToPicture(in.Image));
        library = PictureLibrary(inputs, pictures);
        AddCameraPhotos(device, pictures, &inputs);
    }

    if (today) {
        // Drops every file under /DCIM/, .MISC included, before adding the new set; rfind at
        // position 0 is a prefix test.
        device.Files.erase(std::remove_if(device.Files.begin(), device.Files.end(),
                                          [](const auto& f) { return f.first.rfind("/DCIM/", 0) == 0; }),
                           device.Files.end());
        for (auto& file : TodayCameraFiles()) {
            // Empty bytes mean an encoder failed, and nothing is written.
            if (file.Bytes.empty()) {
                std::fprintf(stderr, "sampleipad: %s could not be made\n", file.Path.c_str());
                return 1;
            }
            device.Files.emplace_back(file.Path, std::move(file.Bytes));
        }
    }

    device.Info = {{"Model", model}, {"FSTotalBytes", "16000000000"}, {"FSFreeBytes", "9000000000"},
                   {"FSBlockSize", "4096"}};
    device.Pairing = pairing;
    // The database, thumb store and library files follow the camera files.
    device.Files.emplace_back("/Photos/Photo Database", PhotoDatabase(library.Images, library.Albums));
    device.Files.emplace_back(DevicePath(ThumbStoreName), std::move(library.ThumbStore));
    for (auto& file : library.Files) device.Files.push_back(std::move(file));

    // WriteDeviceFolder reports failure as text; an empty string means success.
    if (const std::string error = WriteDeviceFolder(out, device, attach); !error.empty()) {
        std::fprintf(stderr, "sampleipad: %s\n", error.c_str());
        return 1;
    }
    if (!manifest.empty()) {
        std::string text = Manifest(library.Images, library.Albums);
        // The manifest lists each /DCIM/ file as "camera <path>" after the library facts.
        for (const auto& [path, bytes] : device.Files)
            if (path.rfind("/DCIM/", 0) == 0) text += "camera " + path + "\n";
        std::ofstream f(manifest, std::ios::binary | std::ios::trunc);
        f << text;
        // The stream state after writing catches a file that could not be opened as well as a
        // failed write.
        if (!f) {
            std::fprintf(stderr, "sampleipad: cannot write %s\n", manifest.c_str());
            return 1;
        }
    }
    // The counts come from the library, camera files not included.
    std::printf("sampleipad: %s: %zu photos in %zu albums\n", out.c_str(), library.Images.size(), library.Albums.size());
    return 0;
}
