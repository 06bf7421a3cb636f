// CGenericList: FIFO order, counts and ends, walking by position, that it never
// deletes what it holds, and that it counts as a live object of the module.
#include "platform/generic_list.h"

#include <gtest/gtest.h>

namespace {

struct Tracked {
    explicit Tracked(int v) : value(v) {}
    ~Tracked() { ++destroyed; }
    int value;
    static int destroyed;
};
int Tracked::destroyed = 0;

}  // namespace

TEST(CGenericList, IsFirstInFirstOut)
{
    CGenericList<int> list(L"fifo");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);

    int items[5] = {10, 11, 12, 13, 14};
    for (int &item : items)
        ASSERT_NE(list.AddTail(&item), nullptr);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list.GetHead(), &items[0]);
    EXPECT_EQ(list.GetTail(), &items[4]);
    EXPECT_EQ(list.GetCount(), 5);  // looking does not remove

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.RemoveHead(), &items[i]);
    ASSERT_NE(list.AddTail(&items[0]), nullptr);  // refilled after partial drain
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.RemoveHead(), &items[3]);
    EXPECT_EQ(list.RemoveHead(), &items[4]);
    EXPECT_EQ(list.GetHead(), &items[0]);
    EXPECT_EQ(list.GetTail(), &items[0]);
    EXPECT_EQ(list.RemoveHead(), &items[0]);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);

    // A long run through an emptied list keeps both ends consistent.
    for (int round = 0; round < 1000; ++round) {
        ASSERT_NE(list.AddTail(&items[round % 5]), nullptr);
        ASSERT_NE(list.AddTail(&items[(round + 1) % 5]), nullptr);
        ASSERT_EQ(list.RemoveHead(), &items[round % 5]);
        ASSERT_EQ(list.RemoveHead(), &items[(round + 1) % 5]);
        ASSERT_TRUE(list.IsEmpty());
    }
}

TEST(CGenericList, WalksByPosition)
{
    CGenericList<int> list(L"walk");
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    int items[3] = {1, 2, 3};
    POSITION second = nullptr;
    for (int &item : items) {
        POSITION pos = list.AddTail(&item);
        if (&item == &items[1])
            second = pos;
    }
    EXPECT_EQ(list.Get(second), &items[1]);
    EXPECT_EQ(list.Get(list.GetTailPosition()), &items[2]);

    POSITION pos = list.GetHeadPosition();
    for (int &item : items) {
        ASSERT_NE(pos, nullptr);
        EXPECT_EQ(list.GetNext(pos), &item);
    }
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(list.GetNext(pos), nullptr);
    EXPECT_EQ(list.Get(nullptr), nullptr);
}

TEST(CGenericList, HoldsPointersWithoutOwningThem)
{
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    Tracked a(1), b(2), c(3);
    Tracked::destroyed = 0;
    {
        CGenericList<Tracked> list(L"owned elsewhere");
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
        list.AddTail(&a);
        list.AddTail(&b);
        list.RemoveAll();
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.GetHead(), nullptr);
        list.AddTail(&c);
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetHead()->value, 3);
    }  // destroyed with an entry still in it
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

// Taking entries from the middle of a singly linked list: the ends must stay right
// for the next append and the next take.
TEST(CGenericList, RemoveIfKeepsTheOthersInOrderAndBothEndsRight)
{
    struct Case {
        const char *name;
        unsigned dropMask;  // bit i: entry i of five is dropped
    } cases[] = {
        {"none", 0x00}, {"head", 0x01}, {"tail", 0x10}, {"middle", 0x0A}, {"head and tail", 0x11}, {"all", 0x1F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CGenericList<int> list(L"remove if");
        int items[6] = {0, 1, 2, 3, 4, 5};
        for (int i = 0; i < 5; ++i)
            ASSERT_NE(list.AddTail(&items[i]), nullptr);
        const int removed = list.RemoveIf([&](int *item) { return ((c.dropMask >> *item) & 1) != 0; });
        int expectedRemoved = 0;
        for (int i = 0; i < 5; ++i)
            expectedRemoved += (c.dropMask >> i) & 1;
        EXPECT_EQ(removed, expectedRemoved);
        EXPECT_EQ(list.GetCount(), 5 - expectedRemoved);
        ASSERT_NE(list.AddTail(&items[5]), nullptr);  // the tail must be the last kept node
        EXPECT_EQ(list.GetTail(), &items[5]);
        for (int i = 0; i < 5; ++i) {
            if (!((c.dropMask >> i) & 1)) {
                EXPECT_EQ(list.RemoveHead(), &items[i]);
            }
        }
        EXPECT_EQ(list.RemoveHead(), &items[5]);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.GetTail(), nullptr);
    }
}
