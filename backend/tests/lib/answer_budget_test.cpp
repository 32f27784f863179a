/*
 * Tests the byte budget shared by answers read at the same time, and the body buffer that draws on
 * it. A Share takes part of an AnswerBudget and gives it back when it is released, moved out or
 * destroyed. An AnswerBody takes bytes through its share: all at once for a declared length, or
 * piece by piece otherwise. It is refused once either the budget or its own limit would be passed.
 */
#include "answer_budget.hpp"

#include <gtest/gtest.h>

#include "answer_body.hpp"

namespace veyra {
namespace {

constexpr std::size_t MIB = 1024 * 1024;

TEST(AnswerBudget, SharesHoldWhatIsLeftAndGiveItBackWhenTheyGo) {
  AnswerBudget budget(10 * MIB);
  {
    AnswerBudget::Share first(budget);
    AnswerBudget::Share second(budget);
    EXPECT_TRUE(first.hold(6 * MIB));
    EXPECT_TRUE(first.hold(2 * MIB)) << "holding less is holding what it holds";
    EXPECT_EQ(first.held(), 6 * MIB);
    // With 6 of 10 MiB held by first, 5 MiB more would make 11, so it is refused and nothing is
    // held. The next request for 4 MiB fills the budget exactly.
    EXPECT_FALSE(second.hold(5 * MIB));
    EXPECT_EQ(second.held(), 0u);
    EXPECT_TRUE(second.hold(4 * MIB));
    EXPECT_EQ(budget.in_use(), 10 * MIB);
    EXPECT_EQ(second.refusal_text(),
              "the answers being read at the same time would hold more than 10 MiB; this answer was not read");

    AnswerBudget::Share moved = std::move(first);
    EXPECT_EQ(moved.held(), 6 * MIB);
    // The move carries the holding over, so in_use neither doubles nor drops.
    EXPECT_EQ(budget.in_use(), 10 * MIB);
    moved.release();
    // Releasing gives back the moved share's 6 MiB and leaves second's 4 MiB in use.
    EXPECT_EQ(budget.in_use(), 4 * MIB);
    EXPECT_TRUE(moved.hold(6 * MIB));
  }
  // Both shares are destroyed at the block's end, which returns every byte.
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(AnswerBody, HoldsItsBytesInTheShareAndIsRefusedWhenTheBudgetIsSpent) {
  AnswerBudget budget(8 * MIB);
  AnswerBudget::Share other(budget);
  ASSERT_TRUE(other.hold(5 * MIB));

  // A declared length the budget cannot hold is refused before any byte.
  AnswerBudget::Share declared_share(budget);
  AnswerBody declared(64 * MIB, &declared_share);
  // With 5 of 8 MiB taken by other, a declared 4 MiB cannot fit, so it is refused before any byte
  // is read.
  EXPECT_FALSE(declared.expect(4 * MIB));
  EXPECT_TRUE(declared.refused());
  EXPECT_EQ(declared.refusal_text(), declared_share.refusal_text());
  EXPECT_EQ(declared_share.held(), 0u);

  // An undeclared body grows its share as it comes, until the budget ends.
  AnswerBudget::Share growing_share(budget);
  AnswerBody growing(64 * MIB, &growing_share);
  EXPECT_TRUE(growing.expect(std::nullopt));
  const std::string piece(MIB, 'x');
  EXPECT_TRUE(growing.append(piece));
  EXPECT_TRUE(growing.append(piece));
  EXPECT_GE(growing_share.held(), 2 * MIB);
  EXPECT_TRUE(growing.append(piece));
  // 5 MiB held by other plus three 1 MiB pieces reach the 8 MiB total, so even one more byte is
  // refused.
  EXPECT_EQ(budget.in_use(), 8 * MIB);
  EXPECT_FALSE(growing.append("y"));
  EXPECT_TRUE(growing.refused());
  EXPECT_EQ(growing.take(), "") << "a refused body keeps nothing";

  // Without a share only the limit counts.
  AnswerBody unbudgeted(64 * MIB);
  // 32 MiB is below the body's own 64 MiB limit, and with no share nothing else is checked.
  EXPECT_TRUE(unbudgeted.expect(32 * MIB));
  EXPECT_EQ(unbudgeted.refusal_text(), "the answer is larger than 64 MiB and was not read");
}

}  // namespace
}  // namespace veyra
