// The signature scan: compile failures and warnings, matches, no match, a
// double match, an empty buffer, refused includes, and the program's rule
// set over one sample of each signature and a few plain buffers.
#include "veltrix/antivirus/antivirus_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

// Builds AntivirusScanner objects from rule assets and checks the rule name that scan() stores
// through its last argument. The suite loads one test archive into the shared asset manager and
// clears it at the end, while each test reads the rules through a cache of its own. The result
// pointer must be null before a scan and stays null when nothing matches. Rule sets that do not
// compile and buffers matched by two rules surface as CheckException, whose text the tests
// compare.
std::string test_rule(const char* name) {
  return std::string("/workload/cpu/antivirus/test/") + name + ".yara";
}

class AntivirusScannerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_ANTIVIRUS_TEST_ARCHIVE_DIR));
    base::AssetManager::instance()->load_archive(VELTRIX_ANTIVIRUS_TEST_ARCHIVE);
    // The directory override is needed only for the load; dropping it here keeps it from reaching
    // other suites in the same program.
    base::PathService::clear_overrides();
  }
  static void TearDownTestSuite() { base::AssetManager::instance()->clear(); }

  base::AssetCache cache_{base::AssetManager::instance()};
};

// Returns the text of the failed check, or an empty string if the rules compile. An exception of
// another type passes through and fails the calling test.
std::string check_failure(base::AssetCache* cache, const std::vector<std::string>& sources) {
  try {
    AntivirusScanner scanner(cache, sources);
  } catch (const CheckException& e) {
    return e.what();
  }
  return "";
}

TEST_F(AntivirusScannerTest, ErrorsStopCompilationWarningsDoNot) {
  // The valid rule comes first: one bad source is enough to refuse the whole set.
  EXPECT_EQ(check_failure(&cache_, {test_rule("first"), test_rule("broken")}),
            "error_level != YARA_ERROR_LEVEL_ERROR check failed");
  // An include would read a host file: refused like a syntax error.
  EXPECT_EQ(check_failure(&cache_, {test_rule("include")}),
            "error_level != YARA_ERROR_LEVEL_ERROR check failed");
  // Compiles despite its "may slow down scanning" warning.
  AntivirusScanner scanner(&cache_, {test_rule("warning"), test_rule("first")});
  const char* match = nullptr;
  // The length of 20 leaves out the terminating zero, so the engine sees just the text.
  scanner.scan("FIRST-MAGIC and more", 20, &match);
  EXPECT_STREQ(match, "first");
  // The engine can be started again after a failed construction.
  EXPECT_EQ(check_failure(&cache_, {test_rule("broken")}),
            "error_level != YARA_ERROR_LEVEL_ERROR check failed");
}

TEST_F(AntivirusScannerTest, MissingRuleAssetThrows) {
  EXPECT_ANY_THROW(AntivirusScanner(&cache_, {test_rule("absent")}));
}

TEST_F(AntivirusScannerTest, ScansIntoTheResultSlot) {
  AntivirusScanner scanner(&cache_, {test_rule("first"), test_rule("second"), test_rule("third")});
  struct Case {
    std::string buffer;
    const char* rule;
  };
  // The expected value is the name of a rule, not of an asset: "empty" comes from one of the three
  // sources above.
  const Case cases[] = {
      {"FIRST-MAGIC", "first"},
      {"xFIRST-MAGIC", nullptr},  // anchored at 0
      {"plain text", nullptr},
      {"..DOUBLE..", "second"},
      {"", "empty"},  // an empty buffer is scanned: filesize == 0 holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    const char* match = nullptr;
    scanner.scan(c.buffer.data(), c.buffer.size(), &match);
    if (c.rule == nullptr)
      EXPECT_EQ(match, nullptr);
    else
      EXPECT_STREQ(match, c.rule);
  }
  // "DOUBLE-TOO" matches "second" and "third": at most one rule may match.
  const char* match = nullptr;
  try {
    // The first match fills the slot and the second finds it occupied, which is what the check's
    // text reports. The same check would fail on a pointer that still held an earlier result.
    scanner.scan("DOUBLE-TOO", 10, &match);
    ADD_FAILURE() << "no failure";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "*match == nullptr check failed");
  }
}

