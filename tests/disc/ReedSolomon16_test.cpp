/*
 * Tests the 16-bit Galois field arithmetic and the Reed-Solomon syndrome and error-finding
 * routines against a reference computed in the test. Syndrome evaluates a message at powers of 2
 * by Horner's rule. The tests compare it with TSyndromeAccumulator's results for each loop kind,
 * give FindErrors the syndromes of known error patterns, and check SyndromesFromParity against
 * syndromes stored in Base64 and read through the CtdbDisc helpers.
 */
#include "disc/ReedSolomon16.h"

#include "tests/support/CtdbDisc.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// S_i = M(2^i), row 0 the highest power, computed the long way.
uint16_t Syndrome(const std::vector<uint16_t>& Message, unsigned I) {
  uint16_t S = 0;
  for (const uint16_t Symbol : Message)
    S = disc::Gf16Mul(S, disc::Gf16Exp(I)) ^ Symbol;
  return S;
}

TEST(ReedSolomon16Test, TheFieldIsGeneratedBy2Over0x1100B) {
  // 2^16 reduced by the field polynomial x^16+x^12+x^3+x+1 leaves x^12+x^3+x+1, which is 0x100B.
  // 2^65535 is 1 because the nonzero elements form a group of order 65535, and a negative exponent
  // gives an inverse.
  EXPECT_EQ(disc::Gf16Exp(16), 0x100B);
  EXPECT_EQ(disc::Gf16Exp(65535), 1);
  EXPECT_EQ(disc::Gf16Exp(-1), disc::Gf16Div(1, 2));
  EXPECT_EQ(disc::Gf16Mul(0x8000, 2), 0x100B);
  std::mt19937 Random(5);
  for (int N = 0; N < 1000; ++N) {
    // Or-ing in 1 makes B odd and so never zero, which the division needs; A may be zero.
    const auto A = static_cast<uint16_t>(Random()), B = static_cast<uint16_t>(Random() | 1);
    EXPECT_EQ(disc::Gf16Div(disc::Gf16Mul(A, B), B), A);
  }
}

TEST(ReedSolomon16Test, EveryLoopGivesEveryColumnsSyndromes) {
  // 70 columns: two whole blocks of 32 and a part; 150 rows: two chunks and a part.
  const size_t Columns = 70, Rows = 150;
  std::mt19937 Random(11);
  // Row-major cells of two bytes each, low byte first, as the Message built below reads them.
  std::vector<uint8_t> Matrix(Columns * Rows * 2);
  for (uint8_t& Byte : Matrix)
    Byte = static_cast<uint8_t>(Random());
  for (const disc::TSyndromeLoop Loop :
       {disc::TSyndromeLoop::Best, disc::TSyndromeLoop::Ssse3, disc::TSyndromeLoop::Plain}) {
    disc::TSyndromeAccumulator Each(Columns, 16, Loop);
    // In two parts, as a source gives them.
    Each.Add({Matrix.data(), Columns * 2 * 37});
    // The split falls after 37 whole rows, Columns times 2 times 37 bytes, so the accumulator must
    // carry its state from one Add to the next.
    Each.Add({Matrix.data() + Columns * 2 * 37, Matrix.size() - Columns * 2 * 37});
    // Columns at the edges of the 16- and 32-wide blocks, and the last column, 69, in the partial
    // block.
    for (const size_t Column :
         {size_t(0), size_t(15), size_t(16), size_t(31), size_t(32), size_t(69)}) {
      std::vector<uint16_t> Message;
      for (size_t Row = 0; Row < Rows; ++Row)
        Message.push_back(static_cast<uint16_t>(Matrix[(Row * Columns + Column) * 2] |
                                                Matrix[(Row * Columns + Column) * 2 + 1] << 8));
      for (unsigned I = 0; I < 16; ++I)
        EXPECT_EQ(Each.Syndrome(I, Column), Syndrome(Message, I))
            << static_cast<int>(Loop) << " " << Column << " " << I;
    }
  }
}

TEST(ReedSolomon16Test, ErrorsUpToHalfTheSyndromesAreFoundAndNoMore) {
  std::mt19937 Random(3);
  const uint32_t Length = 1198;
  for (const unsigned Npar : {8u, 16u})
    for (size_t Count = 0; Count <= Npar / 2 + 1; ++Count)
      for (int Round = 0; Round < 20; ++Round) {
        std::vector<uint16_t> Errors(Length, 0);
        // Places Count errors at distinct rows. A row already hit is drawn again, and Random() | 1
        // is nonzero, so the assignment in the condition is always true and K counts only rows
        // newly set.
        for (size_t K = 0; K < Count;) {
          const uint32_t Row = Random() % Length;
          if (Errors[Row] == 0 && (Errors[Row] = static_cast<uint16_t>(Random() | 1)))
            ++K;
        }
        // Syndromes are linear, so the syndromes of the errors alone are those of a codeword
        // carrying these errors.
        std::vector<uint16_t> S;
        for (unsigned I = 0; I < Npar; ++I)
          S.push_back(Syndrome(Errors, I));
        const auto Found = disc::FindErrors(S, Length, Npar / 2);
        SCOPED_TRACE(std::to_string(Npar) + " " + std::to_string(Count));
        // Beyond Npar / 2 errors, the test accepts either a failure or a count other than Count.
        if (Count > Npar / 2) {
          EXPECT_FALSE(Found && Found->Positions.size() == Count);
          continue;
        }
        ASSERT_TRUE(Found);
        ASSERT_EQ(Found->Positions.size(), Count);
        for (size_t K = 0; K < Count; ++K)
          EXPECT_EQ(Errors[Length - 1 - Found->Positions[K]], Found->Values[K]);
        // One fewer allowed: not found.
        if (Count > 0) {
          EXPECT_FALSE(disc::FindErrors(S, Length, Count - 1));
        }
      }
}

TEST(ReedSolomon16Test, ErrorsOutsideTheMessageAreNoAnswer) {
  // One error at position 1500 of a message of 1198 symbols.
  std::vector<uint16_t> S;
  for (unsigned I = 0; I < 8; ++I)
    S.push_back(disc::Gf16Mul(0x1234, disc::Gf16Exp(int64_t(1500) * I)));
  EXPECT_FALSE(disc::FindErrors(S, 1198, 4));
  // A length of 1501 symbols reaches position 1500, so the same syndromes now give an answer.
  ASSERT_TRUE(disc::FindErrors(S, 1501, 4));
}

TEST(ReedSolomon16Test, TheLegacyParityGivesColumn0sSyndromes) {
  const struct {
    const char* Parity;
    const char* Syndromes;
  } Cases[] = {{"rdLN9iufopX6GYQwmi8lBA==", "KCx9axRC7D8WziKuLyUnFUV61jZ3OYbvJlNIozXXQxo="},
               {"kmmud+7/ewkMT9WghKKHpg==", "cwNH+uiuprYXN2LKTWIOk3hZjYZQiXeGsBgB285CRXo="}};
  for (const auto& Case : Cases) {
    // Eight parity words give the first eight syndromes. The stored expectation holds 16, so it is
    // cut to 8 before the comparison.
    const std::vector<uint16_t> Parity = Words16(Base64Bytes(Case.Parity));
    ASSERT_EQ(Parity.size(), 8u);
    std::vector<uint16_t> Expected = Words16(Base64Bytes(Case.Syndromes));
    ASSERT_EQ(Expected.size(), 16u);
    Expected.resize(8);
    EXPECT_EQ(disc::SyndromesFromParity(Parity), Expected) << Case.Parity;
  }
}

} // namespace
