#include "pkg/usb/port_enumerator.hpp"

namespace varnel::usb {

std::pair<std::vector<std::string>, Error> listSerialNodes(const std::string&) { return {}; }

}  // namespace varnel::usb
