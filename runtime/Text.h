#pragma once

#include <string>
#include <string_view>

// 8-bit text is UTF-8 and wide text is UTF-16. Bytes that are not UTF-8 cross into wide text
// as lone surrogates U+DC80..U+DCFF and come back unchanged, so a file name survives the
// round trip whatever its bytes; any other lone surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);
// The first MaxBytes bytes of Text, less a UTF-8 character they would cut in two.
std::string Utf8Prefix(std::string_view Text, size_t MaxBytes);
// Text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, for formats
// that allow nothing else (tags, comments).
std::string ValidUtf8(std::string_view Text);

// The bytes in base64 (RFC 4648, with padding), as Vorbis comments carry a picture.
std::string Base64(std::string_view Bytes);
// ISO-8859-1, which older formats keep (ID3v1, ID3's 8-bit frames), to and from our UTF-8.
// Characters beyond ISO-8859-1 become '?'; bytes that were not UTF-8 pass unchanged.
std::string Latin1ToUtf8(std::string_view Bytes);
std::string Utf8ToLatin1(std::string_view Text);
