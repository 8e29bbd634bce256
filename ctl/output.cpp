#include "ctl/output.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <string_view>

#include "ctl/visible_text.hpp"

namespace varnel::ctl {

namespace json = boost::json;

namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Characters as a terminal counts them, near enough: UTF-8 sequences once.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

std::string painted(std::string_view text, std::string_view colour, bool enabled) {
  if (!enabled || text.empty()) return std::string(text);
  return std::string(colour) + std::string(text) + std::string(kReset);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

std::string stabilityName(NameStability stability) {
  switch (stability) {
    case NameStability::kStable:
      return "stable";
    case NameStability::kSocket:
      return "socket";
    case NameStability::kDefault:
      return "default";
    case NameStability::kUnknown:
      break;
  }
  return {};
}

// Every string of a document is well-formed, whatever the names: a JSON
// reader may refuse one that is not (RFC 8259 section 8.1).
json::string jsonString(std::string_view text) { return json::string(wellFormedText(text)); }

std::string documentText(const json::value& document) {
  return withoutControlBytes(json::serialize(document)) + "\n";
}

json::array holdersJson(const std::vector<Holder>& holders) {
  json::array list;
  for (const Holder& holder : holders) {
    list.push_back(json::object{{"pid", holder.pid}, {"command", jsonString(holder.command)}});
  }
  return list;
}

}  // namespace

bool colourWanted(bool isTerminal, const char* noColor, const char* term) {
  if (!isTerminal) return false;
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

std::string ageText(std::int64_t appearedMillis, std::int64_t nowMillis) {
  if (appearedMillis <= 0) return "-";
  const std::int64_t seconds = std::max<std::int64_t>(0, nowMillis - appearedMillis) / 1000;
  if (seconds < 1) return "just now";
  if (seconds < 60) return std::to_string(seconds) + " s ago";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min ago";
  const std::int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + " h ago";
  return std::to_string(hours / 24) + " d ago";
}

std::string nameText(const Device& board) {
  if (board.builtin) return "built-in";
  switch (board.stability) {
    case NameStability::kStable:
      return "stable name";
    case NameStability::kSocket:
      return "changes with the USB socket";
    case NameStability::kDefault:
      return "factory serial, may repeat";
    case NameStability::kUnknown:
      break;
  }
  return "-";
}

std::string holderText(const Holder& holder) {
  return visibleText(holder.command) + " (pid " + std::to_string(holder.pid) + ")";
}

std::vector<Device> listOrder(std::vector<Device> boards) {
  std::stable_sort(boards.begin(), boards.end(), [](const Device& a, const Device& b) {
    if (a.builtin != b.builtin) return !a.builtin;
    if (a.appearedMillis != b.appearedMillis) return a.appearedMillis > b.appearedMillis;
    return a.key < b.key;
  });
  return boards;
}

std::string listText(const std::vector<Device>& boards, std::int64_t nowMillis, bool colour) {
  constexpr std::size_t kColumns = 6;
  std::vector<std::array<std::string, kColumns>> rows;
  rows.reserve(boards.size());
  for (const Device& board : boards) {
    std::vector<std::string> others;
    for (std::size_t n = 1; n < board.nodes.size(); ++n)
      others.push_back(visibleText(board.nodes[n]));
    std::vector<std::string> holders;
    for (const Holder& holder : board.holders) holders.push_back(holderText(holder));
    rows.push_back({visibleText(board.open), others.empty() ? "-" : joined(others, ","),
                    visibleText(board.description.empty() ? board.key : board.description),
                    ageText(board.appearedMillis, nowMillis),
                    holders.empty() ? "-" : joined(holders, ", "), nameText(board)});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c)
      widths[c] = std::max(widths[c], displayWidth(row[c]));
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      std::string_view colourOf = c == 0                                 ? kBold
                                  : c == 4 && !boards[r].holders.empty() ? kYellow
                                                                         : "";
      if (boards[r].builtin) colourOf = kDim;
      line += painted(row[c], colourOf, colour && !colourOf.empty());
      if (c + 1 < kColumns) line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::string listJson(const std::vector<Device>& boards, bool holdersComplete) {
  json::array devices;
  for (const Device& board : boards) {
    json::array nodes;
    for (const std::string& node : board.nodes) nodes.push_back(jsonString(node));
    json::array names;
    for (const std::string& key : board.keys) names.push_back(jsonString(key));
    const std::string stability = stabilityName(board.stability);
    devices.push_back(json::object{
        {"path", jsonString(board.open)},
        {"nodes", std::move(nodes)},
        {"name", jsonString(board.key)},
        {"names", std::move(names)},
        {"description", jsonString(board.description)},
        {"appeared_ms",
         board.appearedMillis > 0 ? json::value(board.appearedMillis) : json::value()},
        {"holders", holdersJson(board.holders)},
        {"name_stability", stability.empty() ? json::value() : json::value(stability)},
        {"builtin", board.builtin},
    });
  }
  return documentText(
      json::object{{"devices", std::move(devices)}, {"holders_complete", holdersComplete}});
}

std::string changeLine(const Change& change, bool colour) {
  const std::string path = visibleText(change.path);
  switch (change.kind) {
    case Change::Kind::kAppeared:
      return painted("appeared", kGreen, colour) + " " + path + "\n";
    case Change::Kind::kGone:
      return painted("gone", kRed, colour) + " " + path + "\n";
    case Change::Kind::kMoved:
      return painted("moved", kGreen, colour) + " " + visibleText(change.from) + " -> " + path +
             "\n";
    case Change::Kind::kHeld:
      return painted("held", kYellow, colour) + " " + path + " " + holderText(change.holder) + "\n";
    case Change::Kind::kFreed:
      return painted("freed", kYellow, colour) + " " + path + " " + holderText(change.holder) +
             "\n";
  }
  return {};
}

std::string changeJson(const Change& change) {
  static constexpr std::string_view kNames[] = {"appeared", "gone", "moved", "held", "freed"};
  json::object object{{"event", kNames[static_cast<int>(change.kind)]},
                      {"path", jsonString(change.path)}};
  if (change.kind == Change::Kind::kMoved) object["from"] = jsonString(change.from);
  if (change.kind == Change::Kind::kHeld || change.kind == Change::Kind::kFreed) {
    object["pid"] = change.holder.pid;
    object["command"] = jsonString(change.holder.command);
  }
  object["at_ms"] = change.atMillis;
  return documentText(object);
}

std::string messageLine(std::string_view message) {
  return "varnelctl: " + visibleText(message) + "\n";
}

}  // namespace varnel::ctl
