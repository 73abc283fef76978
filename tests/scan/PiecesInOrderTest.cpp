#include "scan/PiecesInOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// Threads that end pieces in any order hand every piece on once, in order.
TEST(PiecesInOrder, HandOnKeepsTheOrderAcrossThreads)
{
    constexpr int32_t kPieces = 4000;
    constexpr int kThreads = 8;
    TPiecesInOrder<int32_t> order;
    order.Reset({kPieces / 2, 0, kPieces / 2});
    std::vector<int32_t> handed;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread ends its share backwards, so pieces mostly wait for another thread's.
            for (int32_t piece = kPieces - 1 - t; piece >= 0; piece -= kThreads) {
                const size_t list = piece < kPieces / 2 ? 0 : 2;
                const int32_t at = piece % (kPieces / 2);
                order.HandOn(list, at, at, piece, [&](int32_t due) { handed.push_back(due); });
            }
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(handed.size(), size_t(kPieces));
    for (int32_t i = 0; i < kPieces; ++i) ASSERT_EQ(handed[size_t(i)], i);
    EXPECT_FALSE(order.Waiting());
}
