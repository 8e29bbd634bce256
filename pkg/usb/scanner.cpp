#include "pkg/usb/scanner.hpp"

namespace varnel::usb {

std::pair<ScanResult, Error> Scanner::Scan() const { return {}; }
Error Scanner::Close() { return {}; }
Scanner NewScanner(std::string deviceDir) { return Scanner(std::move(deviceDir)); }

}  // namespace varnel::usb
