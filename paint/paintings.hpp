#pragma once

#include <map>
#include <string>
#include <string_view>

#include "paint/painting.hpp"

namespace vexo {

// The paint panel's paintings, one a record, with the clipboard they share:
// a block copied in one record pastes into any other, at the place it was
// copied from. A painting lives until it is written (or begun again); the
// draft keeps the unfinished ones over a reload.
class Paintings {
public:
    // The painting of `record`, made current: begun from `inArchive`, the
    // record as the archive holds it, when there is none, and begun again from
    // it when the one there holds no step (nothing to lose).
    Painting& open(int record, const PortraitRecord& inArchive);
    // The current painting and its record; nullptr and 0 before the first open.
    Painting* current();
    int currentRecord() const { return current_; }
    // The archive's record differs from the one the current painting began with.
    bool archiveDiffers() const;

    // The current selection to the clipboard.
    bool copy();
    bool hasClipboard() const { return !clipboard_.empty(); }
    // The clipboard into the current painting, floating where it was copied from.
    bool paste();

    // The name of a write of the current painting in the history:
    // "record N, K strokes".
    std::string changeName() const;
    // The current painting was written: it begins again from what it wrote.
    void written();
    // Every painting that holds a change or a step, as text (a format of
    // its own, "vexo-paint 1"), and back: resume adds the paintings of a
    // draft (a malformed line is left out).
    std::string draft() const;
    void resume(std::string_view draft);

private:
    struct Kept {
        Painting painting;
        bool archiveDiffers = false;
    };
    std::map<int, Kept> paintings_;
    int current_ = 0;
    PaintBlock clipboard_;
    PaintPoint clipboardPlace_;
};

}  // namespace vexo
