#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.hpp"

namespace varnel::ctl {

enum class Verb { kList, kLatest, kWait, kWho, kWatch, kExport };

// The file export writes.
enum class ExportFormat { kSer2net, kLabgrid };

// What the command line asks for.
struct Invocation {
  enum class Kind { kRun, kHelp, kVersion };
  Kind kind = Kind::kRun;
  std::optional<Verb> verb;  // for kHelp, the verb whose help is asked; none for the command's
  bool json = false;
  bool onlyNew = false;
  std::string match;  // a glob; empty matches everything
  std::optional<long long> timeoutMillis;
  long long settleMillis = 500;
  std::string path;
  // export's: the file, and its options where given (the defaults are the
  // export's own).
  ExportFormat exportFormat = ExportFormat::kSer2net;
  std::optional<std::string> address;
  std::optional<int> portBase;
  std::optional<int> baud;
  std::optional<std::string> group;
};

// The verb named name, if any.
[[nodiscard]] std::optional<Verb> verbNamed(std::string_view name);

// The arguments after the program's name. A failure's message says what is
// wrong in one line ("unknown option --jsn for list"); the caller adds the usage.
[[nodiscard]] Result<Invocation> parseArguments(const std::vector<std::string_view>& args);

// The command's usage: every verb in one line each.
[[nodiscard]] std::string commandUsage();

// One verb's help: its synopsis, what it prints, and its exit statuses.
[[nodiscard]] std::string verbHelp(Verb verb);

}  // namespace varnel::ctl
