/*
 * Builds server-sent event text, turning line breaks in event data into further data lines and
 * those in a comment into spaces, so that neither ends the block early.
 */
#include "pkg/http/server_sent_events.hpp"

namespace varnel::http {

std::string sseEvent(std::uint64_t id, std::string_view data) {
  std::string out;
  out.reserve(data.size() + 32);
  out.append("id: ").append(std::to_string(id)).append("\ndata: ");
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // CR LF is one break: "a\r\nb" gives two data lines, not three.
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    out.append("\ndata: ");
  }
  out.append("\n\n");
  return out;
}

std::string sseComment(std::string_view text) {
  std::string out(": ");
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.append("\n\n");
  return out;
}

std::string sseRetry(std::uint64_t millis) { return "retry: " + std::to_string(millis) + "\n\n"; }

}  // namespace varnel::http
