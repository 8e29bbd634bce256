#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::http {

// The text of server-sent events, as the WHATWG HTML standard's
// "text/event-stream" format reads them (section 9.2, "Server-sent events").

// One event: "id: N", then data as "data:" lines, then the empty line that
// dispatches it. A line break in data (CR LF, LF or CR) starts another
// "data:" line, which the reader joins back with LF.
[[nodiscard]] std::string sseEvent(std::uint64_t id, std::string_view data);

// An event of its own type, without an id, so that the reader's last event
// id stays the last state's: "event: TYPE", then data as sseEvent writes it.
// A browser hands it to listeners of that type only, never to "message".
[[nodiscard]] std::string sseTypedEvent(std::string_view type, std::string_view data);

// "retry: N": how long the reader waits before it reconnects.
[[nodiscard]] std::string sseRetry(std::uint64_t millis);

}  // namespace varnel::http
