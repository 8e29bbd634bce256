/*
 * Formats server-sent events as text; appendData ends the event, so other fields must be written
 * before it.
 */
#include "pkg/http/server_sent_events.hpp"

namespace varnel::http {

namespace {

// "data: " lines for data, and the empty line that dispatches the event.
void appendData(std::string& out, std::string_view data) {
  out.append("data: ");
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // CR LF counts as one break: "a\r\nb" gives two data lines, not three.
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    out.append("\ndata: ");
  }
  out.append("\n\n");
}

}  // namespace

std::string sseEvent(std::uint64_t id, std::string_view data) {
  std::string out;
  out.reserve(data.size() + 32);
  out.append("id: ").append(std::to_string(id)).push_back('\n');
  appendData(out, data);
  return out;
}

std::string sseTypedEvent(std::string_view type, std::string_view data) {
  std::string out("event: ");
  // A line break in the type would end its field and start another.
  for (char c : type) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.push_back('\n');
  appendData(out, data);
  return out;
}

// With no data line, the reader dispatches no event for this.
std::string sseRetry(std::uint64_t millis) { return "retry: " + std::to_string(millis) + "\n\n"; }

}  // namespace varnel::http
