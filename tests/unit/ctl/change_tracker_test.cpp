#include "ctl/change_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/output.hpp"

namespace varnel::ctl {
namespace {

// A state: the node paths, each with the pids of its holders (commands are
// named after the pid).
using State = std::vector<std::pair<std::string, std::vector<int>>>;

std::vector<Device> devicesOf(const State& state) {
  std::vector<Node> nodes;
  for (const auto& [path, pids] : state) {
    Node node{path, {}, 1, {}};
    for (int pid : pids) {
      std::string command = "p";
      command += std::to_string(pid);
      node.holders.push_back({pid, command});
    }
    nodes.push_back(node);
  }
  return groupTwins(nodes);
}

TEST(ChangeTracker, ScriptedPlugsUnplugsRenamesAndHolders) {
  const struct {
    State state;
    std::int64_t at;
    std::vector<std::string> lines;
  } steps[] = {
      // A board and its twin: one device.
      {{{"/dev/tty.usbserial-1420", {}}, {"/dev/cu.usbserial-1420", {}}},
       1000,
       {"appeared /dev/cu.usbserial-1420"}},
      {{{"/dev/tty.usbserial-1420", {}}, {"/dev/cu.usbserial-1420", {}}}, 1100, {}},
      // Opened and closed by a terminal program.
      {{{"/dev/tty.usbserial-1420", {}}, {"/dev/cu.usbserial-1420", {42}}},
       1200,
       {"held /dev/cu.usbserial-1420 p42 (pid 42)"}},
      {{{"/dev/tty.usbserial-1420", {43}}, {"/dev/cu.usbserial-1420", {42}}},
       1300,
       {"held /dev/cu.usbserial-1420 p43 (pid 43)"}},
      {{{"/dev/tty.usbserial-1420", {}}, {"/dev/cu.usbserial-1420", {}}},
       1400,
       {"freed /dev/cu.usbserial-1420 p42 (pid 42)", "freed /dev/cu.usbserial-1420 p43 (pid 43)"}},
      // Renamed in one step: one went, one came.
      {{{"/dev/cu.usbserial-1430", {}}},
       2000,
       {"moved /dev/cu.usbserial-1420 -> /dev/cu.usbserial-1430"}},
      // Unplugged, then back within 5 s under its name.
      {{}, 3000, {"gone /dev/cu.usbserial-1430"}},
      {{{"/dev/cu.usbserial-1430", {}}},
       4000,
       {"moved /dev/cu.usbserial-1430 -> /dev/cu.usbserial-1430"}},
      // Unplugged, and a board arrives after 5 s: no move.
      {{}, 5000, {"gone /dev/cu.usbserial-1430"}},
      {{{"/dev/cu.usbmodem14101", {}}}, 10001, {"appeared /dev/cu.usbmodem14101"}},
      // Two arrive together: no move; a held node that appears is held at once.
      {{{"/dev/cu.usbmodem14101", {}}, {"/dev/cu.a", {}}, {"/dev/cu.b", {7}}},
       11000,
       {"appeared /dev/cu.a", "appeared /dev/cu.b", "held /dev/cu.b p7 (pid 7)"}},
      // Two go, one comes: no move either.
      {{{"/dev/cu.usbmodem14101", {}}, {"/dev/cu.c", {}}},
       12000,
       {"gone /dev/cu.a", "gone /dev/cu.b", "appeared /dev/cu.c"}},
      // A removal explains one move only.
      {{{"/dev/cu.usbmodem14101", {}}}, 13000, {"gone /dev/cu.c"}},
      {{{"/dev/cu.usbmodem14101", {}}, {"/dev/cu.d", {}}}, 13500, {"moved /dev/cu.c -> /dev/cu.d"}},
      {{{"/dev/cu.usbmodem14101", {}}, {"/dev/cu.d", {}}, {"/dev/cu.e", {}}},
       14000,
       {"appeared /dev/cu.e"}},
  };
  ChangeTracker tracker({});
  for (const auto& step : steps) {
    std::vector<std::string> lines;
    for (const Change& change : tracker.update(devicesOf(step.state), step.at)) {
      std::string line = changeLine(change, false);
      line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(lines, step.lines) << "at " << step.at;
  }
}

TEST(ChangeTracker, StartsFromTheInitialStateQuietly) {
  ChangeTracker tracker(devicesOf({{"/dev/cu.x", {5}}}));
  EXPECT_TRUE(tracker.update(devicesOf({{"/dev/cu.x", {5}}}), 1).empty());
}

TEST(ChangeTracker, ChangesDuringTheFirstHolderWalkAreNews) {
  const struct {
    const char* name;
    State atStart;    // the node names read as the watch began, no holders
    State firstFull;  // the first state with holders, a walk later
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing changed", {{"/dev/cu.a", {}}}, {{"/dev/cu.a", {5}}}, {}},
      {"plugged meanwhile, and held",
       {{"/dev/cu.a", {}}},
       {{"/dev/cu.a", {5}}, {"/dev/cu.b", {6}}},
       {"appeared /dev/cu.b", "held /dev/cu.b p6 (pid 6)"}},
      {"unplugged meanwhile",
       {{"/dev/cu.a", {}}, {"/dev/cu.b", {}}},
       {{"/dev/cu.b", {}}},
       {"gone /dev/cu.a"}},
      {"its twin came meanwhile: the same device",
       {{"/dev/cu.a", {}}},
       {{"/dev/cu.a", {}}, {"/dev/tty.a", {7}}},
       {}},
  };
  for (const auto& c : cases) {
    ChangeTracker tracker(startingPoint(devicesOf(c.atStart), devicesOf(c.firstFull)));
    std::vector<std::string> lines;
    for (const Change& change : tracker.update(devicesOf(c.firstFull), 1)) {
      std::string line = changeLine(change, false);
      line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace varnel::ctl
