#pragma once

// Undo, redo and their cut-short ones (docs/HISTORY.md, "Undo, redo and
// restore"): which change sets each undo took back and each redo gave back,
// which set the next undo or redo takes back (HistoryIndex::toUndo(),
// toRedo(), toFinish()), the change set that takes them back, and the
// finishing of a cut-short undo or redo.
//
// Promises: the history never calls a set undone while the archive holds it;
// a set of any size is taken back holding 8 bytes an entry. Relies on: the
// index for what each set is and holds, the reader for its entries, and
// RecordStretch for the records a finish writes.

#include <span>

#include "portrait/records/history_index.hpp"
#include "portrait/records/history_writer.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// The change set an undo writes for `sets` (newest first): the "before" of
// each of their written entries, newest first, each naming the entry it takes
// back (ChangeSet::takenBack). A redo of an undo set is the same with kind redo.
ChangeSet takeBack(const HistoryView& history, std::span<const ChangeSetInfo* const> sets, HistorySource kind);

// The newest change set, when it is an undo or redo cut short after part of
// it reached the archive (toFinish): the records it left unwritten get its
// newest entry's "after" of each, and the archive is flushed. Read from the
// end of the history only; a set that is not whole, or one whose records are
// neither where it started nor where it ends (another program wrote them),
// is left as it is (`first` 0).
FinishedSet finishCutShort(FileServices& files, PortraitArchive& archive, const HistoryFile& file);

}  // namespace vexo
