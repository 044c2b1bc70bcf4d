/*
 * Builds the progress and summary lines shown while an album's grid loads.
 */
#include "AlbumLoad.h"

#include "InterfaceTexts.h"

TAlbumLoad::TAlbumLoad(std::vector<std::string> members, std::string album)
    : Members(std::move(members)), Album(std::move(album)) {}

std::string TAlbumLoad::Progress() const {
    // Entry 0 is the album itself, so a list of four entries after two takes reads 2/3.
    return GetInterfaceText(itext::ReadingPhotos) + " " + std::to_string(Taken()) + "/" +
           std::to_string(Members.empty() ? 0 : Members.size() - 1);
}

std::string TAlbumLoad::Summary(std::size_t cells) const {
    return std::to_string(cells) + " " + GetInterfaceText(itext::PhotosInAlbum) + " " + Album;
}
