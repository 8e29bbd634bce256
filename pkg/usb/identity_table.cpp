/*
 * Turns tab-separated text about USB ids into sorted rows and looks ids up in them.
 * parseIdentityRows cuts the text into lines, parseLine makes each a row, a fault or nothing, and
 * the rows are then sorted and thinned of repeats. knownIdentity searches the rows of the embedded
 * text, which are parsed on the first lookup and kept from then on. Its binary search depends on
 * the order the parser leaves behind.
 */
#include "pkg/usb/identity_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace varnel::usb {
namespace {

// The included file stands where the initializer goes, so it must hold a constant expression, such
// as string literals, and no semicolon of its own.
constexpr std::string_view kEmbeddedText =
#include "pkg/usb/usb_identities.inc"
    ;

// Read in both directions: enumNamed matches the spelling exactly, case included, and nameOf gives
// an empty name for a value without an entry. A new kind therefore needs its entry here and a
// larger array size.
constexpr std::array<std::pair<std::string_view, IdentityKind>, 3> kKindNames{{
    {"chip", IdentityKind::kChip},
    {"board", IdentityKind::kBoard},
    {"probe", IdentityKind::kProbe},
}};
constexpr std::array<std::pair<std::string_view, IdentityMode>, 4> kModeNames{{
    {"serial", IdentityMode::kSerial},
    {"bootloader_with_port", IdentityMode::kBootloaderWithPort},
    {"bootloader_without_port", IdentityMode::kBootloaderWithoutPort},
    {"no_serial_port", IdentityMode::kNoSerialPort},
}};

template <class Enum, std::size_t N>
std::optional<Enum> enumNamed(const std::array<std::pair<std::string_view, Enum>, N>& names,
                              std::string_view text) {
  for (const auto& [name, value] : names) {
    if (name == text) return value;
  }
  return std::nullopt;
}

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<std::string_view, Enum>, N>& names, Enum value) {
  for (const auto& [name, each] : names) {
    if (each == value) return name;
  }
  return {};
}

// Exactly four hex digits, lower-case, as the table writes them.
std::optional<std::uint16_t> parseHexId(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // "01af" goes 0, 1, 26, 431; four digits cannot exceed 16 bits, so the cast loses nothing.
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// Orders a vendor's exact rows by product id, and its own row after them.
std::uint32_t sortKey(std::uint16_t vendorId, std::optional<std::uint16_t> productId) {
  return (std::uint32_t{vendorId} << 17) | (productId ? *productId : 0x10000u);
}
std::uint32_t sortKey(const IdentityRow& row) { return sortKey(row.vendorId, row.productId); }

std::vector<std::string_view> splitColumns(std::string_view line) {
  std::vector<std::string_view> columns;
  for (;;) {
    const std::size_t tab = line.find('\t');
    // Without a tab the length is npos and substr takes the rest of the line. Empty columns are
    // kept, so "a", two tabs and "b" give three columns, and parseLine can tell an empty name from
    // a missing one.
    columns.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return columns;
    line.remove_prefix(tab + 1);
  }
}

struct ParsedLine {
  std::optional<IdentityRow> row;  // none for a comment
  std::string fault;               // set when the line is no row
};

ParsedLine parseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  const std::vector<std::string_view> columns = splitColumns(line);
  if (columns.size() != 5) {
    return {std::nullopt, "5 columns expected, found " + std::to_string(columns.size())};
  }
  const std::string_view id = columns[0];
  const std::size_t colon = id.find(':');
  const std::optional<std::uint16_t> vendorId =
      colon == std::string_view::npos ? std::nullopt : parseHexId(id.substr(0, colon));
  std::optional<std::uint16_t> productId;
  // A "*" after the colon leaves productId empty on purpose, so the check below needs this flag to
  // tell it from a product id that failed to parse. Testing vendorId first also keeps colon + 1
  // from being used when there is no colon.
  const bool vendorWide = vendorId && id.substr(colon + 1) == "*";
  if (vendorId && !vendorWide) productId = parseHexId(id.substr(colon + 1));
  if (!vendorId || (!vendorWide && !productId)) {
    return {std::nullopt, "bad vid:pid \"" + std::string(id) + "\""};
  }
  if (columns[1].empty()) return {std::nullopt, "empty name"};
  const std::optional<IdentityKind> kind = enumNamed(kKindNames, columns[2]);
  if (!kind) return {std::nullopt, "unknown kind \"" + std::string(columns[2]) + "\""};
  const std::optional<IdentityMode> mode = enumNamed(kModeNames, columns[3]);
  if (!mode) return {std::nullopt, "unknown mode \"" + std::string(columns[3]) + "\""};
  if (columns[4].empty()) return {std::nullopt, "empty source"};
  return {IdentityRow{*vendorId, productId, {columns[1], *kind, *mode, columns[4]}}, {}};
}

