#include "disc/Ctdb.h"

#include "disc/AccurateRip.h"
#include "disc/Cache.h"
#include "disc/Http.h"
#include "disc/ReedSolomon16.h"

#include <expat.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace disc {
namespace {

constexpr const char* RootName = "http://db.cuetools.net/ns/mmd-1.0#|ctdb";
constexpr const char* EntryName = "http://db.cuetools.net/ns/mmd-1.0#|entry";
// Answers without metadata are a few kilobytes.
constexpr size_t MaxAnswerBytes = 1u << 20;
constexpr unsigned LegacyNpar = 8;
// The largest recovery file a server may send whole in place of the part asked for.
constexpr size_t MaxRecoveryBytes = 64 * 2 * CtdbColumns;

struct TParserDeleter {
  void operator()(XML_Parser Parser) const { XML_ParserFree(Parser); }
};

bool Digits(std::string_view Text, size_t Most) {
  return !Text.empty() && Text.size() <= Most &&
         Text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<uint32_t> Number(std::string_view Text) {
  if (!Digits(Text, 9))
    return std::nullopt;
  return static_cast<uint32_t>(std::stoul(std::string(Text)));
}

std::optional<uint32_t> Hex8(std::string_view Text) {
  if (Text.size() != 8 ||
      Text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return std::nullopt;
  return static_cast<uint32_t>(std::stoul(std::string(Text), nullptr, 16));
}

// Strict base64 of exactly Size bytes.
std::optional<std::vector<uint8_t>> Base64(std::string_view Text, size_t Size) {
  if (Text.size() != (Size + 2) / 3 * 4)
    return std::nullopt;
  const size_t Padding = Text.size() - Text.find_last_not_of('=') - 1;
  if (Padding != (3 - Size % 3) % 3 ||
      Text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") <
          Text.size() - Padding)
    return std::nullopt;
  std::vector<uint8_t> Bytes(Text.size() / 4 * 3);
  if (EVP_DecodeBlock(Bytes.data(), reinterpret_cast<const unsigned char*>(Text.data()),
                      static_cast<int>(Text.size())) != static_cast<int>(Bytes.size()))
    return std::nullopt;
  Bytes.resize(Size);
  return Bytes;
}

std::vector<uint16_t> Words(const std::vector<uint8_t>& Bytes) {
  std::vector<uint16_t> Values;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Values.push_back(static_cast<uint16_t>(Bytes[I] | Bytes[I + 1] << 8));
  return Values;
}

std::optional<std::vector<uint32_t>> TrackCrcs(std::string_view Text) {
  std::vector<uint32_t> Crcs;
  for (size_t At = 0; At <= Text.size();) {
    const size_t End = std::min(Text.find(' ', At), Text.size());
    const auto Crc = Hex8(Text.substr(At, End - At));
    if (!Crc)
      return std::nullopt;
    Crcs.push_back(*Crc);
    At = End + 1;
  }
  return Crcs;
}

// An absolute address, or one relative to Base; null for another scheme or odd characters.
std::optional<std::string> Address(std::string_view Text, const std::string& Base) {
  for (const char C : Text)
    if (static_cast<unsigned char>(C) <= ' ' || C == '"' || C == '<' || C == '>' || C == '\\' ||
        static_cast<unsigned char>(C) >= 0x7F)
      return std::nullopt;
  if (Text.starts_with("http://") || Text.starts_with("https://"))
    return std::string(Text);
  if (Text.find("://") != std::string_view::npos || Text.starts_with("//"))
    return std::nullopt;
  return Base + (Text.starts_with('/') ? "" : "/") + std::string(Text);
}

struct TReader {
  const std::string* Base = nullptr;
  XML_Parser Parser = nullptr;
  int Depth = 0;
  bool RootSeen = false;
  std::vector<TCtdbEntry> Entries;
  std::string Error;

  void Refuse(std::string Why) {
    if (Error.empty())
      Error = std::move(Why);
    XML_StopParser(Parser, XML_FALSE);
  }

  void Entry(const XML_Char** Attributes) {
    std::optional<std::string_view> Id, Crc, Confidence, Npar, Stride, Parity, Syndrome, Legacy,
        Tracks, Toc;
    const std::pair<const char*, std::optional<std::string_view>*> Known[] = {
        {"id", &Id},
        {"crc32", &Crc},
        {"confidence", &Confidence},
        {"npar", &Npar},
        {"stride", &Stride},
        {"hasparity", &Parity},
        {"syndrome", &Syndrome},
        {"parity", &Legacy},
        {"trackcrcs", &Tracks},
        {"toc", &Toc}};
    for (const XML_Char** Attribute = Attributes; *Attribute; Attribute += 2)
      for (const auto& [Name, Value] : Known)
        if (std::strcmp(*Attribute, Name) == 0)
          *Value = Attribute[1];
    TCtdbEntry Entry;
    const auto Value = [](const std::optional<std::string_view>& Text) {
      return Text.value_or(std::string_view());
    };
    const auto EntryCrc = Hex8(Value(Crc));
    const auto EntryConfidence = Number(Value(Confidence));
    const auto EntryNpar = Number(Value(Npar));
    const auto EntryTracks = TrackCrcs(Value(Tracks));
    const auto EntryToc = ParseCtdbToc(Value(Toc));
    if (!Digits(Value(Id), 20) || !EntryCrc || !EntryConfidence || !EntryNpar || !EntryTracks ||
        !EntryToc || Value(Stride) != std::to_string(CtdbStride) || *EntryNpar < 2 ||
        *EntryNpar > 64 || *EntryNpar % 2 != 0)
      return Refuse("an entry is not in the database's form");
    if (EntryTracks->size() != AudioTracks(*EntryToc).size())
      return Refuse("an entry's track CRCs do not match its TOC");
    Entry.Id = std::string(*Id);
    Entry.Crc = *EntryCrc;
    Entry.Confidence = *EntryConfidence;
    Entry.Npar = *EntryNpar;
    Entry.Toc = std::string(*Toc);
    Entry.TrackCrcs = *EntryTracks;
    if (Syndrome) {
      const auto Bytes = Base64(*Syndrome, 2 * Entry.Npar);
      if (!Bytes)
        return Refuse("an entry's syndromes are not in the database's form");
      Entry.Syndromes = Words(*Bytes);
    } else if (Legacy) {
      const auto Bytes = Base64(*Legacy, 2 * LegacyNpar);
      if (!Bytes)
        return Refuse("an entry's parity is not in the database's form");
      Entry.Syndromes = SyndromesFromParity(Words(*Bytes));
    }
    if (Parity && !Parity->empty()) {
      const auto Url = Address(*Parity, *Base);
      if (!Url)
        return Refuse("an entry's recovery address is not the database's");
      Entry.RecoveryUrl = *Url;
    }
    Entries.push_back(std::move(Entry));
  }

  static void Start(void* User, const XML_Char* Name, const XML_Char** Attributes) {
    auto* Reader = static_cast<TReader*>(User);
    ++Reader->Depth;
    if (Reader->Depth == 1) {
      if (std::strcmp(Name, RootName) != 0)
        return Reader->Refuse("the answer is not the CUETools database's");
      Reader->RootSeen = true;
    } else if (Reader->Depth == 2 && std::strcmp(Name, EntryName) == 0) {
      Reader->Entry(Attributes);
    }
  }

  static void End(void* User, const XML_Char*) { --static_cast<TReader*>(User)->Depth; }

  static void Doctype(void* User, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<TReader*>(User)->Refuse("the answer declares a document type");
  }
};

std::string CacheName(const TToc& Toc) {
  // Discs of one TOC ID may differ in their TOC strings (pregaps, data tracks).
  const std::string Text = CtdbTocString(Toc);
  char Hex[16];
  std::snprintf(
      Hex, sizeof Hex, "%08lx",
      crc32(0, reinterpret_cast<const Bytef*>(Text.data()), static_cast<uInt>(Text.size())));
  return "ctdb/" + CtdbTocId(Toc) + "-" + Hex + ".xml";
}

std::string FailureOf(const THttpAnswer& Answer) {
  return !Answer.Error.empty() ? Answer.Error
                               : "the server answered " + std::to_string(Answer.Status);
}

} // namespace

TCtdbAnswer ParseCtdbAnswer(std::string_view Xml, const std::string& Base) {
  TCtdbAnswer Answer;
  const std::unique_ptr<XML_ParserStruct, TParserDeleter> Parser(XML_ParserCreateNS("UTF-8", '|'));
  if (!Parser || Xml.size() > MaxAnswerBytes) {
    Answer.Error = "the answer cannot be read";
    return Answer;
  }
  TReader Reader;
  Reader.Base = &Base;
  Reader.Parser = Parser.get();
  XML_SetUserData(Parser.get(), &Reader);
  XML_SetElementHandler(Parser.get(), TReader::Start, TReader::End);
  XML_SetStartDoctypeDeclHandler(Parser.get(), TReader::Doctype);
  const XML_Status Status =
      XML_Parse(Parser.get(), Xml.data(), static_cast<int>(Xml.size()), XML_TRUE);
  if (!Reader.Error.empty()) {
    Answer.Error = Reader.Error;
  } else if (Status != XML_STATUS_OK) {
    Answer.Error = std::string("the answer is not whole XML: ") +
                   XML_ErrorString(XML_GetErrorCode(Parser.get())) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(Parser.get()));
  } else if (!Reader.RootSeen) {
    Answer.Error = "the answer is not the CUETools database's";
  } else {
    Answer.Entries = std::move(Reader.Entries);
  }
  return Answer;
}

std::optional<TToc> ParseCtdbToc(std::string_view Text) {
  TToc Toc;
  std::vector<int32_t> Sectors;
  for (size_t At = 0; At <= Text.size();) {
    const size_t End = std::min(Text.find(':', At), Text.size());
    std::string_view Item = Text.substr(At, End - At);
    const bool Data = Item.starts_with('-');
    if (Data)
      Item.remove_prefix(1);
    const auto Sector = Digits(Item, 7) ? Number(Item) : std::nullopt;
    if (!Sector || (!Sectors.empty() && static_cast<int32_t>(*Sector) <= Sectors.back()))
      return std::nullopt;
    if (End == Text.size()) {
      if (Data || Toc.Tracks.empty() || Toc.Tracks.size() > 99)
        return std::nullopt;
      Toc.LeadOut = static_cast<int32_t>(*Sector);
      return Toc;
    }
    Sectors.push_back(static_cast<int32_t>(*Sector));
    Toc.Tracks.push_back({static_cast<uint8_t>(Toc.Tracks.size() + 1), Sectors.back(), !Data});
    At = End + 1;
  }
  return std::nullopt;
}

bool CtdbEntryApplies(const TCtdbEntry& Entry, const TCtdbLayout& Layout) {
  const auto Toc = ParseCtdbToc(Entry.Toc);
  return Toc && CtdbLayout(*Toc).Samples == Layout.Samples;
}

std::string CtdbBase() {
  return ServiceBase("TAVRUNE_CTDB_URL", "http://db.cuetools.net");
}

std::string CtdbLookupUrl(const std::string& Base, const TToc& Toc) {
  return Base + "/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=" + CtdbTocString(Toc);
}

TCtdbLookup LookupCtdb(const TToc& Toc, const std::atomic<bool>* Cancel,
                       std::chrono::milliseconds Timeout) {
  TCtdbLookup Lookup;
  if (AudioTracks(Toc).empty()) {
    Lookup.Reason = "the disc has no audio track";
    return Lookup;
  }
  const std::string Base = CtdbBase();
  const std::string Name = CacheName(Toc);
  if (const std::optional<std::string> Cached = ReadCache(Name)) {
    TCtdbAnswer Answer = ParseCtdbAnswer(*Cached, Base);
    if (Answer.Error.empty() && !Answer.Entries.empty()) {
      Lookup.Status = TCtdbLookupStatus::Found;
      Lookup.Entries = std::move(Answer.Entries);
      Lookup.FromCache = true;
      return Lookup;
    }
  }
  THttpRequest Request;
  Request.Url = CtdbLookupUrl(Base, Toc);
  Request.UserAgent = ProgramUserAgent();
  Request.Timeout = Timeout;
  Request.MaxBytes = MaxAnswerBytes;
  Request.Cancel = Cancel;
  const THttpAnswer Answer = HttpGet(Request);
  if (Answer.Error.empty() && Answer.Status == 404) {
    Lookup.Status = TCtdbLookupStatus::Unknown;
    return Lookup;
  }
  if (!Answer.Ok()) {
    Lookup.Reason = FailureOf(Answer);
    return Lookup;
  }
  TCtdbAnswer Parsed = ParseCtdbAnswer(Answer.Body, Base);
  if (!Parsed.Error.empty()) {
    Lookup.Reason = Parsed.Error;
    return Lookup;
  }
  if (Parsed.Entries.empty()) {
    Lookup.Status = TCtdbLookupStatus::Unknown;
    return Lookup;
  }
  Lookup.Status = TCtdbLookupStatus::Found;
  Lookup.Entries = std::move(Parsed.Entries);
  WriteCache(Name, Answer.Body);
  return Lookup;
}

TCtdbRecoveryFetch FetchCtdbRecovery(const TCtdbEntry& Entry, const std::atomic<bool>* Cancel,
                                     std::chrono::milliseconds Timeout) {
  TCtdbRecoveryFetch Fetch;
  if (Entry.RecoveryUrl.empty()) {
    Fetch.Reason = "the database has no recovery data for the disc";
    return Fetch;
  }
  const size_t Bytes = Entry.Npar * 2 * CtdbColumns;
  THttpRequest Request;
  Request.Url = Entry.RecoveryUrl;
  Request.UserAgent = ProgramUserAgent();
  Request.Headers = {"Range: bytes=0-" + std::to_string(Bytes - 1)};
  Request.Timeout = Timeout;
  Request.MaxBytes = std::max(MaxRecoveryBytes, Bytes);
  Request.Cancel = Cancel;
  const THttpAnswer Answer = HttpGet(Request);
  if (!Answer.Error.empty() || (Answer.Status != 200 && Answer.Status != 206)) {
    Fetch.Reason = "the recovery data could not be fetched: " + FailureOf(Answer);
    return Fetch;
  }
  Fetch.Data = ParseRecoveryFile(Answer.Body, Entry.Npar);
  if (!Fetch.Data) {
    Fetch.Reason =
        "the recovery file is cut short (" + std::to_string(Answer.Body.size()) + " bytes)";
    return Fetch;
  }
  for (size_t I = 0; I < Entry.Syndromes.size() && I < Entry.Npar; ++I)
    if (Fetch.Data->At(static_cast<unsigned>(I), 0) != Entry.Syndromes[I]) {
      Fetch.Data.reset();
      Fetch.Reason = "the recovery file is not the entry's";
      return Fetch;
    }
  return Fetch;
}

} // namespace disc
