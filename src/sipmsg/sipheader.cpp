/*
 * Counts, for each thread, pieces dropped while handling headers; a thread reads only its own
 * count.
 */
#include "sipmsg/sipheader.h"

#include <cstring>

namespace {
thread_local unsigned t_droppedPieces = 0;
}  // namespace

unsigned GetDroppedPieceCount() { return t_droppedPieces; }

void NoteDroppedPiece() { ++t_droppedPieces; }
