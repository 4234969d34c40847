/*
 * Answers whether some recorded address range covers a given address, using a search tree whose
 * nodes are named by entry index. One call bulk-builds the tree from sorted entries, after which
 * single entries are inserted, given a new end or switched off. Each change recomputes the subtree
 * maxima from the changed node up to the root, and the query relies on those maxima to skip
 * subtrees. buildRanges has to run first, since it sets the root and the membership flags the
 * other calls read.
 */
#include "analysis/index/bl_range_index.h"

#include <cstdint>
#include <cstring>

namespace {

// Fixed priority of an entry in the treap, a mix of its index: the same tree for the same
// insertions on every run.
uint32_t priorityOf(int entry) {
    uint32_t x = static_cast<uint32_t>(entry) * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x;
}

// Lies below every 32-bit address, so a subtree without active entries fails the maxEnd test even
// for the lowest address.
constexpr int64_t NO_END = INT64_MIN;

// The index breaks ties between equal starts, which makes keys distinct and gives each entry
// exactly one search path.
bool keyLess(const BlRangeIndex &index, int a, int b) {
    const int32_t startA = index.node[a].start;
    const int32_t startB = index.node[b].start;
    return startA < startB || (startA == startB && a < b);
}

// Reads the children's stored maxima, so both children must be up to date first; callers therefore
// work from the bottom up.
void refresh(BlRangeIndex &index, int node) {
    BlRangeNode &n = index.node[node];
    int64_t best = n.active ? n.end : NO_END;
    if (n.left >= 0 && index.node[n.left].maxEnd > best) {
        best = index.node[n.left].maxEnd;
    }
    if (n.right >= 0 && index.node[n.right].maxEnd > best) {
        best = index.node[n.right].maxEnd;
    }
    n.maxEnd = best;
}

// Needs a left child. The old root is refreshed before the new one because it has become its
// child.
int16_t rotateRight(BlRangeIndex &index, int16_t node) {
    const int16_t l = index.node[node].left;
    index.node[node].left = index.node[l].right;
    index.node[l].right = node;
    refresh(index, node);
    refresh(index, l);
    return l;
}

int16_t rotateLeft(BlRangeIndex &index, int16_t node) {
    const int16_t r = index.node[node].right;
    index.node[node].right = index.node[r].left;
    index.node[r].left = node;
    refresh(index, node);
    refresh(index, r);
    return r;
}

// Returns the subtree's new root, which the caller must store. A rotation already refreshes both
// nodes it moves, so the refresh at the end serves only the path without one.
int16_t insertAt(BlRangeIndex &index, int16_t node, int16_t entry) {
    if (node < 0) {
        return entry;
    }
    BlRangeNode &n = index.node[node];
    if (keyLess(index, entry, node)) {
        n.left = insertAt(index, n.left, entry);
        if (index.node[n.left].priority > n.priority) {
            return rotateRight(index, node);
        }
    } else {
        n.right = insertAt(index, n.right, entry);
        if (index.node[n.right].priority > n.priority) {
            return rotateLeft(index, node);
        }
    }
    refresh(index, node);
    return node;
}

// The balanced subtree of sorted[from, to), its root returned.
int16_t buildBalanced(BlRangeIndex &index, const int16_t *sorted, int from, int to) {
    if (from >= to) {
        return -1;
    }
    const int mid = from + (to - from) / 2;
    // The middle entry becomes the root: with five entries, position 2 is the root, and positions
    // 1 and 4 head its two sides.
    const int16_t node = sorted[mid];
    index.node[node].left = buildBalanced(index, sorted, from, mid);
    index.node[node].right = buildBalanced(index, sorted, mid + 1, to);
    refresh(index, node);
    return node;
}

// Recomputes the highest ends on the path from node down to entry, after entry changed.
void refreshPath(BlRangeIndex &index, int node, int entry) {
    // The entry must be in the tree, or the descent would run past a leaf to index -1; callers
    // check inTree first.
    if (node != entry) {
        const BlRangeNode &n = index.node[node];
        refreshPath(index, keyLess(index, entry, node) ? n.left : n.right, entry);
    }
    refresh(index, node);
}

// Example: entry 5 (120 to 130) is the root and entry 3 (100 to 200) its left child, so the root's
// maxEnd is 200. Address 150 with skip 5 goes left and finds entry 3; with skip 3 both branches
// run out and the result is false.
bool holdsBelow(const BlRangeIndex &index, int node, int32_t address, int skip) {
    while (node >= 0 && index.node[node].maxEnd >= address) {
        const BlRangeNode &n = index.node[node];
        if (n.start > address) {
            // Every start of the right subtree is above the address as well.
            node = n.left;
            continue;
        }
        if (node != skip && n.active && n.end >= address) {
            return true;
        }
        // The whole left subtree starts at or below the address.
        if (holdsBelow(index, n.left, address, skip)) {
            return true;
        }
        node = n.right;
    }
    return false;
}

}  // namespace
void buildRanges(BlRangeIndex &index, const AnalysisTables &tables, const int16_t *sorted,
                 int count) {
    index.root = -1;
    std::memset(index.inTree, 0, sizeof index.inTree);
    for (int n = 0; n < count; ++n) {
        BlRangeNode &node = index.node[sorted[n]];
        node.start = tables.blTable[sorted[n]].start;
        node.end = tables.blTable[sorted[n]].end;
        // insertAt rotates only on a strictly higher priority, so no later entry can rise above a
        // node built here.
        node.priority = UINT32_MAX;
        node.active = 1;
        index.inTree[sorted[n]] = 1;
    }
    index.root = buildBalanced(index, sorted, 0, count);
}

void insertRange(BlRangeIndex &index, int entry, int32_t start, int32_t end) {
    BlRangeNode &node = index.node[entry];
    node.left = -1;
    node.right = -1;
    node.start = start;
    node.end = end;
    node.priority = priorityOf(entry);
    node.active = 1;
    index.inTree[entry] = 1;
    // insertAt hands back a new leaf without refreshing it, so its maximum must be right
    // beforehand.
    node.maxEnd = end;
    index.root = insertAt(index, index.root, static_cast<int16_t>(entry));
}

void setRangeEnd(BlRangeIndex &index, int entry, int32_t end) {
    if (!inRangeIndex(index, entry)) {
        return;
    }
    index.node[entry].end = end;
    refreshPath(index, index.root, entry);
}

void removeRange(BlRangeIndex &index, int entry) {
    if (!inRangeIndex(index, entry)) {
        return;
    }
    // The node stays as a signpost: its start still directs searches to the entries below it.
    index.node[entry].active = 0;
    refreshPath(index, index.root, entry);
}

bool rangeHolds(const BlRangeIndex &index, int32_t address, int skip) {
    return holdsBelow(index, index.root, address, skip);
}