TEST_F(AntivirusScannerTest, ScansFromManyThreads) {
  AntivirusScanner scanner(&cache_, {test_rule("first"), test_rule("second")});
  // Threads only count mismatches, and the assertion is made once, after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // More threads than the engine's old per-rules limit of 32.
  for (int t = 0; t < 40; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and lives until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Parity picks the buffer: thread 0 starts with "..DOUBLE" and thread 1 with
        // "FIRST-MAGIC", so the threads mix both inputs and a result leaking from one scan into
        // another would show.
        const std::string buffer = (i + t) % 2 ? "FIRST-MAGIC" : "..DOUBLE";
        const char* match = nullptr;
        scanner.scan(buffer.data(), buffer.size(), &match);
        // The null test comes first, since a std::string must not be built from a null pointer.
        if (match == nullptr || std::string(match) != ((i + t) % 2 ? "first" : "second")) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The program's 19 rules compile cleanly, and each signature sample matches
// its rule alone.
TEST_F(AntivirusScannerTest, ProgramRulesMatchOneEach) {
  // Without a source list the scanner compiles the program's own rule set.
  AntivirusScanner scanner(&cache_);
  ASSERT_EQ(antivirus_rule_files().size(), 19u);
  // Each replacement puts in as many bytes as it takes out, so the buffer keeps its size and the
  // second marker stays at 36000.
  std::string iso(40960, '\0');
  iso.replace(32769, 5, "CD001");
  iso.replace(36000, 11, "AUTORUN.INF");
  const std::string ole("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
  // Two-byte characters, low byte first: 6 letters give 12 bytes, and the 16 letters below give
  // 32. The lengths are explicit because of the embedded zeros.
  const std::string ieuser("I\0E\0U\0s\0e\0r\0", 12);
  const std::string repack("S\0p\0e\0c\0i\0a\0l\0i\0s\0t\0R\0e\0p\0a\0c\0k\0", 32);
  std::string tar(512, '\0');
  tar.replace(0, 17, "bundle/readme.txt");
  tar.replace(257, 5, "ustar");
  struct Case {
    std::string buffer;
    const char* rule;
  };
  // A sample that matched two rules would throw in scan(), so these rows also prove that rules
  // exclude each other: a PDF with /URI must not match "pdf", and the sample holding both author
  // strings must give only "specialist_repack_doc". "\x7f" stands apart from "ELF" because E would
  // be read as another hex digit.
  const Case cases[] = {
      {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), "jpeg"},
      {"%PDF-1.7\n1 0 obj", "pdf"},
      {"#!/usr/bin/env ruby\nputs 1", "ruby"},
      {tar, "tar"},
      {"; AutoIt Version: 3\nRun()", "autoit"},
      {std::string("MZ\x90\x00\x03\x00\x00\x00....enigma1", 20), "enigma_stub"},
      {"%PDF-1.4 /URI (http://x)", "generic_phishing_pdf"},
      {"\x89HID\r\npayload", "hidden"},
      {ole + "...." + ieuser, "ieuser_author_doc"},
      {iso, "iso_exec"},
      {std::string("L\x00\x00\x00\x01\x14\x02\x00", 8), "lnk_ruleset"},
      {"#!/bin/sh\necho x | base64 -d", "malscript_tricks"},
      {std::string("\x7f" "ELF\x02\x01\x01\x09..minitor-agent", 23), "minitor"},
      {"%PDF-1.5 /oauth2/authorize", "oauth_phishing_pdf"},
      {"\r\n FAS4-FILE ;" + ole, "olefile_in_cad_fas_lsp"},
      {std::string("\xe4\x52\x5c\x7b\x8c\xd8\xa7\x4d\xae\xb1\x53\x78\xd0\x29\x96\xd3", 16) +
           "C:\\a\\obj\\Release\\a.pdb",
       "onenote_buildpath"},
      {ole + "...." + ieuser + repack, "specialist_repack_doc"},
      {std::string("MZP\x00\x02\x00\x00\x00...vmp0", 16), "vmprotectstub"},
      {"GIF89a....<?php echo 1; ?>", "webshell_in_image"},
      {std::string("\x7f" "ELF\x02\x01\x01\x00 plain", 14), nullptr},
      {"%PDF-1.4 no link", nullptr},
      {"text with %PDF-1.7 inside", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Rows without an expected rule are labelled by their buffer.
    SCOPED_TRACE(c.rule ? c.rule : c.buffer);
    const char* match = nullptr;
    scanner.scan(c.buffer.data(), c.buffer.size(), &match);
    if (c.rule == nullptr)
      EXPECT_EQ(match, nullptr);
    else
      EXPECT_STREQ(match, c.rule);
  }
}

}  // namespace
}  // namespace veltrix
