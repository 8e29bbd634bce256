/*
 * Turns the words after the program's name into an Invocation, and writes the usage and help texts
 * from the same table of verbs. parseArguments works in stages: the first word picks help, version
 * or a verb, a scan looks for a help flag, a loop converts the options and collects the operands,
 * and the operands are then checked against the verb. An error ends the parse at once, so one
 * fault is reported per run. Nothing is kept between calls.
 */
#include "ctl/arguments.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "ctl/export_names.hpp"
#include "ctl/labgrid_export.hpp"
#include "ctl/ser2net_export.hpp"

namespace varnel::ctl {

namespace {

// One verb's row. The views point at string literals, so they stay valid for the whole run.
struct VerbText {
  Verb verb;
  std::string_view name;
  std::string_view synopsis;
  std::string_view help;
};

// The usage lists the verbs in this order, and textOf falls back on the first row. The synopses
// are text only: what the parser accepts is decided by takesOption and needsValue, so a new option
// has to be added in those as well. The second line of export's synopsis carries its own indent
// and program name, since commandUsage and verbHelp put them before the first line only.
constexpr VerbText kVerbs[] = {
    {Verb::kList, "list", "list [--json] [--match GLOB]",
     "One line per board, newest first: the node to open, its other nodes, the product, its\n"
     "VID:PID and serial, how long ago it appeared, the processes holding it and what its name\n"
     "promises; then a \"no port:\" line for each USB board without a serial port, saying why.\n"
     "The product is the device's own, else the name of its VID:PID in the table of known\n"
     "devices, else a guess from the node's name, marked \"(guess)\". --json prints one JSON\n"
     "document instead, with each board's USB device, identity, stable paths and board.\n"
     "--match keeps the boards GLOB matches, as wait's does.\n"
     "Exit status: 0, or 1 when the device directory cannot be read.\n"},
    {Verb::kLatest, "latest", "latest",
     "Prints the node of the USB device that appeared last (the cu. node where there is one),\n"
     "never a built-in or Bluetooth port nor a UART of the machine itself.\n"
     "Exit status: 0, or 1 when there is none (the reason on standard error).\n"},
    {Verb::kWait, "wait", "wait [--new] [--match GLOB] [--timeout SECONDS] [--settle MS]",
     "Waits for a device and prints its node once it has settled for --settle milliseconds\n"
     "(default 500), so that it can be opened. Without --new a matching device already there\n"
     "is printed at once; with --new only one that was not there when the wait began counts\n"
     "(unplugged and plugged again counts as new). --match keeps devices whose path, node name\n"
     "or name without cu./tty. matches GLOB, or whose USB device does: a VID:PID (10c4:ea60,\n"
     "303a:*, hex of either case), or its serial, product, maker or the table's name for it.\n"
     "The nodes of one board count once.\n"
     "  pio run -t upload --upload-port \"$(varnelctl wait --new)\"\n"
     "Exit status: 0 printed; 2 several different devices (listed on standard error, none\n"
     "picked); 3 timed out; 1 the device directory cannot be read.\n"},
    {Verb::kWho, "who", "who PATH",
     "Lists the processes holding PATH or its twin open, one \"PID COMMAND NODE\" line each, with\n"
     "the kill command on standard error. PATH may be a node's path, its name, or the name\n"
     "without cu./tty.\n"
     "Exit status: 0 some are listed; 1 none (or no such node).\n"},
    {Verb::kWatch, "watch", "watch [--json]",
     "Prints one line per change until interrupted: appeared, gone, moved (gone and back within\n"
     "5 s, perhaps under another name), held and freed (a process opened or closed it). --json\n"
     "prints one JSON object per line.\n"
     "Exit status: 130 on Ctrl-C; 1 when the device directory cannot be read.\n"},
    {Verb::kExport, "export",
     "export ser2net [--match GLOB] [--address ADDR] [--port BASE] [--baud N]\n"
     "       varnelctl export labgrid [--match GLOB] [--group NAME] [--baud N]",
     "Prints a configuration file that shares the serial ports with other machines: every USB\n"
     "serial port, or those --match selects (as wait's does; a built-in or Bluetooth port only\n"
     "so). Each port is named by its product and serial number (or USB socket), and opened by\n"
     "the link udev keeps for it (/dev/serial/by-id, or by-path where the serial does not tell\n"
     "it apart, with a comment saying why; on macOS its cu. node).\n"
     "ser2net: YAML for ser2net 4 (ser2net -c FILE), one telnet RFC 2217 port each on --address\n"
     "(default 127.0.0.1), at --port (default 20000) plus a slot from 0 to 999 that the port's\n"
     "path picks, so that it keeps its TCP port when others come or go; the line at --baud\n"
     "(default 115200) until the client sets its own. Open rfc2217://HOST:PORT from pyserial,\n"
     "esptool or PlatformIO.\n"
     "labgrid: a labgrid exporter's YAML (labgrid-exporter FILE), the ports as USBSerialPort\n"
     "resources matched by udev's properties (RawSerialPort on macOS) in the group --group\n"
     "(default the host name), at --baud.\n"
     "Exit status: 0, also with no port; 1 when the device directory cannot be read.\n"},
};

// Falls back on the first row for a verb without one, so the reference is valid in either case.
const VerbText& textOf(Verb verb) {
  for (const VerbText& text : kVerbs) {
    if (text.verb == verb) return text;
  }
  return kVerbs[0];
}

// "1.5" seconds as 1500 ms: digits with perhaps one point among them, and
// nothing else, rounded to the millisecond. Read by hand, since the C++
// library of macOS has no floating-point from_chars.
std::optional<long long> parseSeconds(std::string_view text) {
  // Without a point, find gives npos and the whole text is the integer part. A second point lands
  // in the fraction and fails the digit test, so "1.5.2" is refused.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digitsOnly = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // One side of the point may be empty, but not both: ".5" is 500 ms and "5." is 5000 ms, while
  // "." and the empty text fail. Nine integer digits at most keep the sum and the factor of 1000
  // far within a long long.
  if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction) ||
      whole.size() > 9) {
    return std::nullopt;
  }
  long long millis = 0;
  for (const char c : whole) millis = millis * 10 + (c - '0');
  millis *= 1000;
  // The first three fraction digits count 100, 10 and 1 ms: "1.25" gives 1000 + 200 + 50 = 1250.
  long long scale = 100;
  for (const char c : fraction.substr(0, 3)) {
    millis += (c - '0') * scale;
    scale /= 10;
  }
  // Only the fourth digit decides the rounding, and the carry needs no extra care because millis
  // is one number: "1.9996" gives 1999 + 1 = 2000.
  if (fraction.size() > 3 && fraction[3] >= '5') ++millis;
  return millis;
}

