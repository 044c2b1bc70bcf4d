// An album's grid built a cell at a time: the window takes cells in short
// slices from its event loop, so replies and painting go on meanwhile, and a
// new build or the device's loss simply drops the load. Pictures are not read
// here: the grid decodes those it shows when it paints them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TAlbumLoad {
public:
    // `members` is the album's member list: entry 0 is the album's own index.
    TAlbumLoad(std::vector<std::string> members, std::string album);

    bool Done() const { return Next >= Members.size(); }

    // The next member's key. Only while not Done().
    const std::string& Take() { return Members[Next++]; }
    // Members taken so far (the k of "k/n").
    std::size_t Taken() const { return Next - 1; }

    // "Reading iPad photos k/n" after the last Take.
    std::string Progress() const;
    // "n photos in album Name", n being the cells the grid holds.
    std::string Summary(std::size_t cells) const;

private:
    std::vector<std::string> Members;
    std::string Album;
    std::size_t Next = 1;
};
