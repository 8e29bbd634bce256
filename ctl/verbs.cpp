#include "ctl/verbs.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <unordered_map>

#include "ctl/change_tracker.hpp"
#include "ctl/device.hpp"
#include "ctl/directory_news.hpp"
#include "ctl/event_stream.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/export_names.hpp"
#include "ctl/labgrid_export.hpp"
#include "ctl/output.hpp"
#include "ctl/selection.hpp"
#include "ctl/ser2net_export.hpp"
#include "ctl/service_json.hpp"
#include "ctl/snapshot_source.hpp"
#include "ctl/visible_text.hpp"
#include "pkg/base/clock.hpp"
#include "pkg/base/log.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// macOS tells of no opens and closes: there, and where no watch could be
// set, holders are looked for this often while watching.
constexpr std::chrono::milliseconds kHolderRefresh{2000};

// Whatever is printed is made of visibleText's pieces and line feeds.
void print(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void say(std::string_view message) { writeAll(STDERR_FILENO, messageLine(message)); }

// A node's path as a line of its own, for a script to take.
void printPath(std::string_view path) { print(visibleText(path) + "\n"); }

std::vector<Device> boardsOf(const Snapshot& snapshot) {
  return groupBoards(groupTwins(snapshot.nodes));
}

// Said when no holder was found but one may have gone unseen: what is known,
// and what would help. Only then: an ordinary user can never inspect root's
// daemons (or launchd on a Mac), so the facts are incomplete on every
// collection, and a note on every call would say nothing.
void sayHolderMayBeMissing(Source source) {
  if (source == Source::kService) {
    say("some processes could not be inspected by the service, so a holder may be missing");
  } else if (::geteuid() != 0) {
    say("other users' processes could not be inspected (sudo shows them), so a holder may be "
        "missing");
  } else {
    say("some processes could not be inspected, so a holder may be missing");
  }
}

// "10" or "2.5".
std::string secondsText(long long millis) {
  std::string text = std::to_string(millis / 1000);
  if (millis % 1000 != 0) {
    text += '.';
    text += std::to_string(millis % 1000 / 100);
  }
  return text;
}

// The machine's host name, as gethostname gives it; empty when it cannot.
// 255 bytes at most on Linux (HOST_NAME_MAX) and macOS (MAXHOSTNAMELEN less
// its terminator), which share no name for the bound.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

int runList(const Invocation& invocation, const Terminal& terminal) {
  Result<SourcedSnapshot> taken = takeSnapshot({.holders = true, .descriptions = true});
  if (!taken.ok()) {
    say(taken.error().message());
    return kExitNone;
  }
  const Snapshot& snapshot = taken.value().snapshot;
  std::vector<Device> boards = listOrder(boardsOf(snapshot));
  std::erase_if(boards, [&](const Device& board) { return !matchesGlob(board, invocation.match); });
  if (invocation.json) {
    print(listJson(boards, snapshot.holdersComplete, snapshot.usbWithoutPort));
  } else {
    print(listText(boards, unixMillisNow(), terminal.colourOut, terminal.columns) +
          portlessText(snapshot.usbWithoutPort, terminal.colourOut));
  }
  return kExitFound;
}

int runLatest(const Invocation&, const Terminal&) {
  // Scanned here even while the service runs: it needs only the listing and
  // each node's status, where the service's node facts would cost a walk of
  // every process's descriptors (about 50 ms more, measured by ctl_bench).
  Result<Snapshot> scanned =
      scanLocally(usb::kDeviceDirectory, {.holders = false, .descriptions = false});
  if (!scanned.ok()) {
    say(scanned.error().message());
    return kExitNone;
  }
  const std::vector<Device> boards = boardsOf(scanned.value());
  const Device* latest = latestBoard(boards);
  if (latest == nullptr) {
    say(boards.empty() ? "no serial device"
                       : "no USB serial device (only the computer's own or Bluetooth ports)");
    return kExitNone;
  }
  printPath(latest->open);
  return kExitFound;
}

int runWho(const Invocation& invocation, const Terminal&) {
  Result<SourcedSnapshot> taken = takeSnapshot({.holders = true, .descriptions = false});
  if (!taken.ok()) {
    say(taken.error().message());
    return kExitNone;
  }
  const Snapshot& snapshot = taken.value().snapshot;
  const std::vector<Device> devices = groupTwins(snapshot.nodes);
  // Named as the facts name it, so that a name that is not UTF-8 is found
  // the same with the service or without.
  const Device* device = findDevice(devices, wellFormedText(invocation.path));
  if (device == nullptr) {
    say("no serial node " + invocation.path);
    return kExitNone;
  }
  // One line per process, with the first of the device's nodes it holds.
  std::set<int> listed;
  std::string lines;
  std::string pids;
  for (const std::string& path : device->nodes) {
    for (const Node& node : snapshot.nodes) {
      if (node.path != path) continue;
      for (const Holder& holder : node.holders) {
        if (!listed.insert(holder.pid).second) continue;
        lines += std::to_string(holder.pid) + " " + visibleText(holder.command) + " " +
                 visibleText(path) + "\n";
        pids += ' ';
        pids += std::to_string(holder.pid);
      }
    }
  }
  if (listed.empty()) {
    say("no process holds " + device->open);
    if (!snapshot.holdersComplete) sayHolderMayBeMissing(taken.value().source);
    return kExitNone;
  }
  print(lines);
  std::string hint = listed.size() == 1 ? "to end it: kill" : "to end them: kill";
  hint += pids;
  say(hint);
  return kExitFound;
}

int runWait(const Invocation& invocation, const Terminal&) {
  const std::string deviceDir = usb::kDeviceDirectory;
  // Set before the first scan, so that nothing created after it goes unseen.
  DirectoryNews news(deviceDir);
  const auto started = Clock::now();
  // Time points rather than optionals: the latest one stands for "never".
  const Clock::time_point never = Clock::time_point::max();
  const Clock::time_point deadline =
      invocation.timeoutMillis ? started + std::chrono::milliseconds(*invocation.timeoutMillis)
                               : never;
  const auto settle = std::chrono::milliseconds(invocation.settleMillis);

  std::set<std::string> known;
  Clock::time_point firstSeen = never;  // when the candidates were first there
  for (bool first = true;; first = false) {
    Result<Snapshot> scanned = scanLocally(deviceDir, {.holders = false, .descriptions = false});
    if (!scanned.ok()) {
      say(scanned.error().message());
      return kExitNone;
    }
    const std::vector<Device> boards = boardsOf(scanned.value());
    if (first && invocation.onlyNew) known = keysOf(boards);
    forgetGone(known, boards);
    const std::vector<Device> candidates = waitCandidates(boards, known, invocation.match);
    const auto now = Clock::now();
    if (candidates.empty()) {
      firstSeen = never;
    } else if (firstSeen == never) {
      // A device there from the start has settled long ago.
      firstSeen = first ? now - settle : now;
    }
    if (firstSeen != never && now >= firstSeen + settle) {
      if (candidates.size() == 1) {
        printPath(candidates.front().open);
        return kExitFound;
      }
      std::string message = invocation.onlyNew ? "several new devices" : "several devices";
      message += ", none picked (choose one with --match):";
      say(message);
      std::string paths;
      for (const Device& candidate : candidates) paths += "  " + visibleText(candidate.open) + "\n";
      writeAll(STDERR_FILENO, paths);
      return kExitSeveral;
    }
    if (now >= deadline) {
      say("no " + std::string(invocation.onlyNew ? "new " : "") + "device within " +
          secondsText(*invocation.timeoutMillis) + " s");
      return kExitTimedOut;
    }
    const Clock::time_point until =
        std::min(firstSeen == never ? now + std::chrono::hours(1) : firstSeen + settle, deadline);
    (void)news.wait(until);  // whatever the news, the loop looks again
  }
}

int runWatch(const Invocation& invocation, const Terminal& terminal) {
  const std::string deviceDir = usb::kDeviceDirectory;
  // The nodes as the watch starts, read before the stream is asked for or the
  // directory watched: the first full state comes a holder walk later, and a
  // board plugged in meanwhile is news, not where the watch starts.
  Result<Snapshot> start = scanLocally(deviceDir, {.holders = false, .descriptions = false});
  if (!start.ok()) {
    say(start.error().message());
    return kExitNone;
  }
  std::optional<ChangeTracker> tracker;
  auto publish = [&](const Snapshot& snapshot) {
    const std::vector<Device> devices = groupTwins(snapshot.nodes);
    if (!tracker) tracker.emplace(startingPoint(groupTwins(start.value().nodes), devices));
    std::string lines;
    for (const Change& change : tracker->update(devices, unixMillisNow())) {
      lines += invocation.json ? changeJson(change) : changeLine(change, terminal.colourOut);
    }
    if (!lines.empty()) print(lines);
  };

  // The service's stream while it runs: its watch already sees every change.
  Result<std::optional<ServiceEventStream>> opened = ServiceEventStream::open();
  if (!opened.ok()) {
    say(opened.error().message());
    return kExitNone;
  }
  say(watchStartText(listOrder(groupTwins(start.value().nodes)), opened.value().has_value()));
  if (std::optional<ServiceEventStream>& stream = opened.value()) {
    // Read first: events may have come with the stream's head.
    for (;;) {
      Result<StreamNews> news = stream->read();
      if (!news.ok()) {
        say(news.error().message());
        return kExitNone;
      }
      for (const std::string& data : news.value().events) {
        Result<Snapshot> snapshot = snapshotFromEvent(data);
        if (!snapshot.ok()) {
          say(snapshot.error().message());
          return kExitNone;
        }
        publish(snapshot.value());
      }
      if (news.value().ended) break;  // the service stopped: look by ourselves from here
      pollfd p{stream->fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, ServiceEventStream::kSilenceMillis);
      if (ready < 0 && errno != EINTR) break;
      // Neither a state nor a heartbeat for two periods: the service stopped
      // without closing the stream, so look by ourselves from here.
      if (ready == 0) break;
    }
  }

  if (opened.value()) say("the service's stream ended; looking at /dev from here");
  DirectoryNews news(deviceDir);
  // The holders of the last holder scan, by node, lent to the scans between.
  std::unordered_map<std::string, std::vector<Holder>> holdersOf;
  auto lastHolderScan = Clock::now();
  for (bool holderScan = true;;) {
    Result<Snapshot> scanned =
        scanLocally(deviceDir, {.holders = holderScan, .descriptions = false});
    if (!scanned.ok()) {
      say(scanned.error().message());
      return kExitNone;
    }
    Snapshot& snapshot = scanned.value();
    if (holderScan) {
      lastHolderScan = Clock::now();
      holdersOf.clear();
      std::vector<std::string> paths;
      for (const Node& node : snapshot.nodes) {
        holdersOf[node.path] = node.holders;
        paths.push_back(node.path);
      }
      news.watchNodes(paths);
    } else {
      for (Node& node : snapshot.nodes) {
        if (auto it = holdersOf.find(node.path); it != holdersOf.end()) node.holders = it->second;
      }
    }
    publish(snapshot);

    platform::WatchNews seen;
    do {
      seen = news.wait(news.seesOpens() ? Clock::now() + std::chrono::hours(1)
                                        : lastHolderScan + kHolderRefresh);
      holderScan = news.seesOpens() ? seen.any() : Clock::now() >= lastHolderScan + kHolderRefresh;
    } while (!seen.any() && !holderScan);
  }
}

int runExport(const Invocation& invocation, const Terminal&) {
  // Neither holders nor descriptions: the file is made of the USB facts and
  // the stable links alone.
  Result<SourcedSnapshot> taken = takeSnapshot({.holders = false, .descriptions = false});
  if (!taken.ok()) {
    say(taken.error().message());
    return kExitNone;
  }
  const ExportSystem system = thisExportSystem();
  ExportPlan plan = exportPorts(groupTwins(taken.value().snapshot.nodes), invocation.match, system);
  for (const std::string& node : plan.leftOut) {
    say("left out " + visibleText(node) + ": its name cannot be written into the file");
  }
  const int baud = invocation.baud.value_or(115200);
  if (invocation.exportFormat == ExportFormat::kLabgrid) {
    print(labgridFile(plan.ports, {.group = invocation.group.value_or(groupNameOf(hostName())),
                                   .baud = baud,
                                   .system = system}));
    return kExitFound;
  }
  Result<std::vector<ExportPort>> ports =
      assignTcpPorts(std::move(plan.ports), invocation.portBase.value_or(kDefaultTcpPortBase));
  if (!ports.ok()) {
    say(ports.error().message());
    return kExitNone;
  }
  print(ser2netFile(ports.value(),
                    {.address = invocation.address.value_or("127.0.0.1"), .baud = baud}));
  return kExitFound;
}

}  // namespace varnel::ctl
