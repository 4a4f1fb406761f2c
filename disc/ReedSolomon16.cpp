/*
 * Reed-Solomon arithmetic over GF(2^16) as a log/antilog field, with two jobs built on it.
 * TSyndromeAccumulator takes rows of many columns and updates each column's syndromes by Horner's
 * rule, choosing an AVX2, SSSE3 or byte-table loop once at construction. FindErrors turns one
 * column's syndromes into error positions and values: Berlekamp-Massey gives the locator, Roots
 * finds its zeros (hints first, then a Chien search), and Forney gives the values. All of these
 * read one lazily built table instance.
 */
#include "disc/ReedSolomon16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRUNE_X86 1
#endif

#include <algorithm>
#include <cstring>

namespace disc {
namespace {

constexpr uint32_t Polynomial = 0x1100B;
constexpr uint32_t Order = 65535;
constexpr size_t Lanes = 32;
// Rows split into bytes at a time: a block's rows stay in the first-level cache over all roots.
constexpr size_t ChunkRows = 64;
// Positions of the last errors tried first in the next column.
constexpr size_t MaxHints = 32;

// Exp is stored twice over, so an index that is the sum of two logs (at most 2 * 65534) needs no
// modulo.
struct TTables {
  uint16_t Exp[2 * Order];
  uint32_t Log[Order + 1];
  TTables() {
    uint32_t Value = 1;
    for (uint32_t Power = 0; Power < Order; ++Power) {
      Exp[Power] = Exp[Power + Order] = static_cast<uint16_t>(Value);
      Log[Value] = Power;
      Value <<= 1;
      if (Value & 0x10000)
        Value ^= Polynomial;
    }
    // Log[0] has no true value; every caller checks for zero before it takes a log.
    Log[0] = 0;
  }
};

const TTables& Tables() {
  static const TTables Instance;
  return Instance;
}

uint32_t Log(uint16_t Value) {
  return Tables().Log[Value];
}

// Reducing modulo Order lets callers pass any unsigned power, such as a sum of several logs.
uint16_t Exp(uint32_t Power) {
  return Tables().Exp[Power % Order];
}

#ifdef TAVRUNE_X86
// Horner over Rows rows of one block of 32 columns, for every root: the vector loop.
__attribute__((target("avx2"))) void HornerAvx2(uint8_t* State, const uint8_t* Lo,
                                                const uint8_t* Hi, size_t RowBytes, size_t Rows,
                                                const uint8_t* Nibbles, unsigned Npar) {
  // Each 16-bit state is split into four nibbles: N0 and N1 from the low byte, N2 and N3 from the
  // high byte. The product by 2^i is the xor of the root's products with each nibble at its place.
  // Table rows 0 to 3 hold those products' low bytes and rows 4 to 7 their high bytes.
  const __m256i Mask = _mm256_set1_epi8(0x0F);
  for (unsigned I = 0; I < Npar; ++I, State += 2 * Lanes, Nibbles += 8 * 16) {
    __m256i Table[8];
    // The table is broadcast to both halves because _mm256_shuffle_epi8 looks up within each
    // 128-bit half separately.
    for (int K = 0; K < 8; ++K)
      Table[K] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(Nibbles + 16 * K)));
    __m256i SLo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State));
    __m256i SHi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State + Lanes));
    for (size_t Row = 0; Row < Rows; ++Row) {
      const __m256i N0 = _mm256_and_si256(SLo, Mask);
      // The shift works on 16-bit units and pulls the next byte's low bits into the top nibble;
      // the mask drops them.
      const __m256i N1 = _mm256_and_si256(_mm256_srli_epi16(SLo, 4), Mask);
      const __m256i N2 = _mm256_and_si256(SHi, Mask);
      const __m256i N3 = _mm256_and_si256(_mm256_srli_epi16(SHi, 4), Mask);
      const __m256i NewLo = _mm256_xor_si256(
          _mm256_xor_si256(_mm256_shuffle_epi8(Table[0], N0), _mm256_shuffle_epi8(Table[1], N1)),
          _mm256_xor_si256(_mm256_shuffle_epi8(Table[2], N2), _mm256_shuffle_epi8(Table[3], N3)));
      const __m256i NewHi = _mm256_xor_si256(
          _mm256_xor_si256(_mm256_shuffle_epi8(Table[4], N0), _mm256_shuffle_epi8(Table[5], N1)),
          _mm256_xor_si256(_mm256_shuffle_epi8(Table[6], N2), _mm256_shuffle_epi8(Table[7], N3)));
      // Horner step: S = S * 2^i xor this row's symbol. Since the first row is the highest power,
      // the result is M(2^i).
      SLo = _mm256_xor_si256(
          NewLo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Lo + Row * RowBytes)));
      SHi = _mm256_xor_si256(
          NewHi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Hi + Row * RowBytes)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State), SLo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State + Lanes), SHi);
  }
}