// from_chars stops at the first character it can't use, so comparing stop with the end is what
// refuses "500ms". A number too large for the type comes back through ec. The upper limit is one
// hour.
std::optional<long long> parseMillis(std::string_view text) {
  long long millis = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, millis);
  if (text.empty() || ec != std::errc() || stop != end || millis < 0 || millis > 3'600'000) {
    return std::nullopt;
  }
  return millis;
}

// Answers by verb alone. For export it admits the options of both formats, because the format is
// an operand that may come after them; parseArguments sorts out the wrong pairs once it knows the
// format. The help flags are missing here since they are handled before the option loop.
bool takesOption(Verb verb, std::string_view option) {
  switch (verb) {
    case Verb::kList:
      return option == "--json" || option == "--match";
    case Verb::kWatch:
      return option == "--json";
    case Verb::kExport:
      return option == "--match" || option == "--address" || option == "--port" ||
             option == "--baud" || option == "--group";
    case Verb::kWait:
      return option == "--new" || option == "--match" || option == "--timeout" ||
             option == "--settle";
    case Verb::kLatest:
    case Verb::kWho:
      return false;
  }
  return false;
}

// parseArguments dereferences the value of the options named here without a further test, so an
// option that reads one must be in this list. The others are flags and refuse a value.
bool needsValue(std::string_view option) {
  return option == "--match" || option == "--timeout" || option == "--settle" ||
         option == "--address" || option == "--port" || option == "--baud" || option == "--group";
}

