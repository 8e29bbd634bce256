// The parse of one ioreg dump of a crowded desk: 40 USB devices below hubs,
// each with three interfaces, a driver on each and a serial port on one,
// with the properties ioreg prints for them (about 500 KB). Prints the dump's
// size, then per parse its time (Google Benchmark), and the peak of heap
// bytes held during one parse beside the dump's size.
// Usage: ioreg_parse_bench [benchmark flags]   (built by ioreg_parse_bench.sh)

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "pkg/platform/ioreg_plist.hpp"

namespace {

// Heap bytes held, counted by the allocator's own block sizes.
std::size_t gLive = 0;
// Highest value gLive has reached. allocate only raises it, so main sets it back to gLive just
// before the parse it measures.
std::size_t gPeak = 0;

// A request for 0 bytes becomes 1, so a null from malloc can only mean failure and each block has
// an address of its own. What is added is the block's usable size, not the size asked for, because
// release can read that same figure back from the pointer alone. The counters are plain integers,
// so the figures hold while one thread allocates.
void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  gLive += malloc_usable_size(block);
  gPeak = std::max(gPeak, gLive);
  return block;
}

// The size has to be read before free, as the block may not be touched afterwards. Deleting null
// is legal in C++ and changes nothing here.
void release(void* block) {
  if (block == nullptr) return;
  gLive -= malloc_usable_size(block);
  std::free(block);
}

// Builds the XML text by appending, with no tree behind it. The initial text has already opened
// the array, which is why depth_ starts at 1, and makeDump appends the closing tags. Callers must
// pair open with close and write a key before each value inside a dict. Names and values go in
// unescaped, so they must not hold '<' or '&'.
class Dump {
 public:
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
      "\"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
      "version=\"1.0\">\n<array>\n";

  // The tag is written before the depth grows, and close lowers the depth before writing, so both
  // tags of a pair get the same indent. At depth 1, open("dict") writes one tab and the tag, and
  // what follows gets two.
  void open(const char* kind) { line("<" + std::string(kind) + ">"), ++depth_; }
  void close(const char* kind) { --depth_, line("</" + std::string(kind) + ">"); }
  void key(const std::string& name) { line("<key>" + name + "</key>"); }
  void integer(const std::string& name, long long value) {
    key(name);
    line("<integer>" + std::to_string(value) + "</integer>");
  }
  void string(const std::string& name, const std::string& value) {
    key(name);
    line("<string>" + value + "</string>");
  }
  // A plist boolean is the tag itself, with no text inside.
  void flag(const std::string& name, bool value) {
    key(name);
    line(value ? "<true/>" : "<false/>");
  }

  // What every registry object carries.
  void object(const std::string& objectClass, const std::string& name, long long id) {
    string("IOObjectClass", objectClass);
    string("IORegistryEntryName", name);
    integer("IORegistryEntryID", id);
    integer("IOObjectRetainCount", 9);
    string("IOGeneralInterest", "IOCommand is not serializable");
  }

  // The uuid is the key of a dict with one entry, so each call adds one more nesting level for the
  // parser.
  void plugIn(const char* uuid) {
    key("IOCFPlugInTypes");
    open("dict");
    string(uuid, "IOUSBHostFamily.kext/Contents/PlugIns/IOUSBLib.bundle");
    close("dict");
  }

 private:
  // The depth becomes an unsigned count of tabs, so it must not fall below zero: a close too many
  // would ask for an enormous run of them.
  void line(const std::string& content) {
    text.append(static_cast<std::size_t>(depth_), '\t');
    text += content;
    text += '\n';
  }
  int depth_ = 1;
};