// The same on 16 columns at a time, for processors with SSSE3 but not AVX2.
__attribute__((target("ssse3"))) void HornerSsse3(uint8_t* State, const uint8_t* Lo,
                                                  const uint8_t* Hi, size_t RowBytes, size_t Rows,
                                                  const uint8_t* Nibbles, unsigned Npar) {
  const __m128i Mask = _mm_set1_epi8(0x0F);
  for (unsigned I = 0; I < Npar; ++I, State += 2 * Lanes, Nibbles += 8 * 16) {
    __m128i Table[8];
    for (int K = 0; K < 8; ++K)
      Table[K] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Nibbles + 16 * K));
    // The 32-column block is done as two 16-column halves, so State keeps the same layout as the
    // AVX2 loop.
    for (size_t Half = 0; Half < Lanes; Half += 16) {
      __m128i SLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State + Half));
      __m128i SHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State + Lanes + Half));
      for (size_t Row = 0; Row < Rows; ++Row) {
        const __m128i N0 = _mm_and_si128(SLo, Mask);
        const __m128i N1 = _mm_and_si128(_mm_srli_epi16(SLo, 4), Mask);
        const __m128i N2 = _mm_and_si128(SHi, Mask);
        const __m128i N3 = _mm_and_si128(_mm_srli_epi16(SHi, 4), Mask);
        const __m128i NewLo = _mm_xor_si128(
            _mm_xor_si128(_mm_shuffle_epi8(Table[0], N0), _mm_shuffle_epi8(Table[1], N1)),
            _mm_xor_si128(_mm_shuffle_epi8(Table[2], N2), _mm_shuffle_epi8(Table[3], N3)));
        const __m128i NewHi = _mm_xor_si128(
            _mm_xor_si128(_mm_shuffle_epi8(Table[4], N0), _mm_shuffle_epi8(Table[5], N1)),
            _mm_xor_si128(_mm_shuffle_epi8(Table[6], N2), _mm_shuffle_epi8(Table[7], N3)));
        SLo = _mm_xor_si128(
            NewLo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Lo + Row * RowBytes + Half)));
        SHi = _mm_xor_si128(
            NewHi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hi + Row * RowBytes + Half)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(State + Half), SLo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(State + Lanes + Half), SHi);
    }
  }
}

#endif

// The same by byte tables, for processors without SSSE3: the 32 columns side by side, so that
// their updates overlap instead of waiting on one another.
void HornerPlain(uint8_t* State, const uint8_t* Lo, const uint8_t* Hi, size_t RowBytes, size_t Rows,
                 const uint16_t* Bytes, unsigned Npar) {
  // Bytes holds 512 entries per root: the root times each low byte, then the root times each high
  // byte shifted into place.
  for (unsigned I = 0; I < Npar; ++I, State += 2 * Lanes, Bytes += 512) {
    uint16_t S[Lanes];
    for (size_t Lane = 0; Lane < Lanes; ++Lane)
      S[Lane] = static_cast<uint16_t>(State[Lane] | State[Lanes + Lane] << 8);
    for (size_t Row = 0; Row < Rows; ++Row)
      for (size_t Lane = 0; Lane < Lanes; ++Lane)
        S[Lane] = static_cast<uint16_t>(Bytes[S[Lane] & 0xFF] ^ Bytes[256 + (S[Lane] >> 8)] ^
                                        Lo[Row * RowBytes + Lane] ^ Hi[Row * RowBytes + Lane] << 8);
    for (size_t Lane = 0; Lane < Lanes; ++Lane) {
      State[Lane] = static_cast<uint8_t>(S[Lane]);
      State[Lanes + Lane] = static_cast<uint8_t>(S[Lane] >> 8);
    }
  }
}

// LogX is the log of x, so x^J is 2^(J * LogX). The product is taken in 64 bits before the modulo
// so it cannot overflow.
uint16_t Evaluate(std::span<const uint16_t> Coefficients, uint32_t LogX) {
  // Coefficients from x^0 up.
  uint16_t Sum = 0;
  for (size_t J = 0; J < Coefficients.size(); ++J)
    if (Coefficients[J])
      Sum ^= Exp(Log(Coefficients[J]) + static_cast<uint32_t>((uint64_t(J) * LogX) % Order));
  return Sum;
}

