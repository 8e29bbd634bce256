// Boost.JSON, header-only, compiled once for varnelctl.
#include <boost/json/src.hpp>
