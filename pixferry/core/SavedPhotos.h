// The camera thumbnails the connector pulled into the local camera folder,
// made ready for the grid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bitmap24.h"

struct TSavedPhoto {
    std::string Key;   // the file's name without ".THM" / ".JPG"
    std::string File;  // the ".JPG" file to show
    // Its thumbnail is still being made: File is where it will be once taken.
    bool Coming = false;
};

// A name list of tens of thousands of photos is well below this; a longer one stops there.
inline constexpr std::size_t MaxComingBytes = 4u << 20;
inline constexpr std::size_t MaxComingName = 255;

// Lists the folder in byte order of the names and renames every "*.THM" to
// "*.JPG" on the way (the thumbnails are JPEG images). Exact, case-sensitive
// extensions: lower-case ones are passed over, as are entries that are no
// regular files. A rename that fails, or would replace an existing file,
// leaves that thumbnail out. Nothing when the folder cannot be listed.
// A name in px::ComingFile without a file of its key yet gives a cell marked
// Coming, in byte order with the others.
[[nodiscard]] std::optional<std::vector<TSavedPhoto>> PrepareSavedPhotos(const std::string& cameraFolder);

// Takes the "*.THM" files that arrived after the grid was built: each is a new
// or newer thumbnail of its key and replaces that key's ".JPG". One listing of
// the folder. Returns the keys taken.
[[nodiscard]] std::vector<std::string> TakeArrivedThumbnails(const std::string& cameraFolder);

// Writes px::OnScreenFile naming the first and last cell on screen, atomically.
// Returns an error text, empty on success.
[[nodiscard]] std::string WriteOnScreen(const std::string& cameraFolder, std::string_view firstKey,
                                        std::string_view lastKey);

// The picture of a saved photo's cell: the top-left `size` x `size` pixels.
struct TBitmap24;
[[nodiscard]] bool LoadSavedPhotoPicture(const std::string& file, int size, TBitmap24& bitmap);