void addDevice(Dump& dump, int n) {
  // The hub's number goes into bits 24 and up, the port, counted from 1, into bits 16 and up. For
  // n = 5 that is hub 1, port 2: 0x01100000 + 0x00020000 + 0x01000000 = 0x02120000, which is the
  // hub's own 0x02100000 plus the port.
  const long long location = 0x01100000LL + (static_cast<long long>(n % 4 + 1) << 16) +
                             (static_cast<long long>(n / 4) << 24);
  // Adding 100000 keeps six digits for each n, so the serials are distinct and equally long: n = 5
  // gives A5100005.
  const std::string serial = "A5" + std::to_string(100000 + n);
  dump.open("dict");
  // Each device has 64 registry IDs to itself: the device takes offset 0, its interfaces 1, 9 and
  // 17, their drivers 2, 10 and 18, and the serial client 3. For n = 1 the device ends in a40 and
  // the driver of interface 1 in a4a. A further object needs an unused offset below 64.
  dump.object("IOUSBHostDevice", "FT2232H Dual UART", 0x100000a00LL + n * 64);
  for (const char* name : {"Device Speed", "USBSpeed", "USBPortType", "bDeviceSubClass",
                           "bDeviceProtocol", "bNumConfigurations", "kUSBCurrentConfiguration"}) {
    dump.integer(name, 1);
  }
  dump.integer("bDeviceClass", 0);
  dump.integer("bMaxPacketSize0", 64);
  dump.integer("bcdDevice", 0x700);
  dump.integer("bcdUSB", 0x200);
  dump.integer("idVendor", 0x0403);
  dump.integer("idProduct", 0x6010);
  dump.integer("locationID", location);
  dump.integer("sessionID", 1234567890123LL + n);
  dump.integer("UsbLinkSpeed", 480000000);
  dump.integer("iManufacturer", 1);
  dump.integer("iProduct", 2);
  dump.integer("iSerialNumber", 3);
  dump.string("kUSBSerialNumberString", serial);
  dump.string("kUSBVendorString", "FTDI");
  dump.string("kUSBProductString", "Dual RS232-HS");
  dump.string("USB Serial Number", serial);
  dump.string("USB Vendor Name", "FTDI");
  dump.string("USB Product Name", "Dual RS232-HS");
  dump.string("non-removable", "no");
  dump.plugIn("9dc7b780-9ec0-11d4-a54f-000a27052861");
  dump.key("IOPowerManagement");
  dump.open("dict");
  dump.integer("CapabilityFlags", 32768);
  dump.integer("CurrentPowerState", 2);
  dump.integer("DevicePowerState", 2);
  dump.integer("MaxPowerState", 2);
  dump.flag("PowerOverrideOn", true);
  dump.close("dict");
  dump.key("IORegistryEntryChildren");
  dump.open("array");
  for (int interface = 0; interface < 3; ++interface) {
    dump.open("dict");
    dump.object("IOUSBHostInterface", "Dual RS232-HS@" + std::to_string(interface),
                0x100000a00LL + n * 64 + interface * 8 + 1);
    dump.integer("bInterfaceNumber", interface);
    dump.integer("bInterfaceClass", 255);
    dump.integer("bInterfaceSubClass", 255);
    dump.integer("bInterfaceProtocol", 255);
    dump.integer("bAlternateSetting", 0);
    dump.integer("bNumEndpoints", 2);
    dump.integer("bConfigurationValue", 1);
    dump.integer("bcdDevice", 0x700);
    dump.integer("idVendor", 0x0403);
    dump.integer("idProduct", 0x6010);
    dump.integer("locationID", location);
    dump.plugIn("2d9786c6-9ef3-11d4-ad51-000a27052861");
    dump.key("IORegistryEntryChildren");
    dump.open("array");
    dump.open("dict");
    dump.object("AppleUSBFTDI", "AppleUSBFTDI", 0x100000a00LL + n * 64 + interface * 8 + 2);
    dump.string("CFBundleIdentifier", "com.apple.DriverKit-AppleUSBFTDI");
    dump.string("IOProviderClass", "IOUSBHostInterface");
    dump.integer("IOProbeScore", 100000);
    dump.string("IOTTYBaseName", "usbserial");
    // Only the first interface gets a serial client; the drivers of the other two have no
    // children, so the parser also meets drivers without a port.
    if (interface == 0) {
      // For n = 5 this is usbserial-A51000050, shared by the cu and tty paths below.
      const std::string suffix = "usbserial-" + serial + "0";
      dump.key("IORegistryEntryChildren");
      dump.open("array");
      dump.open("dict");
      dump.object("IOSerialBSDClient", "IOSerialBSDClient", 0x100000a00LL + n * 64 + 3);
      dump.string("IOCalloutDevice", "/dev/cu." + suffix);
      dump.string("IODialinDevice", "/dev/tty." + suffix);
      dump.string("IOTTYDevice", suffix);
      dump.string("IOTTYBaseName", "usbserial");
      dump.string("IOTTYSuffix", serial + "0");
      dump.string("IOSerialBSDClientType", "IORS232SerialStream");
      dump.string("IOProviderClass", "IOSerialStreamSync");
      dump.string("CFBundleIdentifier", "com.apple.iokit.IOSerialFamily");
      dump.string("IOMatchCategory", "IODefaultMatchCategory");
      dump.integer("IOProbeScore", 1000);
      dump.string("IOResourceMatch", "IOBSD");
      dump.close("dict");
      dump.close("array");
    }
    dump.close("dict");
    dump.close("array");
    dump.close("dict");
  }
  dump.close("array");
  dump.close("dict");
}

