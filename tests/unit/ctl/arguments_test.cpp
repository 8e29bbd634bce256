/*
 * Feeds word lists to parseArguments and compares what comes back, field by field for accepted
 * lines and by the exact message for refused ones. Three tables cover runs of a verb, refusals,
 * and requests for help or the version. The last test ties the two help texts together: the first
 * line of each verb's help must turn up in the general usage. A change to a default, a message or
 * a synopsis therefore has to be made here too.
 */
#include "ctl/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnel::ctl {
namespace {

// The vector holds views, not copies of the text. That works because the callers pass string
// literals, which live as long as the program.
std::vector<std::string_view> words(std::initializer_list<std::string_view> list) { return list; }

TEST(ParseArguments, ReadsEachVerbAndItsOptions) {
  struct Case {
    std::vector<std::string_view> args;
    Verb verb;
    bool json;
    bool onlyNew;
    std::string match;
    // Empty means no --timeout was given, which is not the same as 0: the row with "--timeout 0"
    // expects a stored 0.
    std::optional<long long> timeoutMillis;
    long long settleMillis;
    std::string path;
  };
  // A timeout is given in seconds and kept in milliseconds: 2.5 gives 2500, .25 gives 250, and
  // 1.0005 gives 1001 instead of being cut to 1000. A settle time is in milliseconds already, and
  // rows without --settle expect 500. After "--" a word that starts with a dash is an operand, so
  // "-odd-name" becomes the path.
  const Case cases[] = {
      {words({"list"}), Verb::kList, false, false, "", std::nullopt, 500, ""},
      {words({"list", "--json"}), Verb::kList, true, false, "", std::nullopt, 500, ""},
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
    // ASSERT ends the test here, so value() below is not read from a failed Result. Labelling with
    // front() needs at least one word in each row.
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
  // The wording depends on where parsing stopped: an unknown option before a verb is named alone,
  // one after a verb adds "for list". "--match" with nothing after it and "--match=" with an empty
  // value get different messages. "-1" after --timeout is taken as its value and refused as a
  // number, not as an option.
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
    // The message is the label here because the first row has no words, so front() could not be
    // used on it.
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(ParseArguments, AsksForHelpAndVersion) {
  const struct {
    std::vector<std::string_view> args;
    Invocation::Kind kind;
    // Set when help is asked for one verb, empty for general help and for the version.
    std::optional<Verb> verb;
  } cases[] = {
      {words({"--help"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"-h"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"help"}), Invocation::Kind::kHelp, std::nullopt},
      {words({"help", "wait"}), Invocation::Kind::kHelp, Verb::kWait},
      {words({"who", "--help"}), Invocation::Kind::kHelp, Verb::kWho},
      // Help wins over what else is wrong on the line.
      {words({"wait", "--bogus", "--help"}), Invocation::Kind::kHelp, Verb::kWait},
      {words({"--version"}), Invocation::Kind::kVersion, std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<Invocation> parsed = parseArguments(c.args);
    ASSERT_TRUE(parsed.ok()) << c.args.front();
    EXPECT_EQ(parsed.value().kind, c.kind) << c.args.front();
    EXPECT_EQ(parsed.value().verb, c.verb) << c.args.front();
  }
}

TEST(CommandUsage, NamesEveryVerbAndItsHelpGivesTheExitStatuses) {
  const std::string usage = commandUsage();
  // The verbs are listed by hand, so a new one is checked only once it is added here.
  for (const Verb verb : {Verb::kList, Verb::kLatest, Verb::kWait, Verb::kWho, Verb::kWatch}) {
    const std::string help = verbHelp(verb);
    // Cuts the synopsis out of the help: it skips the 17 characters of "usage: varnelctl " and
    // takes the rest of the first line, whose length is the position of the newline less 17.
    EXPECT_NE(usage.find(help.substr(std::string("usage: varnelctl ").size(),
                                     help.find('\n') - std::string("usage: varnelctl ").size())),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("Exit status"), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace varnel::ctl
