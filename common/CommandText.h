// The texts the two programs exchange: the replies, the command markers, how
// the main program joins a command and how the connector cuts one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace px {

inline constexpr std::string_view MainWindowClass = "TFormMain";
inline constexpr std::string_view MainWindowTitle = "velmorapixferry";
inline constexpr std::string_view ConnectorClass = "pixferryconnecter";
inline constexpr std::string_view ConnectorTitle = "pixferryconnecter";

// Sent to a running main window by a second start: come to the front.
inline constexpr std::uint32_t RaiseMessage = 0x0400 + 0x50;

// Replies, connector to main program.
// The extensions a camera command tries, in this order, after a photo's base
// name; the first the device has is copied. A live photo keeps its picture and
// its movie under one name: the picture comes first.
inline constexpr std::string_view CameraPhotoExtensions[] = {".JPG", ".PNG", ".WTH", ".HEIC", ".HEIF", ".MOV", ".MP4"};
// A live photo's movie, copied beside its picture by the same command; a
// photo that is itself a movie has none.
inline constexpr std::string_view LiveMovieExtension = ".MOV";
inline bool IsMovieExtension(std::string_view extension) { return extension == ".MOV" || extension == ".MP4"; }

// The camera walk's naming rule: text found in a name, but not at its start.
inline bool AfterStart(std::string_view name, std::string_view text) {
    const std::size_t at = name.find(text);
    return at != std::string_view::npos && at > 0;
}
// Camera folders that hold thumbnails or housekeeping, not photos.
inline bool PassedOverCameraFolder(std::string_view folder) {
    return AfterStart(folder, "MISC") || AfterStart(folder, ".");
}

inline constexpr std::string_view ReplyDeviceAccepted = "4";
inline constexpr std::string_view ReplyDataReady = "1";
inline constexpr std::string_view ReplyCommandDone = "2";
inline constexpr std::string_view ReplyDeviceGone = "3";
// While the initial transfer makes thumbnails: "7 <done>/<total>". A main
// window that does not know it ignores it, as any other text.
std::string ProgressReply(std::size_t done, std::size_t total);
struct Progress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};
[[nodiscard]] std::optional<Progress> ProgressOf(std::string_view text);

// Command kinds and their markers.
inline constexpr std::string_view KindByteRange = "5";
inline constexpr std::string_view KindCameraPhoto = "6";
inline constexpr std::string_view CameraMarker = "&^###$$";
inline constexpr std::string_view LocalMarker = "!@#$%^&";
inline constexpr std::string_view OffsetMarker = "&^%()*&%%";
inline constexpr std::string_view SizeMarker = "@^%**@!**";

// Whether a text holds any of the command markers: such a text inside a
// command would make the connector cut it elsewhere.
bool HoldsMarker(std::string_view text);

// Command + marker + local path for kind "5" or "6"; nothing for another kind.
[[nodiscard]] std::optional<std::string> JoinCommand(std::string_view kind, std::string_view command, std::string_view localPath);

// The first part of a byte-range command.
std::string ByteRangeCommand(std::string_view deviceFile, std::int32_t offset, std::int32_t size);

struct ConnectorCommand {
    enum class Kind {
        Ignored,    // neither marker where a command has it: no reply
        Malformed,  // looks like a command but a field is unusable: copies nothing
        CameraPhoto,
        ByteRange,
    };
    Kind kind = Kind::Ignored;
    std::string devicePath;  // camera: base path without extension; byte range: the file
    std::string localPath;   // backslashes turned into '/'
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Cuts a received text into its fields. Markers are found by their first
// occurrence; numbers and the local file by the last character of the marker
// before them. Numbers must be decimal digits below 2^31; a path that holds a
// NUL makes the command malformed.
ConnectorCommand CutCommand(std::string_view text);

// Decimal digits only, not empty, below 2^31.
std::optional<std::uint32_t> strtoint(std::string_view digits);

}  // namespace px
