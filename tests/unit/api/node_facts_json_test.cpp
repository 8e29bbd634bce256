/*
 * Fills a usb::NodeFacts by hand, turns it into a record with nodeFactsRecord and compares the
 * text appendJson makes of it. The comparison is exact, so key names, their order and the choice
 * between null and an empty list are all fixed here. A change to the record's shape has to be made
 * in the expected text too.
 */
#include "pkg/api/node_facts_json.hpp"

#include <gtest/gtest.h>

#include "pkg/api/json_writer.hpp"

namespace varnel::api {
namespace {

TEST(NodeFactsRecord, WritesTheFieldsInOrder) {
  usb::NodeFacts facts;
  // The trailing pair {5, 101} has no counterpart in the expected text: the record leaves it out.
  usb::NodeFact cp2102{"/dev/ttyUSB0", 1797350788906, {{4312, "screen"}}, {5, 101}};
  // Ids are given in hex but written in decimal: 0x10c4 becomes 4292 and 0xea60 becomes 60000. The
  // product that is nullopt comes out as null, with its key kept.
  cp2102.usb = std::make_shared<const usb::UsbPort>(
      usb::UsbPort{{0x10c4, 0xea60, "0001", "Silicon Labs", std::nullopt, "1-6.2"}, 0, "cp210x"});
  cp2102.stablePaths = {"/dev/serial/by-id/usb-Silicon_Labs_0001-if00-port0"};
  cp2102.knownIdentity = usb::KnownIdentity{"Silicon Labs CP210x", usb::IdentityKind::kChip,
                                            usb::IdentityMode::kSerial, "usb.ids"};
  cp2102.board = "usb:1-6.2";
  facts.nodes.push_back(cp2102);
  // The quote at the end of the path and the board shows that both are escaped. Its usb and
  // knownIdentity stay unset and are written as null.
  usb::NodeFact guessed{"/dev/tty.Bluetooth-Incoming-Port\"", 1, {}, {5, 102}};
  guessed.board = "name:Bluetooth-Incoming-Port\"";
  guessed.bluetooth = true;
  facts.nodes.push_back(guessed);
  facts.holdersComplete = false;
  facts.usbWithoutPort.push_back(
      {{0x2e8a, 0x0003, "E0C9125B0D9B", "Raspberry Pi", "RP2 Boot", "1-3"},
       usb::PortlessReason::kBootloader,
       std::nullopt});
  std::string text;
  appendJson(text, nodeFactsRecord(facts));
  EXPECT_EQ(text,
            "{\"nodes\":[{\"path\":\"/dev/ttyUSB0\",\"appeared_ms\":1797350788906,"
            "\"holders\":[{\"pid\":4312,\"command\":\"screen\"}],"
            "\"usb\":{\"vid\":4292,\"pid\":60000,\"serial\":\"0001\",\"manufacturer\":\"Silicon "
            "Labs\",\"product\":null,\"interface\":0,\"location\":\"1-6.2\",\"driver\":\"cp210x\"},"
            "\"stable_paths\":[\"/dev/serial/by-id/usb-Silicon_Labs_0001-if00-port0\"],"
            "\"identity\":{\"name\":\"Silicon Labs CP210x\",\"kind\":\"chip\",\"mode\":\"serial\","
            "\"source\":\"usb.ids\"},\"board\":\"usb:1-6.2\",\"builtin\":null,\"bluetooth\":false,"
            "\"name_stability\":null},"
            "{\"path\":\"/dev/tty.Bluetooth-Incoming-Port\\\"\",\"appeared_ms\":1,\"holders\":[],"
            "\"usb\":null,\"stable_paths\":[],\"identity\":null,"
            "\"board\":\"name:Bluetooth-Incoming-Port\\\"\",\"builtin\":null,\"bluetooth\":true,"
            "\"name_stability\":null}],\"holders_complete\":false,"
            "\"usb_without_port\":[{\"vid\":11914,\"pid\":3,\"serial\":\"E0C9125B0D9B\","
            "\"manufacturer\":\"Raspberry Pi\",\"product\":\"RP2 Boot\",\"location\":\"1-3\","
            "\"reason\":\"bootloader\",\"identity\":null}]}");
  // appendJson adds to the end of the string, so the first record has to go before the second is
  // compared.
  text.clear();
  // With no facts the lists are still written, as [], and holders_complete is true by default.
  appendJson(text, nodeFactsRecord(usb::NodeFacts{}));
  EXPECT_EQ(text, "{\"nodes\":[],\"holders_complete\":true,\"usb_without_port\":[]}");
}

}  // namespace
}  // namespace varnel::api
