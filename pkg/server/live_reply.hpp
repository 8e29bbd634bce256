#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <vector>

#include "pkg/http/live_body.hpp"

namespace varnel::server {

// How a live reply stands, for the connection's account: waiting (nothing to
// send, so the connection is as idle as one between requests and may give
// way when descriptors run short), and the pieces taken from the body and
// being written, none while waiting (what the body still holds it counts
// itself).
using LiveReplyReport =
    std::function<void(bool waiting, const std::vector<http::LiveChunk>& writing)>;

// How a live reply ended.
enum class LiveEnd {
  // The client left, the connection broke or was closed from outside.
  kClientGone,
  // The source ended the body, and the client has every byte written.
  kEndedBySource,
  // The source ended the body while the client had not taken everything
  // written, or a write was still under way: the connection is to be reset.
  kEndedBySourceUntaken,
};

// Sends a live body after its reply head, as its source makes it ready, until
// the source ends it (a write under way then abandoned), the client leaves
// (noticed while waiting, not only at the next write) or the socket is closed
// from outside. Each piece is written from where the source keeps it, held
// only until written. Whenever it is woken and after every write, it tells
// the body if the client has caught up. Nothing of what the client sends
// meanwhile is kept. The connection is to be closed afterwards.
boost::asio::awaitable<LiveEnd> sendLiveBody(boost::asio::ip::tcp::socket& socket,
                                             http::LiveBody& body, const LiveReplyReport& report);

}  // namespace varnel::server
