#pragma once
// CGenericList: a first-in first-out list of pointers, as the DirectShow base
// classes provide it. It holds the pointers only: removing an entry never
// deletes the object it points to.
#include <new>
#include "platform/com_base.h"

// An opaque iteration cursor; null when there is nothing more.
struct CPositionTag;
typedef CPositionTag *POSITION;

// Not thread-safe: callers hold their own lock around every call. Adding and
// removing at either end is O(1); adding takes a node from a small cache of freed
// nodes, or allocates one without throwing, so a list that stays short allocates
// nothing in its steady state.
template <class T>
class CGenericList : public CBaseObject {
public:
    explicit CGenericList(LPCWSTR pName) : CBaseObject(pName), m_pHead(nullptr), m_pTail(nullptr), m_nCount(0) {}
    ~CGenericList() override
    {
        RemoveAll();
        while (Node *node = m_pCache) {
            m_pCache = node->pNext;
            delete node;
        }
    }

    // The new entry's position, or null (list unchanged) when out of memory.
    POSITION AddTail(T *pObject)
    {
        Node *node = m_pCache;
        if (node) {
            m_pCache = node->pNext;
            --m_nCached;
        } else {
            node = new (std::nothrow) Node;
            if (!node)
                return nullptr;
        }
        node->pObject = pObject;
        node->pNext = nullptr;
        if (m_pTail)
            m_pTail->pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        ++m_nCount;
        return ToPosition(node);
    }

    // The oldest entry, taken off the list; null when the list is empty.
    T *RemoveHead()
    {
        Node *node = m_pHead;
        if (!node)
            return nullptr;
        m_pHead = node->pNext;
        if (!m_pHead)
            m_pTail = nullptr;
        --m_nCount;
        T *object = node->pObject;
        FreeNode(node);
        return object;
    }

    T *GetHead() const { return m_pHead ? m_pHead->pObject : nullptr; }
    T *GetTail() const { return m_pTail ? m_pTail->pObject : nullptr; }
    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // Walking from head to tail: GetNext gives the entry at pos and moves pos on,
    // to null after the tail. pos must come from this list and still be in it.
    POSITION GetHeadPosition() const { return ToPosition(m_pHead); }
    POSITION GetTailPosition() const { return ToPosition(m_pTail); }
    T *GetNext(POSITION &pos) const
    {
        Node *node = FromPosition(pos);
        if (!node)
            return nullptr;
        pos = ToPosition(node->pNext);
        return node->pObject;
    }
    T *Get(POSITION pos) const
    {
        Node *node = FromPosition(pos);
        return node ? node->pObject : nullptr;
    }

    // Takes every entry for which drop(entry) answers true off the list, in order,
    // keeping the others' order; drop may release the object it is given. Returns
    // how many were taken off.
    template <class Drop>
    int RemoveIf(Drop drop)
    {
        int removed = 0;
        Node *previous = nullptr;
        for (Node *node = m_pHead; node;) {
            Node *next = node->pNext;
            if (drop(node->pObject)) {
                (previous ? previous->pNext : m_pHead) = next;
                if (m_pTail == node)
                    m_pTail = previous;
                --m_nCount;
                ++removed;
                FreeNode(node);
            } else {
                previous = node;
            }
            node = next;
        }
        return removed;
    }

    void RemoveAll()
    {
        while (m_pHead) {
            Node *next = m_pHead->pNext;
            FreeNode(m_pHead);
            m_pHead = next;
        }
        m_pTail = nullptr;
        m_nCount = 0;
    }

private:
    struct Node {
        T *pObject;
        Node *pNext;
    };

    static const int kMaxCachedNodes = 16;

    void FreeNode(Node *node)
    {
        if (m_nCached < kMaxCachedNodes) {
            node->pNext = m_pCache;
            m_pCache = node;
            ++m_nCached;
        } else {
            delete node;
        }
    }

    static POSITION ToPosition(Node *node) { return reinterpret_cast<POSITION>(node); }
    static Node *FromPosition(POSITION pos) { return reinterpret_cast<Node *>(pos); }

    Node *m_pHead;
    Node *m_pTail;
    int m_nCount;
    Node *m_pCache = nullptr;  // freed nodes kept for reuse
    int m_nCached = 0;
};
