/*
 * Checks how varnelctl's words become an Invocation, or an error whose message is compared to the
 * letter. The tables come in pairs, one of lines that parse and one of lines that are refused,
 * first for the everyday verbs and then for export; help and version have a table of their own.
 * Every row goes through parseArguments afresh, so no row depends on another. The last test leaves
 * parsing aside and holds the general usage text and each verb's help to the same wording.
 */
#include "ctl/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnel::ctl {
namespace {

// Gives the braced lists in the tables a definite type. The views point into string literals,
// which last as long as the program, so the tables may keep them. The program's own name is not
// among the words: the first one is the verb, and words({}) stands for a line with nothing on it.
std::vector<std::string_view> words(std::initializer_list<std::string_view> list) { return list; }

// All the fields below are compared on every row, also those the row's words don't touch, so the
// defaults are checked along with the options.
TEST(ParseArguments, ReadsEachVerbAndItsOptions) {
  struct Case {
    std::vector<std::string_view> args;
    Verb verb;
    bool json;
    bool onlyNew;
    std::string match;
    // Nothing given and zero are different answers: "wait" alone leaves nullopt, while "--timeout
    // 0" gives 0.
    std::optional<long long> timeoutMillis;
    // Not optional, unlike the timeout: without --settle it is 500, even for verbs that don't
    // wait.
    long long settleMillis;
    std::string path;
  };
  // The timeout is typed in seconds and kept in milliseconds: "2.5" gives 2500 and ".25" gives
  // 250. "1.0005" is 1000.5 ms and gives 1001, so the half is not cut off. --settle is in
  // milliseconds already and 1200 stays 1200. A value may follow as the next word or after "=".
  // After "--" a word that starts with a dash is an operand, which is how "-odd-name" becomes a
  // path.
  const Case cases[] = {
      {words({"list"}), Verb::kList, false, false, "", std::nullopt, 500, ""},
      {words({"list", "--json"}), Verb::kList, true, false, "", std::nullopt, 500, ""},
      {words({"list", "--match", "10c4:*"}), Verb::kList, false, false, "10c4:*", std::nullopt, 500,
       ""},
      {words({"latest"}), Verb::kLatest, false, false, "", std::nullopt, 500, ""},
      {words({"wait"}), Verb::kWait, false, false, "", std::nullopt, 500, ""},
      {words({"wait", "--new", "--match", "cu.usb*", "--timeout", "2.5", "--settle", "0"}),
       Verb::kWait, false, true, "cu.usb*", 2500, 0, ""},
      {words({"wait", "--timeout=10", "--settle=1200", "--match=*A5*"}), Verb::kWait, false, false,
       "*A5*", 10000, 1200, ""},
      {words({"wait", "--timeout", "0"}), Verb::kWait, false, false, "", 0, 500, ""},
      {words({"wait", "--timeout", ".25"}), Verb::kWait, false, false, "", 250, 500, ""},
      {words({"wait", "--timeout", "1.0005"}), Verb::kWait, false, false, "", 1001, 500, ""},
      {words({"who", "/dev/cu.usbserial-1420"}), Verb::kWho, false, false, "", std::nullopt, 500,
       "/dev/cu.usbserial-1420"},
      {words({"who", "--", "-odd-name"}), Verb::kWho, false, false, "", std::nullopt, 500,
       "-odd-name"},
      {words({"watch", "--json"}), Verb::kWatch, true, false, "", std::nullopt, 500, ""},
  };
  for (const Case& c : cases) {
    const Result<Invocation> parsed = parseArguments(c.args);
    // Stops the test on a failed parse, since value() is read next. Taking front() for the message
    // relies on no row here being empty.
    ASSERT_TRUE(parsed.ok()) << c.args.front() << ": " << parsed.error().message();
    const Invocation& got = parsed.value();
    EXPECT_EQ(got.kind, Invocation::Kind::kRun);
    EXPECT_EQ(got.verb, c.verb);
    EXPECT_EQ(got.json, c.json);
    EXPECT_EQ(got.onlyNew, c.onlyNew);
    EXPECT_EQ(got.match, c.match);
    EXPECT_EQ(got.timeoutMillis, c.timeoutMillis);
    EXPECT_EQ(got.settleMillis, c.settleMillis);
    EXPECT_EQ(got.path, c.path);
  }
}

TEST(ParseArguments, RefusesWhatNoVerbTakes) {
  // The wording depends on how far the line was read: "--jsn" before a verb is simply unknown,
  // after "list" it is unknown for list. "--match" with nothing after it lacks a value, while
  // "--match=" has one that is empty and so lacks a pattern. The "-1" after --timeout is taken as
  // its value and not as an option. "inf" is refused although strtod would read it as a number.
  // --settle takes whole milliseconds, so "1.5" fails there while --timeout accepts fractions.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {words({}), "a verb is missing"},
      {words({"lst"}), "unknown verb lst"},
      {words({"--jsn"}), "unknown option --jsn"},
      {words({"list", "--jsn"}), "unknown option --jsn for list"},
      {words({"list", "extra"}), "list takes no operand extra"},
      {words({"latest", "--json"}), "unknown option --json for latest"},
      {words({"list", "--json=yes"}), "--json takes no value"},
      {words({"wait", "--match"}), "--match needs a value"},
      {words({"wait", "--match="}), "--match needs a pattern"},
      {words({"wait", "--timeout", "soon"}), "--timeout takes seconds, not soon"},
      {words({"wait", "--timeout", "-1"}), "--timeout takes seconds, not -1"},
      {words({"wait", "--timeout", "inf"}), "--timeout takes seconds, not inf"},
      {words({"wait", "--timeout", "1.2.3"}), "--timeout takes seconds, not 1.2.3"},
      {words({"wait", "--timeout", "."}), "--timeout takes seconds, not ."},
      {words({"wait", "--settle", "1.5"}), "--settle takes milliseconds (0 to 3600000), not 1.5"},
      {words({"wait", "--new", "now"}), "wait takes no operand now"},
      {words({"who"}), "who needs a PATH"},
      {words({"who", "a", "b"}), "who takes one PATH"},
      {words({"watch", "-j"}), "unknown option -j for watch"},
      {words({"help", "frob"}), "unknown verb frob"},
  };
  for (const auto& [args, message] : cases) {
    const Result<Invocation> parsed = parseArguments(args);
    // The expected message names the row here, because the first row has no words and front()
    // would be undefined.
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(ParseArguments, ExportsFormatAndOptions) {
  // The four optionals stay nullopt when their option isn't given, so a default can be told from a
  // value that was typed. The match has no such distinction and is empty when absent.
  struct Case {
    std::vector<std::string_view> args;
    ExportFormat format;
    std::string match;
    std::optional<std::string> address;
    std::optional<int> portBase;
    std::optional<int> baud;
    std::optional<std::string> group;
  };
  // The accepted limits are tried here and the values just past them in the next test: ports 1 and
  // 64536, baud rates 50 and 12000000.
  const Case cases[] = {
      {words({"export", "ser2net"}), ExportFormat::kSer2net, "", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {words({"export", "ser2net", "--match", "*FT232R*", "--address", "0.0.0.0", "--port", "3000",
              "--baud", "921600"}),
       ExportFormat::kSer2net, "*FT232R*", "0.0.0.0", 3000, 921600, std::nullopt},
      // Options before the format, and IPv6 and host names to listen on.
      {words({"export", "--address=::1", "--port=64536", "ser2net"}), ExportFormat::kSer2net, "",
       "::1", 64536, std::nullopt, std::nullopt},
      {words({"export", "ser2net", "--address", "lab-pi.local", "--port", "1"}),
       ExportFormat::kSer2net, "", "lab-pi.local", 1, std::nullopt, std::nullopt},
      {words({"export", "labgrid"}), ExportFormat::kLabgrid, "", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {words({"export", "labgrid", "--group", "rack-2.lab", "--baud", "50", "--match", "303a:*"}),
       ExportFormat::kLabgrid, "303a:*", std::nullopt, std::nullopt, 50, "rack-2.lab"},
      {words({"export", "labgrid", "--baud=12000000"}), ExportFormat::kLabgrid, "", std::nullopt,
       std::nullopt, 12000000, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<Invocation> parsed = parseArguments(c.args);
    // The second word labels the row, so a row needs at least two; it isn't the format when
    // options come first.
    ASSERT_TRUE(parsed.ok()) << c.args[1] << ": " << parsed.error().message();
    const Invocation& got = parsed.value();
    EXPECT_EQ(got.verb, Verb::kExport);
    EXPECT_EQ(got.exportFormat, c.format);
    EXPECT_EQ(got.match, c.match);
    EXPECT_EQ(got.address, c.address);
    EXPECT_EQ(got.portBase, c.portBase);
    EXPECT_EQ(got.baud, c.baud);
    EXPECT_EQ(got.group, c.group);
  }
}

// An option that belongs to the other format gets a message naming the format it is for, whereas
// one that export doesn't have at all, such as --json, is reported as unknown.
TEST(ParseArguments, RefusesWhatAnExportCannotWrite) {
  // Both range texts end in "not " so that a row can add the word as it was typed. The upper limit
  // follows from the slots: 64536 + 999 = 65535, the highest TCP port.
  const std::string portRange =
      "--port takes a TCP port from 1 to 64536 (it and the 999 after it are used), not ";
  // For an empty --baud the message ends right after "not ", since there is no text to repeat: an
  // empty word still counts as a value.
  const std::string baudRange = "--baud takes bits per second (50 to 12000000), not ";
  // The whole word has to be a plain number, so "+20" and "20000x" fail, and 99999999999, too
  // large for a 32-bit int, must be refused and not wrap round to something in range. For --group
  // a dash is fine inside the name, as in "rack-2.lab" above, but not in front, as in "-x".
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {words({"export"}), "export needs a format: ser2net or labgrid"},
      {words({"export", "yaml"}), "unknown export format yaml (ser2net or labgrid)"},
      {words({"export", "ser2net", "labgrid"}), "export takes one format"},
      {words({"export", "ser2net", "--json"}), "unknown option --json for export"},
      {words({"export", "ser2net", "--group", "desk"}), "--group is for export labgrid"},
      {words({"export", "labgrid", "--address", "0.0.0.0"}), "--address is for export ser2net"},
      {words({"export", "labgrid", "--port", "3000"}), "--port is for export ser2net"},
      {words({"export", "ser2net", "--port"}), "--port needs a value"},
      // Every slot must be a TCP port: BASE + 999 at most 65535.
      {words({"export", "ser2net", "--port", "64537"}), portRange + "64537"},
      {words({"export", "ser2net", "--port", "65535"}), portRange + "65535"},
      {words({"export", "ser2net", "--port", "0"}), portRange + "0"},
      {words({"export", "ser2net", "--port", "-1"}), portRange + "-1"},
      {words({"export", "ser2net", "--port", "+20"}), portRange + "+20"},
      {words({"export", "ser2net", "--port", "20000x"}), portRange + "20000x"},
      {words({"export", "ser2net", "--port", "99999999999"}), portRange + "99999999999"},
      {words({"export", "ser2net", "--baud", "49"}), baudRange + "49"},
      {words({"export", "ser2net", "--baud", "12000001"}), baudRange + "12000001"},
      {words({"export", "ser2net", "--baud", "fast"}), baudRange + "fast"},
      {words({"export", "ser2net", "--baud", ""}), baudRange},
      // What would be written into the file as it is, and break it.
      {words({"export", "ser2net", "--address", "127.0.0.1,2000"}),
       "--address takes an IP address or a host name, not 127.0.0.1,2000"},
      {words({"export", "ser2net", "--address", "host\n  evil: 1"}),
       "--address takes an IP address or a host name, not host\n  evil: 1"},
      {words({"export", "labgrid", "--group", "a#b"}),
       "--group takes letters, digits, '.', '_' and '-', not a#b"},
      {words({"export", "labgrid", "--group", "two words"}),
       "--group takes letters, digits, '.', '_' and '-', not two words"},
      {words({"export", "labgrid", "--group", "-x"}),
       "--group takes letters, digits, '.', '_' and '-', not -x"},
  };
  for (const auto& [args, message] : cases) {
    const Result<Invocation> parsed = parseArguments(args);
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(ParseArguments, AsksForHelpAndVersion) {
  // The verb is set when help is asked for one, in either form: "help wait" or "who --help". The
  // latter parses without a PATH, though "who" alone is refused, so asking for help lifts the
  // demand for operands.
  const struct {
    std::vector<std::string_view> args;
    Invocation::Kind kind;
    std::optional<Verb> verb;
  } cases[] = {
      {words({"--help"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"-h"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"help"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"help", "wait"}), Invocation::Kind::kHelp, Verb::kWait},
      {words({"who", "--help"}), Invocation::Kind::kHelp, Verb::kWho},
      {words({"help", "export"}), Invocation::Kind::kHelp, Verb::kExport},
      {words({"export", "ser2net", "--help"}), Invocation::Kind::kHelp, Verb::kExport},
      // Help wins over what else is wrong on the line.
      {words({"wait", "--bogus", "--help"}), Invocation::Kind::kHelp, Verb::kWait},
      {words({"--version"}), Invocation::Kind::kVersion, std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<Invocation> parsed = parseArguments(c.args);
    ASSERT_TRUE(parsed.ok()) << c.args.front();
    EXPECT_EQ(parsed.value().kind, c.kind) << c.args.front();
    // The optional is compared as a whole, so general help must leave the verb unset and not fall
    // back to some first verb.
    EXPECT_EQ(parsed.value().verb, c.verb) << c.args.front();
  }
}

TEST(CommandUsage, NamesEveryVerbAndItsHelpGivesTheExitStatuses) {
  const std::string usage = commandUsage();
  // The list is written by hand: a new verb is checked only once it is added here.
  for (const Verb verb :
       {Verb::kList, Verb::kLatest, Verb::kWait, Verb::kWho, Verb::kWatch, Verb::kExport}) {
    const std::string help = verbHelp(verb);
    // Cuts the synopsis out of the help's first line and looks for it in the general usage. The
    // prefix "usage: varnelctl " is 17 characters long, so with the first newline at 40 this takes
    // the 23 characters from 17 on. A synopsis changed in one text must be changed in the other.
    EXPECT_NE(usage.find(help.substr(std::string("usage: varnelctl ").size(),
                                     help.find('\n') - std::string("usage: varnelctl ").size())),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("Exit status"), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace varnel::ctl
