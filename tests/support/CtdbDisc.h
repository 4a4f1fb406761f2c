#pragma once

#include "disc/Ctdb.h"
#include "disc/RipAudio.h"

#include <cstdint>
#include <string>
#include <vector>

// The CUETools database's test disc and its damaged copies, as the vectors name them: Sectors
// sectors of 16-bit stereo from a linear congruential generator shaped by two slow waves (disc A
// is 12003 sectors of seed 7), damaged by "burst:S:N" (N sectors of other bytes from sector S),
// "samples:S:N" (N single samples within the 200 sectors from S), "shift:K" (read K samples
// late, or early when negative), comma-separated.
std::vector<uint8_t> CtdbTestPcm(int64_t Sectors, uint32_t Seed, const std::string& Damaged = "");

// The SHA-256 of bytes in lower-case hex.
std::string Sha256Hex(const std::vector<uint8_t>& Bytes);

// A rip's stream in memory.
class TMemoryRipAudio : public disc::TRipAudio {
public:
  explicit TMemoryRipAudio(const std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  bool Read(int64_t At, std::span<uint8_t> Out) const override;

private:
  const std::vector<uint8_t>& FBytes;
};

// An answer to a lookup shaped as the database's: one `entry` element per entry (with the
// `parity` attribute in place of `syndrome` when LegacyParity is given) and a `metadata` element.
std::string CtdbAnswerXml(const std::vector<disc::TCtdbEntry>& Entries,
                          const std::string& LegacyParity = "");
std::string Base64Text(const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> Base64Bytes(const std::string& Text);
// Little-endian 16-bit words of bytes.
std::vector<uint16_t> Words16(const std::vector<uint8_t>& Bytes);
