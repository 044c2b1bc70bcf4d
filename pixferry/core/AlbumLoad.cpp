#include "AlbumLoad.h"

#include "InterfaceTexts.h"

TAlbumLoad::TAlbumLoad(TiPad& reader, std::vector<std::string> members, std::string album)
    : Reader(reader), Members(std::move(members)), Album(std::move(album)) {}

TAlbumLoad::Cell TAlbumLoad::Take() {
    Cell cell;
    cell.Key = Members[Next++];
    // A key that is no image id gets its cell with an empty picture, like any unreadable thumbnail.
    if (const auto id = TiPad::ParseImageId(cell.Key)) Reader.ReadThumbnail(*id, TiPad::Code55, cell.Picture);
    return cell;
}

std::string TAlbumLoad::Progress() const {
    return GetInterfaceText(itext::ReadingPhotos) + " " + std::to_string(Taken()) + "/" +
           std::to_string(Members.empty() ? 0 : Members.size() - 1);
}

std::string TAlbumLoad::Summary(std::size_t cells) const {
    return std::to_string(cells) + " " + GetInterfaceText(itext::PhotosInAlbum) + " " + Album;
}
