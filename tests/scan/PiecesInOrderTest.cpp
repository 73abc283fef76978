#include "scan/PiecesInOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TEnd {
    size_t List;
    int32_t First;
    int32_t Last;
    char Id;
};

} // namespace

// Each piece ended, then every piece due taken: what each end let through, by the pieces' ids.
TEST(PiecesInOrder, APieceWaitsForThoseBeforeIt)
{
    struct TCase {
        const char* Name;
        std::vector<int32_t> Counts;
        std::vector<TEnd> Ends;
        std::vector<std::string> Through;
    };
    const TCase cases[] = {
        {"in order", {10}, {{0, 0, 4, 'a'}, {0, 5, 9, 'b'}}, {"a", "b"}},
        {"the first last", {10}, {{0, 5, 9, 'b'}, {0, 0, 4, 'a'}}, {"", "ab"}},
        {"a gap filled", {12}, {{0, 8, 11, 'c'}, {0, 0, 3, 'a'}, {0, 4, 7, 'b'}}, {"", "a", "bc"}},
        {"the next list after the first", {2, 2}, {{1, 0, 1, 'b'}, {0, 0, 1, 'a'}}, {"", "ab"}},
        {"an empty list passed over", {2, 0, 2}, {{2, 0, 1, 'b'}, {0, 0, 1, 'a'}}, {"", "ab"}},
        {"told twice, taken once", {4}, {{0, 2, 3, 'b'}, {0, 2, 3, 'x'}, {0, 0, 1, 'a'}, {0, 0, 1, 'y'}},
         {"", "", "ab", ""}},
        {"outside the lists, or of no items", {4}, {{1, 0, 3, 'x'}, {0, 1, 0, 'y'}, {0, 0, 3, 'a'}}, {"", "", "a"}},
    };
    for (const TCase& c : cases) {
        TPiecesInOrder<char> order;
        order.Reset(c.Counts);
        std::vector<std::string> through;
        for (const TEnd& end : c.Ends) {
            order.End(end.List, end.First, end.Last, end.Id);
            std::string taken;
            while (const std::optional<char> due = order.TakeDue()) taken += *due;
            through.push_back(taken);
        }
        EXPECT_EQ(through, c.Through) << c.Name;
        EXPECT_FALSE(order.Waiting()) << c.Name;
    }
}

// What waits, and for what: the first item not through and the last piece ended; and whether
// the worker of a batch should hand on what it has ended for the pieces others ended beyond it.
TEST(PiecesInOrder, TellsWhatWaitsAndForWhat)
{
    struct TCase {
        const char* Name;
        std::vector<TEnd> Ends;
        bool Held;
        std::pair<size_t, int32_t> From, To;
        bool DueBeyondFirstBatch; // of a batch of items 0 to 4 of list 0
    };
    const TCase cases[] = {
        {"nothing ended", {}, false, {}, {}, false},
        {"a piece beyond waits for the first", {{0, 5, 9, 'b'}}, true, {0, 0}, {0, 5}, false},
        {"the first item ended too", {{0, 5, 9, 'b'}, {0, 0, 0, 'a'}}, true, {0, 0}, {0, 5}, true},
        {"only the batch's own items ended", {{0, 0, 0, 'a'}, {0, 1, 1, 'c'}}, true, {0, 0}, {0, 1}, false},
        {"the next list", {{1, 0, 1, 'c'}, {0, 0, 0, 'a'}}, true, {0, 0}, {1, 0}, true},
    };
    for (const TCase& c : cases) {
        TPiecesInOrder<char> order;
        order.Reset({10, 2});
        for (const TEnd& end : c.Ends) order.End(end.List, end.First, end.Last, end.Id);
        const auto held = order.Held();
        ASSERT_EQ(held.has_value(), c.Held) << c.Name;
        if (held) {
            EXPECT_EQ(held->From, c.From) << c.Name;
            EXPECT_EQ(held->To, c.To) << c.Name;
        }
        EXPECT_EQ(order.DueWithOthersBeyond(0, 4), c.DueBeyondFirstBatch) << c.Name;
    }
}
