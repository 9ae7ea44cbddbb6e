#ifndef MOXGeomFeDListCell_H
#define MOXGeomFeDListCell_H

#include <new>

// Shared mechanics of the mesh's doubly linked list cells. A cell designates one payload (not
// owned) and is linked to its previous and next cells; lists are null-terminated at both ends.
// `Cell` is the concrete cell class deriving from this one.
template <class Payload, class Cell> class MOXGeomFeDListCell {
public:
    Payload* _Payload;
    Cell* _Previous = nullptr;
    Cell* _Next = nullptr;

    explicit MOXGeomFeDListCell(Payload* payload) : _Payload(payload) {}
    MOXGeomFeDListCell(const MOXGeomFeDListCell&) = delete;
    MOXGeomFeDListCell& operator=(const MOXGeomFeDListCell&) = delete;

    // New cell between this one and its next; null when memory is lacking (nothing changes).
    Cell* InsertAfter(Payload* payload) {
        Cell* cell = new (std::nothrow) Cell(payload);
        if (cell == nullptr)
            return nullptr;
        cell->_Previous = Self();
        cell->_Next = _Next;
        if (_Next != nullptr)
            _Next->_Previous = cell;
        _Next = cell;
        return cell;
    }

    // New cell between this one's previous and this one; null when memory is lacking.
    Cell* InsertBefore(Payload* payload) {
        Cell* cell = new (std::nothrow) Cell(payload);
        if (cell == nullptr)
            return nullptr;
        cell->_Next = Self();
        cell->_Previous = _Previous;
        if (_Previous != nullptr)
            _Previous->_Next = cell;
        _Previous = cell;
        return cell;
    }

    // Makes both neighbours skip this cell; this cell's own links stay as they are and the
    // caller frees it.
    void Unlink() {
        if (_Next != nullptr)
            _Next->_Previous = _Previous;
        if (_Previous != nullptr)
            _Previous->_Next = _Next;
    }

protected:
    ~MOXGeomFeDListCell() = default;

private:
    Cell* Self() { return static_cast<Cell*>(this); }
};

// Frees `cell`, a list cell of `list`, after telling the list (so that it moves its head or tail
// off the cell) and unlinking it; clears `cell`. Does nothing when `cell` is null.
template <class List, class Cell>
void RemoveOwnCell(List* list, Cell*& cell, void (List::*notify)(Cell*)) {
    if (cell == nullptr)
        return;
    (list->*notify)(cell);
    cell->Unlink();
    delete cell;
    cell = nullptr;
}

// Appends `cell`, linked to no other cell, at the tail of the list (head, tail).
template <class Cell> void AppendExistingCell(Cell*& head, Cell*& tail, Cell* cell) {
    cell->_Previous = tail;
    cell->_Next = nullptr;
    if (tail != nullptr)
        tail->_Next = cell;
    else
        head = cell;
    tail = cell;
}

// Appends a cell for `payload` at the tail of the list (head, tail); null when memory is
// lacking.
template <class Cell, class Payload> Cell* AppendCell(Cell*& head, Cell*& tail, Payload* payload) {
    Cell* cell = new (std::nothrow) Cell(payload);
    if (cell != nullptr)
        AppendExistingCell(head, tail, cell);
    return cell;
}

template <class Cell> int CountCells(const Cell* head) {
    int count = 0;
    for (const Cell* cell = head; cell != nullptr; cell = cell->_Next)
        ++count;
    return count;
}

template <class Cell> void FreeCells(Cell*& head, Cell*& tail) {
    while (head != nullptr) {
        Cell* next = head->_Next;
        delete head;
        head = next;
    }
    tail = nullptr;
}

#endif