// The locator of the errors (from x^0 up, Locator[0] = 1), by Berlekamp-Massey.
std::vector<uint16_t> Locator(std::span<const uint16_t> S) {
  // C is the locator so far, of length L. B is the locator at the last length change, Bd the
  // discrepancy found then, and M the steps since then.
  std::vector<uint16_t> C{1}, B{1};
  size_t L = 0, M = 1;
  uint16_t Bd = 1;
  for (size_t N = 0; N < S.size(); ++N) {
    uint16_t D = S[N];
    for (size_t I = 1; I <= L && I < C.size(); ++I)
      D ^= Gf16Mul(C[I], S[N - I]);
    if (D == 0) {
      ++M;
      continue;
    }
    const uint16_t Factor = Gf16Div(D, Bd);
    std::vector<uint16_t> T = C;
    if (C.size() < B.size() + M)
      C.resize(B.size() + M, 0);
    for (size_t I = 0; I < B.size(); ++I)
      C[I + M] ^= Gf16Mul(Factor, B[I]);
    // The length changes only when 2L <= N. Then the old C becomes the new B, and the discrepancy
    // just found becomes Bd.
    if (2 * L <= N) {
      L = N + 1 - L;
      B = std::move(T);
      Bd = D;
      M = 1;
    } else {
      ++M;
    }
  }
  // The resizes above can leave C longer than its degree; it is cut to L + 1 coefficients.
  C.resize(L + 1, 0);
  return C;
}

// The roots of the locator as positions below Length: X = 2^p is a root's inverse.
std::optional<std::vector<uint32_t>> Roots(const std::vector<uint16_t>& Lambda, uint32_t Length,
                                           const std::vector<uint32_t>* Hints) {
  const size_t Degree = Lambda.size() - 1;
  // A zero top coefficient means the locator's true degree is below L, so it cannot have L
  // distinct roots.
  if (Lambda[Degree] == 0)
    return std::nullopt;
  std::vector<uint32_t> Found;
  const auto IsRoot = [&Lambda](uint32_t Position) {
    return Evaluate(Lambda, (Order - Position % Order) % Order) == 0;
  };
  // Lambda = 1 + c x has the single root x = 1/c, so X = c and its position is Log(c).
  if (Degree == 1) {
    const uint32_t Position = Log(Lambda[1]);
    if (Position >= Length)
      return std::nullopt;
    return std::vector<uint32_t>{Position};
  }
  if (Hints)
    for (const uint32_t Position : *Hints)
      if (Position < Length && IsRoot(Position) &&
          std::find(Found.begin(), Found.end(), Position) == Found.end())
        Found.push_back(Position);
  // The Chien search is skipped only when every root was found among the hints.
  if (Found.size() == Degree)
    return Found;
  // Chien: each term's power falls by its degree from one position to the next.
  Found.clear();
  std::vector<uint32_t> Powers(Degree + 1);
  std::vector<bool> Zero(Degree + 1);
  for (size_t J = 0; J <= Degree; ++J) {
    Zero[J] = Lambda[J] == 0;
    // Powers start at position 0 (x = 1). Moving one position on multiplies x by 2^-1, which
    // lowers term J's power by J. The Zero flags stop a zero coefficient from reading Exp[Log[0]],
    // which is 1.
    Powers[J] = Log(Lambda[J]);
  }
  for (uint32_t Position = 0; Position < Length; ++Position) {
    uint16_t Sum = 0;
    for (size_t J = 0; J <= Degree; ++J) {
      if (!Zero[J])
        Sum ^= Tables().Exp[Powers[J]];
      Powers[J] = (Powers[J] + Order - static_cast<uint32_t>(J)) % Order;
    }
    if (Sum == 0) {
      Found.push_back(Position);
      if (Found.size() == Degree)
        return Found;
    }
  }
  // Fewer than Degree roots below Length means the errors do not all lie inside the message.
  return std::nullopt;
}

TSyndromeLoop BestLoop([[maybe_unused]] TSyndromeLoop Wanted) {
#ifdef TAVRUNE_X86
  // AVX2 is used only when Best is asked for. Best without AVX2, or Ssse3, gets SSSE3 when the
  // processor has it. Anything else, and every non-x86 build, gets the byte-table loop.
  if (Wanted == TSyndromeLoop::Best && __builtin_cpu_supports("avx2"))
    return TSyndromeLoop::Best;
  if (Wanted != TSyndromeLoop::Plain && __builtin_cpu_supports("ssse3"))
    return TSyndromeLoop::Ssse3;
#endif
  return TSyndromeLoop::Plain;
}

} // namespace

