#include "context/mime_type.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

using namespace std::string_literals;

TEST(MimeType, RecognisesContentBeforeTheExtension) {
    struct Case {
        std::string bytes;
        std::string_view mime_type;
    };
    const Case cases[] = {
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"GIF89a\x01\0\x01\0"s, "image/gif"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
        {"RIFF\x24\0\0\0AVI LIST"s, "application/octet-stream"},  // unknown form: the extension (".bin") decides
        {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, "image/bmp"},
        {"BMW owners club"s, "application/octet-stream"},  // "BM" alone is no bitmap
        {"\0\0\x01\0\x01\0\x10\x10"s, "image/vnd.microsoft.icon"},
        {"II*\0\x08\0\0\0"s, "image/tiff"},
        {"\0\0\0\x1C" "ftypavif\0\0\0\0"s, "image/avif"},
        {"\0\0\0\x18" "ftypheic\0\0\0\0"s, "image/heic"},
        {"\0\0\0\x18" "ftypisom\0\0\x02\0"s, "video/mp4"},
        {"ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
        {"\xFF\xFB\x90\x64"s, "audio/mpeg"},
        {"OggS\0\x02"s, "audio/ogg"},
        {"fLaC\0\0\0\x22"s, "audio/flac"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
        {"wOF2\0\x01\0\0"s, "font/woff2"},
        {"wOFF\0\x01\0\0"s, "font/woff"},
        {"\0\x01\0\0\0\x0F\0\x80"s, "font/ttf"},
        {"OTTO\0\x0B"s, "font/otf"},
        {"%PDF-1.7\n"s, "application/pdf"},
        {"PK\x03\x04\x14\0"s, "application/zip"},
        {"\x1F\x8B\x08\0"s, "application/gzip"},
        {"7z\xBC\xAF\x27\x1C\0\x04"s, "application/x-7z-compressed"},
        {"Rar!\x1A\x07\x01\0"s, "application/vnd.rar"},
        {"\xFD" "7zXZ\0\0"s, "application/x-xz"},
        {"BZh91AY&SY"s, "application/x-bzip2"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0"s, "application/x-ole-storage"},
        {"\0asm\x01\0\0\0"s, "application/wasm"},
        // Text marks count after leading white space; HTML tags in any case, closed by " " or ">".
        {"<!DOCTYPE html>"s, "text/html"},
        {" \r\n\t<!doctype HTML>"s, "text/html"},
        {"<html lang=\"zh\">"s, "text/html"},
        {"<HEAD>"s, "text/html"},
        {"<a href=\"/\">"s, "text/html"},
        {"<b>bold</b>"s, "text/html"},
        {"<br>"s, "text/html"},
        {"<p class=x>"s, "text/html"},
        {"<!-- note -->"s, "text/html"},
        {"<script>"s, "text/html"},
        {"<html\nlang=zh>"s, "application/octet-stream"},  // a line break does not close the tag name
        {"<abbr>"s, "application/octet-stream"},
        {"<html"s, "application/octet-stream"},
        {"\n<?xml version=\"1.0\"?>"s, "text/xml"},
        {"#!/bin/sh\n"s, "text/x-shellscript"},
        {"plain words"s, "application/octet-stream"},
        {""s, "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime_type_for(c.bytes, "data.bin"), c.mime_type) << ::testing::PrintToString(c.bytes);
    }
}

TEST(MimeType, TypesBareTextByTheExtensionTable) {
    struct Case {
        std::string_view path;
        std::string_view mime_type;
    };
    const Case cases[] = {
        {"a.bin", "application/octet-stream"}, {"a.css", "text/css"},       {"a.less", "text/css"},
        {"a.sass", "text/css"},                {"a.styl", "text/css"},      {"a.csv", "text/csv"},
        {"a.html", "text/html"},               {"a.ico", "image/vnd.microsoft.icon"},
        {"a.js", "text/javascript"},           {"a.mjs", "text/javascript"}, {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},   {"a.mp4", "video/mp4"},       {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},            {"a.txt", "text/plain"},      {"a.md", "text/html"},
        {"a.xml", "text/html"},                {"a.JS", "text/html"},        {"LICENSE", "text/html"},
        {"a.tar.gz", "text/html"},             {"dir.v2/file", "text/html"}, {"json", "application/json"},
        {"", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(mime_type_for("const x = 1;\n", c.path), c.mime_type) << c.path;
}

TEST(MimeType, SvgIsTypedWithoutLookingAtItsContent) {
    EXPECT_EQ(mime_type_for("<?xml version=\"1.0\"?><svg/>", "icons/a.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("<html>", "icons/a.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("<?xml version=\"1.0\"?><svg/>", "icons/a.svgz"), "text/xml");
}

}  // namespace
}  // namespace wrenholm
