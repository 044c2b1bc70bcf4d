/*
 * Lays out cells row by row in a box of fixed width and keeps their selection flags in step with
 * an outside list of keys, held by reference. Every flag change goes through SetSelected, which
 * reports it to OnSelectedChanged, and the key is added to or removed from the list with ASCII
 * case ignored. Hit tests and drag selection rely on the row order that AddCell builds.
 */
#include "ThumbGrid.h"

#include <algorithm>

#include "Utf8.h"

namespace {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strictly inside on one axis, or spanning the cell.
bool Overlaps(int lo, int hi, int a1, int a2) { return (lo < a1 && a1 < hi) || (lo < a2 && a2 < hi) || (a1 < lo && hi < a2); }

}  // namespace

TThumbGrid::TThumbGrid(std::vector<std::string>& selected, int boxWidth) : Selected_(selected), BoxWidth_(boxWidth) {}

bool TThumbGrid::AddCell(const std::string& key) {
    // A key already present in another case is refused; for example, IMG_1 is refused after img_1.
    if (!Keys_.insert(LowerAscii(key)).second) return false;
    Cells_.push_back({key, NextLeft_, NextTop_, CellWidth, CellHeight, false});
    NextLeft_ += CellWidth + Margin;
    // Wraps when the next cell would end past six pixels short of the box edge. In a box 500 wide,
    // a cell reaching beyond 494 starts a new row at Margin.
    if (NextLeft_ + CellWidth > BoxWidth_ - 6) {
        NextLeft_ = Margin;
        NextTop_ += CellHeight + Margin;
    }
    return true;
}

// The outside selection list is left as it stands.
void TThumbGrid::Clear() {
    Cells_.clear();
    Keys_.clear();
    NextLeft_ = NextTop_ = Margin;
}

int TThumbGrid::ContentHeight() const {
    if (Cells_.empty()) return 0;
    return Cells_.back().Top + CellHeight + Margin;
}

std::pair<std::size_t, std::size_t> TThumbGrid::CellsBetween(int top, int bottom) const {
    // Cells lie in row order, so both ends are found by halving.
    const auto first = std::partition_point(Cells_.begin(), Cells_.end(),
                                            [&](const TGridCell& c) { return c.Top + c.Height <= top; });
    // end is the first cell that starts below bottom, so only the cells in [first, end) can touch
    // the band.
    const auto end = std::partition_point(first, Cells_.end(), [&](const TGridCell& c) { return c.Top <= bottom; });
    return {static_cast<std::size_t>(first - Cells_.begin()), static_cast<std::size_t>(end - Cells_.begin())};
}

int TThumbGrid::CellAt(int x, int y) const {
    // Edges are exclusive, so a point on a cell's border or in a margin gives -1.
    const auto [first, end] = CellsBetween(y, y);
    for (std::size_t i = first; i < end; ++i) {
        const TGridCell& c = Cells_[i];
        if (c.Left < x && x < c.Left + c.Width && c.Top < y && y < c.Top + c.Height) return static_cast<int>(i);
    }
    return -1;
}

void TThumbGrid::SetSelected(std::size_t i, bool selected) {
    Cells_[i].Selected = selected;
    if (OnSelectedChanged) OnSelectedChanged(i);
}

void TThumbGrid::SelectCell(std::size_t i) {
    // A cell's key is unique in the grid, so its flag tells whether the key is listed.
    if (Cells_[i].Selected) return;
    SetSelected(i, true);
    // The key is appended as the cell holds it, so the list keeps the order of selection.
    Selected_.push_back(Cells_[i].Key);
}

void TThumbGrid::UnselectCell(std::size_t i) {
    if (!Cells_[i].Selected) return;
    SetSelected(i, false);
    const std::string& key = Cells_[i].Key;
    // Removes only the first entry that matches with ASCII case ignored.
    auto it = std::find_if(Selected_.begin(), Selected_.end(), [&](const std::string& s) { return px::AsciiCaseEqual(s, key); });
    if (it != Selected_.end()) Selected_.erase(it);
}

bool TThumbGrid::ToggleAtPoint(int x, int y) {
    const int i = CellAt(x, y);
    if (i < 0) return false;
    if (Cells_[i].Selected)
        UnselectCell(i);
    else
        SelectCell(i);
    return true;
}

void TThumbGrid::SelectByRectangle(int anchorX, int anchorY, int endX, int endY) {
    const int x1 = std::min(anchorX, endX), x2 = std::max(anchorX, endX);
    const int y1 = std::min(anchorY, endY), y2 = std::max(anchorY, endY);
    const auto [first, end] = CellsBetween(y1, y2);
    for (std::size_t i = first; i < end; ++i) {
        const TGridCell& c = Cells_[i];
        if (Overlaps(c.Left, c.Left + c.Width, x1, x2) && Overlaps(c.Top, c.Top + c.Height, y1, y2)) SelectCell(i);
    }
}

void TThumbGrid::SelectAll() {
    for (std::size_t i = 0; i < Cells_.size(); ++i) SelectCell(i);
}

void TThumbGrid::InvertSelect() {
    std::vector<std::size_t> leaving, joining;
    for (std::size_t i = 0; i < Cells_.size(); ++i) (Cells_[i].Selected ? leaving : joining).push_back(i);
    // The leaving cells go first in one batch; the rest then join at the end of the list in index
    // order.
    UnselectCells(leaving);
    for (std::size_t i : joining) SelectCell(i);
}

void TThumbGrid::ClearSelect() {
    std::vector<std::size_t> leaving;
    for (std::size_t i = 0; i < Cells_.size(); ++i)
        if (Cells_[i].Selected) leaving.push_back(i);
    UnselectCells(leaving);
}

void TThumbGrid::SelectNew() {
    std::vector<std::size_t> leaving;
    for (std::size_t i = 0; i < Cells_.size(); ++i)
        if (Cells_[i].Selected && Cells_[i].Marked) leaving.push_back(i);
    UnselectCells(leaving);
    // Selects every unmarked cell; SelectCell skips the ones already selected.
    for (std::size_t i = 0; i < Cells_.size(); ++i)
        if (!Cells_[i].Marked) SelectCell(i);
}

void TThumbGrid::UnselectCells(const std::vector<std::size_t>& cells) {
    // The keys leave the list in one pass that keeps the others' order: one
    // at a time, each would shift the rest of a list of tens of thousands.
    std::unordered_set<std::string> leaving;  // lower-case
    // Every flag is cleared and its callback fired before the list itself changes.
    for (std::size_t i : cells) {
        SetSelected(i, false);
        leaving.insert(LowerAscii(Cells_[i].Key));
    }
    if (leaving.empty()) return;
    // Each key goes once, its first entry, as UnselectCell takes it.
    std::erase_if(Selected_, [&](const std::string& s) { return leaving.erase(LowerAscii(s)) > 0; });
}