uint16_t Gf16Mul(uint16_t A, uint16_t B) {
  if (A == 0 || B == 0)
    return 0;
  return Tables().Exp[Log(A) + Log(B)];
}

uint16_t Gf16Div(uint16_t A, uint16_t B) {
  if (A == 0)
    return 0;
  // Log(A) + Order - Log(B) lies in [1, 2 * Order - 1], which fits the doubled Exp table.
  return Tables().Exp[Log(A) + Order - Log(B)];
}

uint16_t Gf16Exp(int64_t Power) {
  // C++ keeps the dividend's sign in %, so -1 gives -1, which the next line turns into 65534.
  const int64_t Reduced = Power % Order;
  return Exp(static_cast<uint32_t>(Reduced < 0 ? Reduced + Order : Reduced));
}

// FPadded rounds the column count up to a whole block of 32: 100 columns give 128. The padding
// lanes of FLo and FHi are never written, so they stay zero and their states stay zero.
TSyndromeAccumulator::TSyndromeAccumulator(size_t Columns, unsigned Npar, TSyndromeLoop Loop)
    : FColumns(Columns), FPadded((Columns + Lanes - 1) / Lanes * Lanes), FNpar(Npar),
      FLoop(BestLoop(Loop)), FState(FPadded * 2 * Npar), FNibbles(size_t(Npar) * 8 * 16),
      FBytes(size_t(Npar) * 2 * 256), FLo(FPadded * ChunkRows), FHi(FPadded * ChunkRows) {
  for (unsigned I = 0; I < Npar; ++I) {
    const uint16_t Root = Exp(I);
    for (uint32_t N = 0; N < 16; ++N)
      for (uint32_t K = 0; K < 4; ++K) {
        const uint16_t Product = Gf16Mul(Root, static_cast<uint16_t>(N << (4 * K)));
        FNibbles[(I * 8 + K) * 16 + N] = static_cast<uint8_t>(Product);
        FNibbles[(I * 8 + 4 + K) * 16 + N] = static_cast<uint8_t>(Product >> 8);
      }
    for (uint32_t N = 0; N < 256; ++N) {
      FBytes[I * 512 + N] = Gf16Mul(Root, static_cast<uint16_t>(N));
      FBytes[I * 512 + 256 + N] = Gf16Mul(Root, static_cast<uint16_t>(N << 8));
    }
  }
}

void TSyndromeAccumulator::Add(std::span<const uint8_t> Rows) {
  const size_t RowBytes = 2 * FColumns;
  // Rows are taken at most 64 at a time, and a trailing partial row is ignored. With 100 columns
  // (200 bytes a row), 13000 bytes give a chunk of 64 rows, then one of 1, and 0 bytes left over.
  for (size_t At = 0; At + RowBytes <= Rows.size();) {
    const size_t Count = std::min(ChunkRows, (Rows.size() - At) / RowBytes);
    AddChunk(Rows.data() + At, Count);
    At += Count * RowBytes;
  }
}

void TSyndromeAccumulator::AddChunk(const uint8_t* Rows, size_t Count) {
  for (size_t Row = 0; Row < Count; ++Row) {
    const uint8_t* In = Rows + Row * 2 * FColumns;
    uint8_t* Lo = FLo.data() + Row * FPadded;
    uint8_t* Hi = FHi.data() + Row * FPadded;
    for (size_t Column = 0; Column < FColumns; ++Column) {
      Lo[Column] = In[2 * Column];
      Hi[Column] = In[2 * Column + 1];
    }
  }
  // Each block of 32 columns reads its own slice of FLo and FHi with a stride of FPadded. Its
  // state holds FNpar roots of 64 bytes each.
  for (size_t Block = 0; Block < FPadded / Lanes; ++Block) {
    uint8_t* State = FState.data() + Block * FNpar * 2 * Lanes;
    const size_t Column = Block * Lanes;
#ifdef TAVRUNE_X86
    if (FLoop == TSyndromeLoop::Best) {
      HornerAvx2(State, FLo.data() + Column, FHi.data() + Column, FPadded, Count, FNibbles.data(),
                 FNpar);
      continue;
    }
    if (FLoop == TSyndromeLoop::Ssse3) {
      HornerSsse3(State, FLo.data() + Column, FHi.data() + Column, FPadded, Count, FNibbles.data(),
                  FNpar);
      continue;
    }
#endif
    HornerPlain(State, FLo.data() + Column, FHi.data() + Column, FPadded, Count, FBytes.data(),
                FNpar);
  }
}