// Ten hubs of four ports, one device in each.
std::string makeDump() {
  // The hub objects' IDs start at offsets 0, 0x100 and 0x200, and the last port's is 0x227, so
  // none reaches the devices' range from 0xa00.
  Dump dump;
  for (int hub = 0; hub < 10; ++hub) {
    dump.open("dict");
    dump.object("IOUSBHostDevice", "USB2.0 Hub", 0x100000000LL + hub);
    dump.integer("bDeviceClass", 9);
    dump.integer("idVendor", 0x05e3);
    dump.integer("idProduct", 0x0610);
    dump.integer("locationID", 0x01100000LL + (static_cast<long long>(hub) << 24));
    dump.key("IORegistryEntryChildren");
    dump.open("array");
    dump.open("dict");
    dump.object("AppleUSB20Hub", "AppleUSB20Hub", 0x100000100LL + hub);
    dump.key("IORegistryEntryChildren");
    dump.open("array");
    for (int port = 0; port < 4; ++port) {
      dump.open("dict");
      dump.object("AppleUSB20HubPort", "Port" + std::to_string(port + 1),
                  0x100000200LL + hub * 4 + port);
      dump.key("IORegistryEntryChildren");
      dump.open("array");
      // The index runs from 0 to 39, once each, and addDevice splits it again with n / 4 and n %
      // 4. Changing the ports per hub means changing both places.
      addDevice(dump, hub * 4 + port);
      dump.close("array");
      dump.close("dict");
    }
    dump.close("array");
    dump.close("dict");
    dump.close("array");
    dump.close("dict");
  }
  // Closes the two tags the initial text opened. They were never counted through open, so they are
  // appended directly and without indent.
  dump.text += "</array>\n</plist>\n";
  return dump.text;
}

// The text is built on the first call and kept for the whole run, so main and the benchmark parse
// the same bytes.
const std::string& theDump() {
  static const std::string dump = makeDump();
  return dump;
}

// The result dies at the end of each iteration, so freeing it is part of the time. Success is not
// tested here, since main has already parsed the same text.
void BM_ParseIoregDevices(benchmark::State& state) {
  const std::string& dump = theDump();
  for (auto _ : state) {
    auto registry = varnel::platform::parseIoregDevices(dump);
    benchmark::DoNotOptimize(registry);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_ParseIoregDevices);

}  // namespace

// Replacing the global operators counts what the parser allocates through new, standard containers
// included. Direct malloc calls are not counted.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// The sized forms ignore the size they are given, because release must subtract what allocate
// added.
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

int main(int argc, char** argv) {
  const std::string& dump = theDump();
  // Taken after the dump exists, so the text itself is not part of the parse's figure.
  const std::size_t before = gLive;
  // Building the dump has pushed the peak up, and without this reset that older peak could be
  // reported. It also keeps gPeak - before from going below zero.
  gPeak = gLive;
  auto registry = varnel::platform::parseIoregDevices(dump);
  if (!registry.ok()) {
    std::fprintf(stderr, "the generated dump does not parse: %s\n",
                 registry.error().message().c_str());
    return 1;
  }
  std::printf("dump: %zu bytes, %zu devices, %zu nodes\n", dump.size(),
              registry.value().devices.size(), registry.value().nodes.size());
  std::printf("peak heap during one parse: %zu KiB (%.1f times the dump)\n",
              (gPeak - before) / 1024, static_cast<double>(gPeak - before) / dump.size());
  // Puts these figures out before the benchmarks start to run.
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