const std::vector<IdentityRow>& embeddedRows() {
  // Faults are the unit test's to find: the service goes on with the rows
  // that read.
  static const std::vector<IdentityRow> rows = parseIdentityRows(kEmbeddedText).rows;
  return rows;
}

const IdentityRow* findRow(const std::vector<IdentityRow>& rows, std::uint32_t key) {
  const auto it = std::lower_bound(
      rows.begin(), rows.end(), key,
      [](const IdentityRow& row, std::uint32_t wanted) { return sortKey(row) < wanted; });
  return it != rows.end() && sortKey(*it) == key ? &*it : nullptr;
}

}  // namespace

IdentityRows parseIdentityRows(std::string_view text) {
  struct LineRow {
    std::size_t line;
    IdentityRow row;
  };
  IdentityRows result;
  std::vector<LineRow> read;
  for (std::size_t line = 1; !text.empty(); ++line) {
    const std::size_t newline = text.find('\n');
    ParsedLine parsed = parseLine(text.substr(0, newline));
    // The last line may lack its newline, in which case the whole rest is consumed and the loop
    // ends. Blank lines and comments still advance the count, so faults carry the line numbers of
    // the text.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!parsed.fault.empty()) {
      result.faults.push_back({line, std::move(parsed.fault)});
    } else if (parsed.row) {
      read.push_back({line, *parsed.row});
    }
  }

  // Stable, so that of two rows for one id the earlier line comes first and stays.
  std::stable_sort(read.begin(), read.end(), [](const LineRow& a, const LineRow& b) {
    return sortKey(a.row) < sortKey(b.row);
  });
  std::size_t keptLine = 0;
  for (const LineRow& each : read) {
    if (!result.rows.empty() && sortKey(result.rows.back()) == sortKey(each.row)) {
      result.faults.push_back(
          {each.line, "repeats the vid:pid of line " + std::to_string(keptLine)});
      continue;
    }
    keptLine = each.line;
    result.rows.push_back(each.row);
  }
  // Repeats were found in key order, after the faults of the parsing loop, so sorting brings all
  // of them back to line order. A line has at most one fault, so there are no ties to keep stable.
  std::sort(result.faults.begin(), result.faults.end(),
            [](const IdentityLineFault& a, const IdentityLineFault& b) { return a.line < b.line; });
  return result;
}

std::string_view embeddedIdentityText() { return kEmbeddedText; }

std::optional<KnownIdentity> knownIdentity(std::uint16_t vendorId, std::uint16_t productId) {
  const std::vector<IdentityRow>& rows = embeddedRows();
  const IdentityRow* row = findRow(rows, sortKey(vendorId, productId));
  // The vendor's own row is only a fallback, so a row for the exact product overrides it.
  if (row == nullptr) row = findRow(rows, sortKey(vendorId, std::nullopt));
  if (row == nullptr) return std::nullopt;
  return row->identity;
}

std::string_view kindName(IdentityKind kind) { return nameOf(kKindNames, kind); }
std::string_view modeName(IdentityMode mode) { return nameOf(kModeNames, mode); }

}  // namespace varnel::usb
