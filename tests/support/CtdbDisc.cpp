/*
 * Builds the test disc's PCM from a linear congruential generator and applies the named damage.
 * Also provides helpers that turn bytes into a SHA-256, Base64, 16-bit words and a lookup answer
 * in the database's XML. TMemoryRipAudio reads ranges of a byte vector it refers to, so that
 * vector must outlive it.
 */
#include "tests/support/CtdbDisc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// One CD audio sector: 588 stereo frames of four bytes.
constexpr size_t SectorBytes = 2352;

uint32_t Next(uint32_t State) {
  return 1664525u * State + 1013904223u;
}

void Damage(std::vector<uint8_t>& Bytes, const std::string& Text) {
  // Starts from state 99 whatever the disc's seed, so a given damage string on a given disc
  // changes the same places each time.
  uint32_t State = 99;
  const auto Random = [&State] {
    State = Next(State);
    return State >> 8;
  };
  std::stringstream Items(Text);
  for (std::string Item; std::getline(Items, Item, ',');) {
    const std::string Kind = Item.substr(0, Item.find(':'));
    long long A = 0, B = 0;
    // Reads up to two numbers after the kind; any that are absent stay 0, so "shift:5" sets only
    // A.
    std::sscanf(Item.c_str() + Kind.size(), ":%lld:%lld", &A, &B);
    if (Kind == "burst") {
      for (size_t I = A * SectorBytes; I < (A + B) * SectorBytes; ++I)
        Bytes[I] = static_cast<uint8_t>(Random() & 0xFF);
    } else if (Kind == "samples") {
      for (long long N = 0; N < B; ++N)
        Bytes[(A * 588 + Random() % (588 * 200)) * 4] ^= 0x5A;
    } else if (Kind == "shift" && A > 0) {
      // Inserting A zero frames at the front and trimming the end keeps the length, so every
      // sample is read A frames late.
      Bytes.insert(Bytes.begin(), static_cast<size_t>(A) * 4, 0);
      Bytes.resize(Bytes.size() - static_cast<size_t>(A) * 4);
    } else if (Kind == "shift" && A < 0) {
      Bytes.erase(Bytes.begin(), Bytes.begin() + static_cast<ptrdiff_t>(-A * 4));
      Bytes.resize(Bytes.size() + static_cast<size_t>(-A) * 4, 0);
    }
  }
}

} // namespace

std::vector<uint8_t> CtdbTestPcm(int64_t Sectors, uint32_t Seed, const std::string& Damaged) {
  std::vector<uint8_t> Bytes(static_cast<size_t>(Sectors) * SectorBytes);
  uint32_t State = Seed;
  for (size_t I = 0; I < Bytes.size() / 4; ++I) {
    State = Next(State);
    // Each channel is 12 bits of generator state centred on 0 (-2048 to 2047) plus a sine of its
    // own. Its size is at most 2048 + 9000, which fits in int16_t.
    const auto Left = static_cast<int16_t>(static_cast<int>(
        double(int((State >> 16) & 0x0FFF) - 2048) + 9000 * std::sin(double(I) / 97)));
    const auto Right = static_cast<int16_t>(static_cast<int>(
        double(int((State >> 4) & 0x0FFF) - 2048) + 7000 * std::sin(double(I) / 61)));
    std::memcpy(&Bytes[4 * I], &Left, 2);
    std::memcpy(&Bytes[4 * I + 2], &Right, 2);
  }
  if (!Damaged.empty())
    Damage(Bytes, Damaged);
  return Bytes;
}

std::string Sha256Hex(const std::vector<uint8_t>& Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Size = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Size, EVP_sha256(), nullptr);
  std::string Hex;
  for (unsigned int I = 0; I < Size; ++I) {
    char Two[3];
    std::snprintf(Two, sizeof Two, "%02x", Digest[I]);
    Hex += Two;
  }
  return Hex;
}

bool TMemoryRipAudio::Read(int64_t At, std::span<uint8_t> Out) const {
  // Fails rather than reading past the end; At plus the length may equal the size.
  if (At < 0 || At + static_cast<int64_t>(Out.size()) > static_cast<int64_t>(FBytes.size()))
    return false;
  std::memcpy(Out.data(), FBytes.data() + At, Out.size());
  return true;
}

std::string Base64Text(const std::vector<uint8_t>& Bytes) {
  // Four characters per three bytes, plus one for the NUL that EVP_EncodeBlock writes and the
  // resize drops.
  std::string Text((Bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int Length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Text.data()), Bytes.data(),
                                     static_cast<int>(Bytes.size()));
  Text.resize(static_cast<size_t>(Length));
  return Text;
}

std::vector<uint8_t> Base64Bytes(const std::string& Text) {
  std::vector<uint8_t> Bytes(Text.size() / 4 * 3);
  const int Length =
      EVP_DecodeBlock(Bytes.data(), reinterpret_cast<const unsigned char*>(Text.data()),
                      static_cast<int>(Text.size()));
  // The decoder counts the padding as zero bytes.
  const size_t Padding = Text.size() - std::min(Text.size(), Text.find_last_not_of('=') + 1);
  // Example: "Zg==" decodes to Length 3 with Padding 2, leaving the single byte 0x66.
  Bytes.resize(static_cast<size_t>(std::max(Length, 0)) - std::min<size_t>(Padding, Length));
  return Bytes;
}

std::vector<uint16_t> Words16(const std::vector<uint8_t>& Bytes) {
  std::vector<uint16_t> Words;
  // A trailing odd byte is dropped.
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Words.push_back(static_cast<uint16_t>(Bytes[I] | Bytes[I + 1] << 8));
  return Words;
}

std::string CtdbAnswerXml(const std::vector<disc::TCtdbEntry>& Entries,
                          const std::string& LegacyParity) {
  std::string Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\" "
                    "xmlns:ext=\"http://db.cuetools.net/ns/ext-1.0#\">\n";
  for (const disc::TCtdbEntry& Entry : Entries) {
    char Crc[16];
    std::snprintf(Crc, sizeof Crc, "%08x", Entry.Crc);
    std::string Tracks;
    for (const uint32_t Track : Entry.TrackCrcs) {
      char Hex[16];
      std::snprintf(Hex, sizeof Hex, "%s%08x", Tracks.empty() ? "" : " ", Track);
      Tracks += Hex;
    }
    std::vector<uint8_t> Syndromes;
    // Each syndrome goes out low byte first, before Base64.
    for (const uint16_t S : Entry.Syndromes) {
      Syndromes.push_back(static_cast<uint8_t>(S));
      Syndromes.push_back(static_cast<uint8_t>(S >> 8));
    }
    // The stride is always written as 5880, and hasparity carries the recovery file's address.
    // When LegacyParity is given, it goes in unchanged as the parity attribute.
    Xml += "  <entry id=\"" + Entry.Id + "\" crc32=\"" + Crc + "\" confidence=\"" +
           std::to_string(Entry.Confidence) + "\" npar=\"" + std::to_string(Entry.Npar) +
           "\" stride=\"5880\"\n         hasparity=\"" + Entry.RecoveryUrl + "\" " +
           (LegacyParity.empty() ? "syndrome=\"" + Base64Text(Syndromes)
                                 : "parity=\"" + LegacyParity) +
           "\"\n         trackcrcs=\"" + Tracks + "\" toc=\"" + Entry.Toc + "\"/>\n";
  }
  return Xml + "  <metadata source=\"musicbrainz\" id=\"x\" artist=\"A\" album=\"B\" "
               "year=\"2001\" discnumber=\"1\" disccount=\"1\" relevance=\"100\"/>\n</ctdb>\n";
}
