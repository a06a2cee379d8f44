// The workflow's small decisions, each at its edges: cutting the model from the reply, the
// menu entry, the full path, and the bounded choice's reading of a reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "workflow/capture_menu.h"
#include "workflow/hardcopy_settings.h"
#include "workflow/scope_link.h"
#include "workflow/start_up.h"

namespace harkopix::workflow {
namespace {

std::string blank_padded(std::string s) {
  s.resize(40, ' ');
  return s;
}

TEST(CutModelTest, Cases) {
  constexpr const char* kNoTek = "names no TEK model";
  constexpr const char* kNoComma = "holds \"TEK\" but no comma after it to end the model";
  constexpr const char* kClose = "has its comma too close after \"TEK\" to hold a model";
  struct Case {
    std::string reply;
    std::optional<std::string> model;
    std::string reason;  // why there is no model
  };
  const Case cases[] = {
      {blank_padded("ID TEK/11801B,V2.3"), "11801B", ""},
      // "TEK" at position 4, comma at position 14: the six characters at positions 8 to 13.
      {blank_padded("ID TEK/ABCDEF,X"), "ABCDEF", ""},
      {blank_padded("ID TEK/,V1"), "", ""},  // one character after TEK, then the comma
      {blank_padded("ID TEK/11801B"), std::nullopt, kNoComma},
      {blank_padded("A,B TEK/11801"), std::nullopt, kNoComma},  // the only comma is before TEK
      {blank_padded("ID TEK,"), std::nullopt, kClose},
      {blank_padded("ID SIM/11801B,V1"), std::nullopt, kNoTek},
      {std::string(40, ' '), std::nullopt, kNoTek},              // silence
      {blank_padded("ID tek/11801B,V1"), std::nullopt, kNoTek},  // the search is case-sensitive
      {blank_padded("TEK/CSA803A,TEK/X,"), "CSA803A", ""},       // the first TEK, the next comma
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_model(c.reply), c.model) << c.reply;
    EXPECT_EQ(no_model_reason(c.reply), c.reason) << c.reply;
  }
}

TEST(ParseEntryTest, WordsAndFileNames) {
  using Kind = MenuChoice::Kind;
  struct Case {
    std::string typed;
    Kind kind;
    std::string file;
    std::string typed_file;  // the same before upper-casing
  };
  const Case cases[] = {
      {"scope1", Kind::kFile, "SCOPE1.TIF", "scope1.TIF"},
      {"abcdefghij", Kind::kFile, "ABCDEFGH.TIF", "abcdefgh.TIF"},
      {"aB.cdefghi", Kind::kFile, "AB.TIF", "aB.TIF"},
      {".x", Kind::kFile, ".TIF", ".TIF"},
      {"", Kind::kFile, ".TIF", ".TIF"},
      {"exit.tif", Kind::kFile, "EXIT.TIF", "exit.TIF"},
      // "\u00e4\u00f6\u00fc" in code page 437: upper-casing changes a to z only.
      {"\x84\x94\x81", Kind::kFile, "\x84\x94\x81.TIF", "\x84\x94\x81.TIF"},
      {"Exit", Kind::kExit, "", ""},
      {"restart", Kind::kRestart, "", ""},
      {"again", Kind::kAgain, "", ""},
      {"restart1", Kind::kFile, "RESTART1.TIF", "restart1.TIF"},
      // The line input already cut trailing blanks.
      {"EXIT ", Kind::kFile, "EXIT .TIF", "EXIT .TIF"},
  };
  for (const auto& c : cases) {
    const MenuChoice choice = parse_entry(c.typed);
    EXPECT_EQ(choice.kind, c.kind) << c.typed;
    EXPECT_EQ(choice.file_name, c.file) << c.typed;
    EXPECT_EQ(choice.typed_file_name, c.typed_file) << c.typed;
  }
}

TEST(FullPathTest, SeparatorOnlyWhenMissing) {
  EXPECT_EQ(full_path("D:\\IMG", "SCOPE1.TIF"), "D:\\IMG\\SCOPE1.TIF");
  EXPECT_EQ(full_path("D:\\IMG\\", "SCOPE1.TIF"), "D:\\IMG\\SCOPE1.TIF");
  EXPECT_EQ(full_path("C:\\", "A.TIF"), "C:\\A.TIF");
}

TEST(BoundedChoiceTest, RepliesWithMaximumTwo) {
  struct Case {
    std::string reply;
    std::optional<std::int16_t> choice;
  };
  const Case cases[] = {
      {"1", 1},
      {" 2", 2},
      {"+2", 2},
      {"2x", 2},
      {"1.4", 1},
      {"1.5", 2},
      {"2.5", 2},
      {"&H2", 2},
      {"2%", 2},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"3", std::nullopt},
      {"-1", std::nullopt},
      {"0.5", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"2e", std::nullopt},
      {"2.5%", std::nullopt},
      {"1E5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choice_from_reply(c.reply, 2), c.choice) << c.reply;
}

}  // namespace
}  // namespace harkopix::workflow
