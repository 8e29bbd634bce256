#include "pkg/http/sniff.hpp"

#include <array>
#include <cstdint>

namespace varnel::http {

namespace {

// The signature kinds of the WHATWG MIME Sniffing Standard: an exact prefix,
// a pattern under a mask (optionally after leading white space), an HTML tag
// that must be followed by a tag-terminating byte, the MP4 "ftyp" box, and the
// binary-byte test that separates text from everything else.
enum class Kind { kExact, kMasked, kHtml, kMp4, kText };

struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // kMasked only; same length as pattern
  bool skipWhiteSpace;    // kMasked only
  std::string_view type;
};

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

constexpr Signature html(std::string_view tag) { return {Kind::kHtml, tag, {}, true, kHtmlType}; }
constexpr Signature exact(std::string_view pattern, std::string_view type) {
  return {Kind::kExact, pattern, {}, false, type};
}
constexpr Signature masked(std::string_view pattern, std::string_view mask, std::string_view type,
                           bool skipWhiteSpace = false) {
  return {Kind::kMasked, pattern, mask, skipWhiteSpace, type};
}

using namespace std::string_view_literals;

// Order matters: the standard tests the groups in this order, and within the
// audio/video group the order is prescribed too.
constexpr std::array kSignatures = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true),
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),

    // Byte-order marks. The two UTF-16 ones ask for four bytes, the last two
    // of any value, as the standard's patterns do.
    masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    exact("\xEF\xBB\xBF", "text/plain; charset=utf-8"),

    // Images.
    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("RIFF\x00\x00\x00\x00WEBPVP"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"),
    exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    exact("\xFF\xD8\xFF", "image/jpeg"),

    // Audio and video.
    masked(".snd", "\xFF\xFF\xFF\xFF", "audio/basic"),
    masked("FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    masked("ID3", "\xFF\xFF\xFF", "audio/mpeg"),
    masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", "application/ogg"),
    masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "audio/midi"),
    masked("RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
    masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    Signature{Kind::kMp4, {}, {}, false, "video/mp4"},
    exact("\x1A\x45\xDF\xA3", "video/webm"),

    // Fonts: Embedded OpenType carries "LP" at offset 34.
    masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),

    // Archives. RAR is matched by the signatures RAR itself documents
    // (versions 1.5 to 4 and 5), which the standard's table gets wrong.
    exact("\x1F\x8B\x08", "application/x-gzip"),
    exact("PK\x03\x04", "application/zip"),
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),

    exact("\x00\x61\x73\x6D"sv, "application/wasm"),

    Signature{Kind::kText, {}, {}, false, "text/plain; charset=utf-8"},
};

// White space as the standard defines it for sniffing: no vertical tab.
bool isWhiteSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

bool isTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool matchesMasked(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const auto value =
        static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(sig.mask[i]);
    if (value != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// The pattern is upper case; the data matches it in either case.
bool matchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (tag[i] >= 'A' && tag[i] <= 'Z') c &= 0xDF;
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  return isTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand, the major
// brand or a compatible one.
bool matchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
  };
  const std::size_t boxSize = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t offset = 8; offset < boxSize; offset += 4) {
    if (offset == 12) continue;  // the major brand's version number
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

bool matches(const Signature& sig, std::string_view data, std::size_t firstNonWhiteSpace) {
  switch (sig.kind) {
    case Kind::kExact:
      return data.substr(0, sig.pattern.size()) == sig.pattern;
    case Kind::kMasked:
      return matchesMasked(sig.skipWhiteSpace ? data.substr(firstNonWhiteSpace) : data, sig);
    case Kind::kHtml:
      return matchesHtml(data.substr(firstNonWhiteSpace), sig.pattern);
    case Kind::kMp4:
      return matchesMp4(data);
    case Kind::kText:
      for (char c : data.substr(firstNonWhiteSpace)) {
        if (isBinary(static_cast<unsigned char>(c))) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::size_t firstNonWhiteSpace = 0;
  while (firstNonWhiteSpace < data.size() &&
         isWhiteSpace(static_cast<unsigned char>(data[firstNonWhiteSpace]))) {
    ++firstNonWhiteSpace;
  }
  for (const auto& sig : kSignatures) {
    if (matches(sig, data, firstNonWhiteSpace)) return sig.type;
  }
  return "application/octet-stream";
}

}  // namespace varnel::http