uint16_t TSyndromeAccumulator::Syndrome(unsigned I, size_t Column) const {
  // For example, with Column 70, FNpar 8 and I 3: block 2, offset (2 * 8 + 3) * 64 = 1216. The low
  // byte is at 1216 + 6 and the high byte at 1216 + 32 + 6.
  const uint8_t* State = FState.data() + ((Column / Lanes) * FNpar + I) * 2 * Lanes;
  return static_cast<uint16_t>(State[Column % Lanes] | State[Lanes + Column % Lanes] << 8);
}

std::optional<TRsErrors> FindErrors(std::span<const uint16_t> Syndromes, uint32_t Length,
                                    size_t MaxErrors, std::vector<uint32_t>* Hints) {
  TRsErrors Errors;
  // All-zero syndromes mean no errors, and an empty TRsErrors is returned.
  if (std::all_of(Syndromes.begin(), Syndromes.end(), [](uint16_t S) { return S == 0; }))
    return Errors;
  const std::vector<uint16_t> Lambda = Locator(Syndromes);
  const size_t Degree = Lambda.size() - 1;
  // With n syndromes, at most n / 2 errors can be located, so a longer locator is rejected.
  if (Degree == 0 || Degree > MaxErrors || 2 * Degree > Syndromes.size())
    return std::nullopt;
  auto Positions = Roots(Lambda, Length, Hints);
  if (!Positions)
    return std::nullopt;
  // Omega = S(x) Lambda(x) mod x^n.
  std::vector<uint16_t> Omega(Syndromes.size(), 0);
  for (size_t I = 0; I < Syndromes.size(); ++I)
    for (size_t J = 0; J <= Degree && I + J < Syndromes.size(); ++J)
      Omega[I + J] ^= Gf16Mul(Syndromes[I], Lambda[J]);
  // In characteristic 2, the formal derivative keeps only the odd terms: J * Lambda[J] becomes the
  // coefficient of x^(J-1) when J is odd and vanishes when J is even.
  std::vector<uint16_t> Derivative(Degree, 0);
  for (size_t J = 1; J <= Degree; J += 2)
    Derivative[J - 1] = Lambda[J];
  for (const uint32_t Position : *Positions) {
    const uint32_t Inverse = (Order - Position % Order) % Order;
    const uint16_t Denominator = Evaluate(Derivative, Inverse);
    // Forney with syndromes from i = 0 takes an extra factor X = 2^Position: Y = X * Omega(X^-1) /
    // Lambda'(X^-1). A zero value is not an error, so the pattern is rejected.
    const uint16_t Value =
        Denominator ? Gf16Mul(Exp(Position), Gf16Div(Evaluate(Omega, Inverse), Denominator)) : 0;
    if (Value == 0)
      return std::nullopt;
    Errors.Values.push_back(Value);
  }
  // The errors found must give every syndrome, not only those the locator used.
  for (size_t I = 0; I < Syndromes.size(); ++I) {
    uint16_t S = 0;
    for (size_t K = 0; K < Positions->size(); ++K)
      S ^= Gf16Mul(Errors.Values[K],
                   Exp(static_cast<uint32_t>((uint64_t((*Positions)[K]) * I) % Order)));
    if (S != Syndromes[I])
      return std::nullopt;
  }
  if (Hints) {
    for (const uint32_t Position : *Positions)
      if (std::find(Hints->begin(), Hints->end(), Position) == Hints->end())
        Hints->insert(Hints->begin(), Position);
    Hints->resize(std::min(Hints->size(), MaxHints));
  }
  Errors.Positions = std::move(*Positions);
  return Errors;
}

std::vector<uint16_t> SyndromesFromParity(std::span<const uint16_t> Parity) {
  const size_t N = Parity.size();
  std::vector<uint16_t> Syndromes(N);
  // The codeword x^n M(x) + R(x) is zero at every root 2^i. So R(2^i) = 2^(n i) M(2^i), and the
  // syndrome is the remainder's value divided by 2^(n i).
  for (size_t I = 0; I < N; ++I) {
    // The remainder at 2^i, over 2^(n i).
    uint16_t Sum = 0;
    for (size_t K = 0; K < N; ++K)
      Sum = static_cast<uint16_t>(Gf16Mul(Sum, Exp(static_cast<uint32_t>(I))) ^ Parity[K]);
    Syndromes[I] = Gf16Div(Sum, Exp(static_cast<uint32_t>((N * I) % Order)));
  }
  return Syndromes;
}

} // namespace disc
