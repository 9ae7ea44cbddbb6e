/*
 * Keeps the per-thread switch that makes SetStatus leave node statuses unchanged.
 */
#include "MOXGeomFeNode.h"

namespace {

thread_local bool tStatusWritesHeld = false;

} // namespace

void MOXGeomFeNode::HoldStatusWrites(bool hold) {
    tStatusWritesHeld = hold;
}

bool MOXGeomFeNode::StatusWritesHeld() {
    return tStatusWritesHeld;
}
