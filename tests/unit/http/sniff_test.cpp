/*
 * Runs detectContentType over hand-made byte strings and compares its answer, charset suffix
 * included, with an exact string. A table covers one signature or near miss per row, while a
 * separate test moves a telling byte across the kSniffLength boundary to pin how much of the input
 * counts. The cases share no state, so rows can be added or reordered freely.
 */
#include "pkg/http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel::http {
namespace {

using namespace std::string_literals;

struct SniffCase {
  const char* label;
  // Owns its bytes with their length, so a row can hold NUL bytes that a C string would end at.
  std::string data;
  std::string_view expected;
};

TEST(DetectContentType, MatchesSignaturesInTheStandardsOrder) {
  // The first four bytes are the big-endian box size: 0x18 = 24 = 4 + 8 ("ftypisom") + 4 + 8
  // ("isommp41"). The major brand is isom, so the match has to come from mp41 further in. The row
  // with size 0x20 = 32 holds just 16 bytes and must not match.
  const std::string mp4Box = "\x00\x00\x00\x18"s + "ftypisom" + "\x00\x00\x02\x00"s + "isommp41";
  // A literal with NUL bytes needs the s suffix, or the string would stop at the first one. Some
  // literals are split because a hex escape takes every hex digit after it: "\x00asm" would read
  // the a as part of the escape.
  const SniffCase cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype after white space", " \t\r\n\x0C<!DOCTYPE HTML>", "text/html; charset=utf-8"},
      {"html tag in lower case", "<html><body>", "text/html; charset=utf-8"},
      {"html tag followed by a space", "<p class=x>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag not terminated", "<pre>", "text/plain; charset=utf-8"},
      {"tag cut off at the end", "<HTML", "text/plain; charset=utf-8"},
      {"vertical tab is not white space", "\x0B<html>", "application/octet-stream"},
      {"xml after white space", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"pdf only at offset zero", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-16 bom needs four bytes", "\xFE\xFF", "text/plain; charset=utf-8"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"ico", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
      {"cur", "\x00\x00\x02\x00\x01"s, "image/x-icon"},
      {"bmp", "BM\x00\x01"s, "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a", "image/gif"},
      {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"au", ".snd\x00"s, "audio/basic"},
      {"aiff", "FORM\x01\x02\x03\x04"s + "AIFF", "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"avi", "RIFF\x01\x02\x03\x04"s + "AVI LIST", "video/avi"},
      {"wave", "RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
      {"mp4 brand among the compatible ones", mp4Box, "video/mp4"},
      {"mp4 box larger than the data", "\x00\x00\x00\x20"s + "ftypmp42" + "\x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x01", "video/webm"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"otf", "OTTO\x00"s, "font/otf"},
      {"font collection", "ttcf\x00"s, "font/collection"},
      {"woff", "wOFF\x00"s, "font/woff"},
      {"woff2", "wOF2\x00"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm", "\x00"s + "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"plain text with escape and form feed", "a\x1B[0m\x0C", "text/plain; charset=utf-8"},
      {"utf-8 text", "中文", "text/plain; charset=utf-8"},
      {"nul byte", "ab\x00"s, "application/octet-stream"},
      {"control byte 0x1F", "ab\x1F", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as the loop goes on after a mismatch.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detectContentType(c.data), c.expected);
  }
}

TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  std::string data(kSniffLength, 'a');
  // The NUL sits at index kSniffLength, one past the window, so the text verdict stands.
  EXPECT_EQ(detectContentType(data + '\x00'), "text/plain; charset=utf-8");
  // Now the last byte inside the window is binary, which is enough to change the verdict.
  data.back() = '\x01';
  EXPECT_EQ(detectContentType(data), "application/octet-stream");
  // White space fills the whole window, so the tag after it goes unseen although leading white
  // space is otherwise skipped.
  EXPECT_EQ(detectContentType(std::string(kSniffLength, ' ') + "<html>"),
            "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace varnel::http
