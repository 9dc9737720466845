// Structural invariants of a jitter buffer's list, checked after every step by the tests and the
// fuzz target: the list links agree both ways, every node in it is in use, the numbers run
// consecutively from head to tail (an inserted node repeats the number before it), the depth is
// the list's length, and the nodes in the list plus the free ones are all the nodes built.
#pragma once

#include <string>

#include "media/dynamicjitterbuffer.h"

inline std::string JitterListError(const DynamicJitterBuffer& jb) {
    const DynamicJitterPacket* head = jb.GetHead();
    const DynamicJitterPacket* tail = jb.GetTail();
    if ((head == nullptr) != (tail == nullptr)) return "head and tail disagree";
    if (head && head->GetPrev()) return "head has a predecessor";
    if (tail && tail->GetNext()) return "tail has a successor";
    DWORD length = 0;
    const DynamicJitterPacket* last = nullptr;
    for (const DynamicJitterPacket* p = head; p; p = p->GetNext()) {
        if (++length > jb.GetNodeCount()) return "list longer than the pool (cycle?)";
        if (p->GetPrev() != last) return "broken back link";
        if (p->GetState() == DynamicJitterPacket::Free) return "free node in the list";
        if (p->GetLength() > p->GetCapacity()) return "length beyond capacity";
        if (last) {
            const DWORD step = p->GetSequence() - last->GetSequence();
            const bool repeat = step == 0 && p->GetState() == DynamicJitterPacket::Inserted;
            if (step != 1 && !repeat)
                return "numbers not consecutive: " + std::to_string(last->GetSequence()) + " then " +
                       std::to_string(p->GetSequence());
        }
        last = p;
    }
    if (last != tail) return "tail is not the last node";
    if (length != jb.GetDepth())
        return "depth " + std::to_string(jb.GetDepth()) + " but list of " + std::to_string(length);
    if (length + jb.GetFreeCount() != jb.GetNodeCount()) return "nodes lost or duplicated";
    return {};
}
