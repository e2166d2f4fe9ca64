// The record of an interrupted download: read back as written, and read strictly, so
// that a torn or foreign file resumes nothing.
#include "install/partial_download.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::install {
namespace {

PartialDownload sample() {
  PartialDownload download{"https://mirror.example/2026.2.0/quillet-2026.2.0-windows-x64.zip", 83886080, {},
                           "\"6f1ed002ab5595859014ebf0951522d9\""};
  for (size_t i = 0; i < download.sha256.size(); ++i) download.sha256[i] = static_cast<uint8_t>(i * 7);
  return download;
}

TEST(PartialDownload, IsReadBackAsWritten) {
  const std::optional<std::string> text = partial_download_text(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "quillet partial download 1\n"
                   "url https://mirror.example/2026.2.0/quillet-2026.2.0-windows-x64.zip\n"
                   "size 83886080\n"
                   "sha256 00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9\n"
                   "validator \"6f1ed002ab5595859014ebf0951522d9\"\n");
  const std::optional<PartialDownload> read = partial_download_from(*text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, sample().url);
  EXPECT_EQ(read->size, sample().size);
  EXPECT_EQ(read->sha256, sample().sha256);
  EXPECT_EQ(read->validator, sample().validator);
  // A Last-Modified date is a validator too.
  PartialDownload dated = sample();
  dated.validator = "Tue, 03 Feb 2026 10:00:00 GMT";
  EXPECT_EQ(partial_download_from(*partial_download_text(dated))->validator, dated.validator);
}

TEST(PartialDownload, WhatCannotBeSentBackIsNotRecorded) {
  for (const std::string& validator : {std::string(""), std::string("\"a\"\r\nX-Injected: 1"), std::string(9000, 'v')}) {
    PartialDownload download = sample();
    download.validator = validator;
    EXPECT_FALSE(partial_download_text(download)) << validator;
  }
  PartialDownload download = sample();
  download.url += "\x1b[2J";
  EXPECT_FALSE(partial_download_text(download));
}

TEST(PartialDownload, AnythingButAWholeRecordIsRefused) {
  const std::string text = *partial_download_text(sample());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::string refused[] = {
      "",
      text.substr(0, text.size() - 1),              // cut before its last line end
      text.substr(0, text.find("validator")),       // cut after a line
      text + "extra 1\n",                           // more than a record holds
      replaced("quillet partial download 1", "quillet partial download 2"),
      replaced("size 83886080", "size 083886080"),
      replaced("size 83886080", "size 0"),
      replaced("size 83886080", "size 8388608x"),
      replaced("size 83886080", "size 99999999999999999999999"),
      replaced("sha256 00", "sha256 0"),
      replaced("sha256 00070e", "sha256 00070E"),  // not as written
      replaced("url https", "URL https"),
      replaced("\nsize", "\r\nsize"),
      std::string(kMaxPartialRecordBytes + 1, 'x'),
  };
  for (const std::string& record : refused) EXPECT_FALSE(partial_download_from(record)) << record;
}

}  // namespace
}  // namespace quillet::install
