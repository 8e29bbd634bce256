/*
 * Fills in each node's facts in two passes. The registry pass, run only with a registry, ties
 * nodes to USB devices by path, gives them a "usb:" board and collects known devices that ended up
 * with no node. The name pass then guesses a "name:" board for nodes whose board is still empty,
 * so it has to come second. describePorts does not clear what it leaves unset, so facts described
 * earlier go through redescribePorts, which resets them first.
 */
#include "pkg/usb/port_model.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/usb/port_names.hpp"

namespace varnel::usb {

namespace {

// The board of every node that is not tied to a USB device: its twins and
// the nodes its name is guessed to belong with.
void guessBoards(NodeFacts& facts) {
  // Twins share a key, so cu.X and tty.X land in one entry, and the ordered map yields the
  // distinct, byte-ordered keys guessBoardKeys expects.
  std::map<std::string, std::vector<NodeFact*>> byKey;
  for (NodeFact& node : facts.nodes) {
    if (node.board.empty()) byKey[deviceKey(node.path)].push_back(&node);
  }
  std::vector<std::string> keys;
  keys.reserve(byKey.size());
  for (const auto& entry : byKey) keys.push_back(entry.first);
  const std::vector<std::string> boards = guessBoardKeys(keys);
  // boards runs parallel to keys, so this second walk over the unchanged map pairs them by
  // position; usbmodem14101 and usbmodem14103 both get "name:usbmodem14101".
  std::size_t i = 0;
  for (auto& [key, nodes] : byKey) {
    for (NodeFact* node : nodes) node->board = "name:" + boards[i];
    ++i;
  }
}

// A serial bridge makes a port as soon as its driver binds; a vendor's
// other ids (a flash drive, a keyboard's firmware) need not make one.
bool needsADriverForItsPort(const KnownIdentity& known) {
  return known.kind == IdentityKind::kChip && known.mode == IdentityMode::kSerial;
}

}  // namespace

void redescribePorts(NodeFacts& facts, const platform::UsbRegistry* registry) {
  for (NodeFact& node : facts.nodes) {
    // nameStability needs no reset, as describePorts assigns it on every node.
    node.usb.reset();
    node.stablePaths.clear();
    node.knownIdentity.reset();
    node.board.clear();
    node.builtin.reset();
    node.bluetooth = false;
  }
  facts.usbWithoutPort.clear();
  describePorts(facts, registry);
}

void describePorts(NodeFacts& facts, const platform::UsbRegistry* registry) {
  if (registry != nullptr) {
    std::unordered_map<std::string_view, const platform::RegistryNode*> byPath;
    byPath.reserve(registry->nodes.size());
    for (const auto& node : registry->nodes) byPath.emplace(node.path, &node);
    std::vector<bool> hasNode(registry->devices.size(), false);
    for (NodeFact& fact : facts.nodes) {
      const auto found = byPath.find(fact.path);
      if (found == byPath.end()) continue;
      const platform::RegistryNode& node = *found->second;
      fact.stablePaths = node.stablePaths;
      // A node without a valid device index keeps its links but gets no USB facts, leaving its
      // board to the names.
      if (!node.device || *node.device >= registry->devices.size()) continue;
      const platform::UsbDevice& device = registry->devices[*node.device];
      hasNode[*node.device] = true;
      fact.usb =
          std::make_shared<const UsbPort>(UsbPort{device, node.interfaceNumber, node.driver});
      fact.knownIdentity = knownIdentity(device.vendorId, device.productId);
      // Nodes of one device share its location, hence its board.
      fact.board = "usb:" + device.location;
    }
    for (std::size_t i = 0; i < registry->devices.size(); ++i) {
      if (hasNode[i]) continue;
      const platform::UsbDevice& device = registry->devices[i];
      const std::optional<KnownIdentity> known = knownIdentity(device.vendorId, device.productId);
      if (!known) continue;
      if (known->mode == IdentityMode::kBootloaderWithoutPort) {
        facts.usbWithoutPort.push_back({device, PortlessReason::kBootloader, known});
      } else if (needsADriverForItsPort(*known)) {
        facts.usbWithoutPort.push_back({device, PortlessReason::kNoDriver, known});
      }
    }
  }
  guessBoards(facts);
  for (NodeFact& node : facts.nodes) {
    const std::string key = deviceKey(node.path);
    if (!node.usb) {
      node.builtin = builtinPort(key);
      node.bluetooth = isBluetoothLike(key);
    }
    node.nameStability = guessNameStability(key);
  }
}

}  // namespace varnel::usb