// A whole decimal number from low to high, and nothing else.
std::optional<int> parseNumber(std::string_view text, int low, int high) {
  // The test for a leading '-' also refuses "-0", which from_chars reads as 0 and a range holding
  // 0 would let through. Overflow is reported in ec, so number is compared with the limits only
  // after a successful read.
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || text.front() == '-' || ec != std::errc() || stop != end || number < low ||
      number > high) {
    return std::nullopt;
  }
  return number;
}

// The rates a serial line is set to, from the slowest a driver takes to the
// fastest USB bridges (12 Mbaud).
constexpr int kLowestBaud = 50;
constexpr int kHighestBaud = 12'000'000;

}  // namespace

// The match is exact and case-sensitive. "help" has no row, so "help help" ends as an unknown
// verb.
std::optional<Verb> verbNamed(std::string_view name) {
  for (const VerbText& text : kVerbs) {
    if (text.name == name) return text.verb;
  }
  return std::nullopt;
}

// The texts that are kept are copied into strings, so the views need to live only for the call. An
// option given twice keeps its last value: "--baud 9600 --baud 115200" gives 115200.
Result<Invocation> parseArguments(const std::vector<std::string_view>& args) {
  Invocation invocation;
  if (args.empty()) return Error("a verb is missing");
  const std::string_view first = args.front();
  // Only the first word is looked at, and what follows --help or -h is ignored. After "help" just
  // one more word counts, so "help wait extra" shows the help of wait.
  if (first == "--help" || first == "-h" || first == "help") {
    invocation.kind = Invocation::Kind::kHelp;
    if (first == "help" && args.size() > 1) {
      invocation.verb = verbNamed(args[1]);
      if (!invocation.verb) return Error("unknown verb " + std::string(args[1]));
    }
    return invocation;
  }
  if (first == "--version" || first == "-V") {
    invocation.kind = Invocation::Kind::kVersion;
    return invocation;
  }
  invocation.verb = verbNamed(first);
  if (!invocation.verb) {
    if (first.starts_with("-")) return Error("unknown option " + std::string(first));
    return Error("unknown verb " + std::string(first));
  }
  const Verb verb = *invocation.verb;
  const std::string verbName(textOf(verb).name);

  // Help wins over whatever else is wrong on the line.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    // The verb is already set, so this asks for that verb's help. The scan ends at "--", which
    // lets "who -- --help" name a node. It doesn't know which words are values: "--match -h" shows
    // the help, while "--match=-h" passes the pattern.
    if (args[i] == "--help" || args[i] == "-h") {
      invocation.kind = Invocation::Kind::kHelp;
      return invocation;
    }
  }

  std::vector<std::string_view> operands;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" and an empty word are operands too, as is each word after "--".
    if (optionsEnded || !arg.starts_with("-") || arg == "-") {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view option = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=', so "--match=a=b" has the value "a=b". "--match=" gives a value that
    // is present but empty, which keeps the next argument from being taken in its place.
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      option = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // Comes before the value is fetched, so an unknown option doesn't consume the next word, and
    // the message names the option without its "=value".
    if (!takesOption(verb, option)) {
      return Error("unknown option " + std::string(option) + " for " + verbName);
    }
    if (needsValue(option)) {
      if (!value) {
        if (i + 1 == args.size()) return Error(std::string(option) + " needs a value");
        // Takes the next word whatever it looks like: in "--match --json" the pattern is "--json".
        // Advancing i keeps the loop from reading that word again.
        value = args[++i];
      }
    } else if (value) {
      return Error(std::string(option) + " takes no value");
    }
    if (option == "--json") {
      invocation.json = true;
    } else if (option == "--new") {
      invocation.onlyNew = true;
    } else if (option == "--match") {
      // An empty match in the Invocation means everything, so a pattern from an unset shell
      // variable would quietly select all devices instead of failing.
      if (value->empty()) return Error("--match needs a pattern");
      invocation.match = std::string(*value);
    } else if (option == "--timeout") {
      // A failed read leaves the field empty, the same as no timeout given, so it has to end in an
      // error here.
      invocation.timeoutMillis = parseSeconds(*value);
      if (!invocation.timeoutMillis) {
        return Error("--timeout takes seconds, not " + std::string(*value));
      }
    } else if (option == "--settle") {
      // settleMillis is no optional and holds a default, so the result is tested in a local first.
      const auto millis = parseMillis(*value);
      if (!millis) {
        return Error("--settle takes milliseconds (0 to 3600000), not " + std::string(*value));
      }
      invocation.settleMillis = *millis;
    } else if (option == "--address") {
      if (!isListenAddress(*value)) {
        return Error("--address takes an IP address or a host name, not " + std::string(*value));
      }
      invocation.address = std::string(*value);
    } else if (option == "--port") {
      // The base must leave room for the last slot. With the slots 0 to 999 that the help names,
      // the highest base is 65535 - 999 = 64536, whose last port is 65535.
      invocation.portBase = parseNumber(*value, 1, 65535 - (kTcpPortSlots - 1));
      if (!invocation.portBase) {
        return Error("--port takes a TCP port from 1 to " +
                     std::to_string(65535 - (kTcpPortSlots - 1)) + " (it and the " +
                     std::to_string(kTcpPortSlots - 1) + " after it are used), not " +
                     std::string(*value));
      }
    } else if (option == "--baud") {
      invocation.baud = parseNumber(*value, kLowestBaud, kHighestBaud);
      if (!invocation.baud) {
        return Error("--baud takes bits per second (" + std::to_string(kLowestBaud) + " to " +
                     std::to_string(kHighestBaud) + "), not " + std::string(*value));
      }
    } else if (option == "--group") {
      if (!isGroupName(*value)) {
        return Error("--group takes letters, digits, '.', '_' and '-', not " + std::string(*value));
      }
      invocation.group = std::string(*value);
    }
  }

  // Operands are judged only after the whole line is read, so options may stand on either side of
  // them: "export --baud 9600 ser2net" and "export ser2net --baud 9600" mean the same.
  if (verb == Verb::kWho) {
    if (operands.empty()) return Error("who needs a PATH");
    if (operands.size() > 1) return Error("who takes one PATH");
    invocation.path = std::string(operands.front());
  } else if (verb == Verb::kExport) {
    if (operands.empty()) return Error("export needs a format: ser2net or labgrid");
    if (operands.size() > 1) return Error("export takes one format");
    if (operands.front() == "ser2net") {
      invocation.exportFormat = ExportFormat::kSer2net;
      // Refused rather than ignored, so that a user doesn't believe the option took effect.
      // --match and --baud apply to both formats and need no such test.
      if (invocation.group) return Error("--group is for export labgrid");
    } else if (operands.front() == "labgrid") {
      invocation.exportFormat = ExportFormat::kLabgrid;
      if (invocation.address) return Error("--address is for export ser2net");
      if (invocation.portBase) return Error("--port is for export ser2net");
    } else {
      return Error("unknown export format " + std::string(operands.front()) +
                   " (ser2net or labgrid)");
    }
  } else if (!operands.empty()) {
    // Names the first stray operand only. The remaining verbs take options alone.
    return Error(verbName + " takes no operand " + std::string(operands.front()));
  }
  return invocation;
}

// Seven spaces are as wide as "usage: ", so the program names line up below each other.
std::string commandUsage() {
  std::string usage = "usage: varnelctl VERB [OPTIONS]\n";
  for (const VerbText& text : kVerbs) {
    usage += "       varnelctl ";
    usage += text.synopsis;
    usage += '\n';
  }
  usage +=
      "       varnelctl --help | help VERB | VERB --help | --version\n"
      "Asks the Varnel service on localhost:19527 when it runs, and reads /dev itself when not;\n"
      "never opens a serial node. Exit status 64 for bad arguments, 130 on Ctrl-C.\n";
  return usage;
}

std::string verbHelp(Verb verb) {
  // The help text ends in its own line break, so only the synopsis gets one added.
  const VerbText& text = textOf(verb);
  return "usage: varnelctl " + std::string(text.synopsis) + "\n" + std::string(text.help);
}

}  // namespace varnel::ctl
