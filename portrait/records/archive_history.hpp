#pragma once

// The history beside an archive: NAME.history, append-only, one fixed-size
// entry for every record written (docs/HISTORY.md describes the bytes). Every
// write of records goes through writeChangeSet: one command's records are one
// change set, whose entries are appended and flushed once before any of its
// records is written, under an exclusive lock on the archive. The history is
// read as a stream of slots, so memory does not grow with its length.
//
// Its parts, each a header and a source of this folder:
//   history_format     the bytes of a slot, an entry and the header;
//   history_reader     refusing what cannot be a history, reading its slots;
//   history_index      one pass judging each entry against the archive;
//   history_replay     what the undos and redos took back, what the next one
//                      takes, and finishing one cut short;
//   history_migration  format 1 to format 2 (the writer's own);
//   history_writer     the one write-back of a change set.

#include "portrait/records/history_format.hpp"
#include "portrait/records/history_index.hpp"
#include "portrait/records/history_reader.hpp"
#include "portrait/records/history_replay.hpp"
#include "portrait/records/history_writer.hpp"
