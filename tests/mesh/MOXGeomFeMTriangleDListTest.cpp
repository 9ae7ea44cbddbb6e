/*
 * Checks the linking of doubly linked list cells, for triangle payloads and then for vertex
 * payloads. Each test builds a short chain from a single cell, inserts or unlinks around it, and
 * compares the payload order found by a walk that also verifies the back links. The tests delete
 * the cells themselves.
 */
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertexDList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Payloads read from `head` along the next links, checking each previous link on the way.
template <class Cell> std::vector<const void*> Walk(const Cell* head) {
    std::vector<const void*> payloads;
    // Starting from null requires `head` to be the true first cell; a cell from the middle of a
    // list fails the first check.
    const Cell* previous = nullptr;
    for (const Cell* cell = head; cell != nullptr; cell = cell->_Next) {
        EXPECT_EQ(cell->_Previous, previous);
        payloads.push_back(cell->_Payload);
        previous = cell;
    }
    return payloads;
}

MOXGeomFeMTriangle* Fake(int i) {
    // The addresses only serve as distinct values to compare, such as 0x1030 for 3, and must not
    // be dereferenced.
    return reinterpret_cast<MOXGeomFeMTriangle*>(0x1000 + 16 * i);
}

} // namespace

TEST(MOXGeomFeMTriangleDList, InsertAfterAndBeforeLinkBothNeighbours) {
    MOXGeomFeMTriangleDList* b = new MOXGeomFeMTriangleDList(Fake(1));
    EXPECT_EQ(b->_Previous, nullptr);
    EXPECT_EQ(b->_Next, nullptr);
    MOXGeomFeMTriangleDList* d = b->InsertAfter(Fake(3));
    MOXGeomFeMTriangleDList* c = b->InsertAfter(Fake(2)); // between b and d
    MOXGeomFeMTriangleDList* a = b->InsertBefore(Fake(0));
    MOXGeomFeMTriangleDList* ab = b->InsertBefore(Fake(4)); // between a and b
    EXPECT_EQ(Walk(a), (std::vector<const void*>{Fake(0), Fake(4), Fake(1), Fake(2), Fake(3)}));
    for (MOXGeomFeMTriangleDList* cell : {a, ab, b, c, d})
        delete cell;
}

TEST(MOXGeomFeMTriangleDList, UnlinkMakesNeighboursSkipTheCellAndKeepsItsOwnLinks) {
    MOXGeomFeMTriangleDList* a = new MOXGeomFeMTriangleDList(Fake(0));
    MOXGeomFeMTriangleDList* b = a->InsertAfter(Fake(1));
    MOXGeomFeMTriangleDList* c = b->InsertAfter(Fake(2));
    b->Unlink();
    EXPECT_EQ(b->_Previous, a);
    EXPECT_EQ(b->_Next, c);
    delete b;
    // The walk also proves that c now points back to a.
    EXPECT_EQ(Walk(a), (std::vector<const void*>{Fake(0), Fake(2)}));
    // Unlinking an end cell leaves the other end null-terminated.
    c->Unlink();
    delete c;
    EXPECT_EQ(a->_Next, nullptr);
    delete a;
}

TEST(MOXGeomFeMVertexDList, SharesTheCellMechanics) {
    MOXGeomFeMVertex* v = reinterpret_cast<MOXGeomFeMVertex*>(0x2000);
    MOXGeomFeMVertexDList* a = new MOXGeomFeMVertexDList(v);
    // A null payload is an ordinary value here: the walk ends on a null cell, not on a null
    // payload.
    MOXGeomFeMVertexDList* b = a->InsertAfter(nullptr);
    EXPECT_EQ(Walk(a), (std::vector<const void*>{v, nullptr}));
    b->Unlink();
    delete b;
    EXPECT_EQ(a->_Next, nullptr);
    delete a;
}
