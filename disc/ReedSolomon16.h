#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Reed-Solomon codes over GF(2^16) as the CUETools database uses them: the field with the
// primitive polynomial x^16 + x^12 + x^3 + x + 1 (0x1100B) and generator 2; messages of up to
// 65535 symbols, the first symbol the highest power; syndromes S_i = M(2^i) from i = 0.
namespace disc {

uint16_t Gf16Mul(uint16_t A, uint16_t B);
// B must not be 0.
uint16_t Gf16Div(uint16_t A, uint16_t B);
// 2^Power, for any power (taken modulo 65535).
uint16_t Gf16Exp(int64_t Power);

// The loops of the syndromes: 32 columns at once with AVX2, 16 with SSSE3, or one by one by
// byte tables; the best the processor has, unless a test asks for a slower one.
enum class TSyndromeLoop { Best, Ssse3, Plain };

// The syndromes of many messages at once, one column each, fed a row of every column at a time
// (Horner: S = S * 2^i xor symbol). The hot loop of repairing a disc from its recovery data:
// multiplications by 2^i of 16 or 32 columns at once, by nibble tables and byte shuffles.
class TSyndromeAccumulator {
public:
  TSyndromeAccumulator(size_t Columns, unsigned Npar, TSyndromeLoop Loop = TSyndromeLoop::Best);

  // Whole rows of Columns little-endian 16-bit symbols each.
  void Add(std::span<const uint8_t> Rows);
  uint16_t Syndrome(unsigned I, size_t Column) const;
  size_t Columns() const { return FColumns; }
  unsigned Npar() const { return FNpar; }

private:
  void AddChunk(const uint8_t* Rows, size_t Count);

  size_t FColumns, FPadded;
  unsigned FNpar;
  TSyndromeLoop FLoop;
  // Per block of 32 columns and root: 32 low bytes, then 32 high bytes.
  std::vector<uint8_t> FState;
  // Multiplication by 2^i: by nibble (low bytes of the products of nibbles 0..3, then high) for
  // the vector loops, by byte for the plain one.
  std::vector<uint8_t> FNibbles; // [i][8][16]
  std::vector<uint16_t> FBytes;  // [i][2][256]
  // A chunk of rows split into low and high bytes, padded columns zero.
  std::vector<uint8_t> FLo, FHi;
};

struct TRsErrors {
  std::vector<uint32_t> Positions; // powers of the error locations, X = 2^Position
  std::vector<uint16_t> Values;    // xor these into the symbols
};

// Locates and evaluates the errors of a message of Length symbols from its error syndromes
// (the received message's xor the codeword's): Berlekamp-Massey, the roots of the locator among
// the Length positions (Hints first, then a Chien search), Forney. Null when there are more than
// MaxErrors errors or the syndromes fit no pattern of errors in the message. Found positions
// are added to Hints, since damage repeats across neighbouring columns.
std::optional<TRsErrors> FindErrors(std::span<const uint16_t> Syndromes, uint32_t Length,
                                    size_t MaxErrors, std::vector<uint32_t>* Hints = nullptr);

// The syndromes of a message from its systematic parity: Parity holds the coefficients of the
// remainder of x^n M(x) divided by the product of (x - 2^i), i < n, from x^(n-1) down.
std::vector<uint16_t> SyndromesFromParity(std::span<const uint16_t> Parity);

} // namespace disc
