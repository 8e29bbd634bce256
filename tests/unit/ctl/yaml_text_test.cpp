#include "ctl/yaml_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnel::ctl {
namespace {

TEST(YamlScalar, PlainOnlyWhereNothingElseCanBeRead) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"A50285BI", "A50285BI"},
      {"F4:12:FA:4F:9D:10", "F4:12:FA:4F:9D:10"},  // a letter first: no sexagesimal number
      {"pci-0000:00:14.0-usb-0:4:1.1", "pci-0000:00:14.0-usb-0:4:1.1"},
      {"/dev/cu.usbserial-1420", "/dev/cu.usbserial-1420"},
      // What YAML 1.1 reads as numbers, booleans and null.
      {"0001", "'0001'"},
      {"12:30:45", "'12:30:45'"},
      {"1e5", "'1e5'"},
      {"0x1f", "'0x1f'"},
      {".inf", "'.inf'"},
      {"-1", "'-1'"},
      {"yes", "'yes'"},
      {"No", "'No'"},
      {"ON", "'ON'"},
      {"y", "'y'"},
      {"null", "'null'"},
      {"~", "'~'"},
      // What a plain scalar cannot hold.
      {"key:", "'key:'"},
      {"a: b", "'a: b'"},
      {"two words", "'two words'"},
      {"it's", "'it''s'"},
      {"&anchor", "'&anchor'"},
      {"*alias", "'*alias'"},
      {"!tag", "'!tag'"},
      // What can be written nowhere in the file.
      {"", std::nullopt},
      {"x#y", std::nullopt},        // labgrid's template: a statement or a comment
      {"{{ 7*7 }}", std::nullopt},  // labgrid's template: an expression
      {"a\nb: c", std::nullopt},
      {"tab\there", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"\x7f", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(yamlScalar(text), want) << text;
  }
}

}  // namespace
}  // namespace varnel::ctl
