#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tags at the end of a file: APEv2 (read and written) and ID3v1 (stripped, or written in
// place of APEv2 when asked).
namespace mac {

// An item of a tag: its key, its value and the item's flags, which say whether the value is
// UTF-8 text (0) or binary (2).
struct TTagField {
  std::string Key;
  std::string Value;
  uint32_t Flags = 0;
};
inline constexpr uint32_t BinaryItem = 2;
// Fields by key, in the order they were found or set.
using TTagFields = std::vector<TTagField>;

// The work of TagFileSimple and TagFileItems: the items of the file's APEv2 tag (none with
// Clear), then each of Fields set (an empty value removes the key, compared without case);
// every trailing ID3v1 and APE tag is stripped and one new tag appended, none when no item
// remains. A result code of MACDll.h.
int32_t RewriteTag(const std::string& File, const TTagFields& Fields, bool Clear, bool OldId3);

} // namespace mac
