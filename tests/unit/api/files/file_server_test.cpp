/*
 * Runs FileServer against a real directory tree and checks complete replies: status, headers and
 * body. The fixture builds a web root inside a scratch directory and puts a secret file beside it,
 * then serve() and get() pass a single request through a newly constructed server. The tests go
 * from path resolution and redirects through containment, listings and error replies to
 * conditional and range requests. Expected bodies depend on the files written in SetUp(), so
 * changing one there changes the tables below. Several tests also alter modes, times or contents,
 * and each starts from a fresh tree.
 */
#include "pkg/api/files/file_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/api/response_body.hpp"
#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::api {
namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The target is passed on as written, still percent-encoded and with its query, so decoding is
// left to the server under test.
http::Request makeRequest(std::string method, std::string target, const Fields& fields = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (const auto& [name, value] : fields) r.headers.add(name, value);
  return r;
}

std::string header(const http::Response& w, std::string_view name) {
  return std::string(w.headers.get(name).value_or("<none>"));
}

// Ten records of ten bytes, so a wrong offset shows in the body.
std::string hundredBytes() {
  // Each record is 'X', two digits and seven fixed characters. For i = 3, "103" loses its first
  // digit and the record is "X03-456789", so bytes 30 to 39 name their own position.
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += 'X';
    text += std::to_string(100 + i).substr(1);
    text += "-456789";
  }
  return text.substr(0, 100);
}

// A web root with a sibling file outside it that no request may reach.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scratch directory is its owner's alone; the test that gives up root
    // must still reach the web root, so that only a file's own mode refuses.
    fs::permissions(base_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    root_ = base_ / "web";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "plain dir" / "inner");
    write("index.html", "<p>home</p>");
    write("sub/index.html", "<p>sub</p>");
    write("app.js", "console.log(1)");
    write("hundred.bin", hundredBytes());
    write("notes", "just text\n");
    // This name has no extension, so the type has to come from the content. The leading white
    // space and upper-case doctype check that neither hides the HTML.
    write("page", "\n\t <!DOCTYPE HTML><title>x</title>");
    write("empty", "");
    write("plain dir/a&b.txt", "ab");
    write("plain dir/z.css", "z{}");
    writeOutside("secret.txt", "top secret");
    // The link points at a file inside the root and must be followed; /link.js is expected to
    // return what /app.js returns.
    fs::create_symlink(root_ / "app.js", root_ / "link.js");
  }
  void write(const std::string& rel, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on the file
    // before a request reads it. Binary mode keeps the byte counts exact.
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  void writeOutside(const std::string& rel, const std::string& content) {
    std::ofstream(base_ / rel, std::ios::binary) << content;
  }

  // The server is destroyed on return while the reply lives on. Callers read the body afterwards,
  // so a reply must not depend on the server that filled it.
  http::Response serve(const http::Request& r, std::optional<fs::path> root = std::nullopt) {
    FileServer files((root ? *root : root_).string(), MediaTypes::builtIn());
    http::Response w;
    files.serve(r, w);
    return w;
  }
  http::Response get(const std::string& target, const Fields& fields = {}) {
    return serve(makeRequest("GET", target, fields));
  }
  std::string lastModified(const std::string& target) {
    return header(get(target), "Last-Modified");
  }

  // The order of these members matters: base_ is initialized from scratch_, so scratch_ has to be
  // declared first. root_ stays empty until SetUp() sets it.
  support::FixtureDir scratch_;
  fs::path base_ = scratch_.path();
  fs::path root_;
};

struct ServeCase {
  const char* target;
  int status;
  const char* location;     // nullptr: no Location expected
  const char* contentType;  // nullptr: not checked
  const char* body;         // nullptr: not checked
};

TEST_F(FileServerTest, ResolvesPathsRedirectsAndFailures) {
  // Names are looked up as the file system does: a case-insensitive volume
  // (macOS's default) finds app.js under any case.
  const bool caseInsensitive = fs::exists(root_ / "APP.JS");
  // Redirects are relative to the requested URL. From /sub the location "sub/" leads to /sub/,
  // while from /app.js/ the client is already one level down and needs "../app.js" to get back to
  // the file. A query is carried over unchanged. The row with %00 after app.js makes sure that the
  // name is not cut at the zero byte, which would serve the file with a 200.
  const ServeCase cases[] = {
      {"/", 200, nullptr, "text/html; charset=utf-8", "<p>home</p>"},
      {"/index.html", 301, "./", nullptr, ""},
      {"/index.html?a=1&b", 301, "./?a=1&b", nullptr, ""},
      {"/sub/index.html", 301, "./", nullptr, ""},
      {"/sub", 301, "sub/", nullptr, ""},
      {"/sub?x=1", 301, "sub/?x=1", nullptr, ""},
      {"/sub/", 200, nullptr, "text/html; charset=utf-8", "<p>sub</p>"},
      {"/plain%20dir", 301, "plain%20dir/", nullptr, ""},
      {"/app.js/", 301, "../app.js", nullptr, ""},
      {"/app.js/?v=2", 301, "../app.js?v=2", nullptr, ""},
      {"/app.js", 200, nullptr, "text/javascript; charset=utf-8", "console.log(1)"},
      caseInsensitive
          ? ServeCase{"/APP.JS", 200, nullptr, nullptr, "console.log(1)"}
          : ServeCase{"/APP.JS", 404, nullptr, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/link.js", 200, nullptr, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/%61pp.js", 200, nullptr, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/notes", 200, nullptr, "text/plain; charset=utf-8", "just text\n"},
      {"/page", 200, nullptr, "text/html; charset=utf-8", nullptr},
      {"/hundred.bin", 200, nullptr, "text/plain; charset=utf-8", nullptr},
      {"/empty", 200, nullptr, "text/plain; charset=utf-8", ""},
      {"/missing", 404, nullptr, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/app.js/deeper", 404, nullptr, nullptr, "404 page not found\n"},
      {"/a%00b", 404, nullptr, nullptr, "404 page not found\n"},
      {"/app.js%00", 404, nullptr, nullptr, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const http::Response w = get(c.target);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(header(w, "Location"), c.location ? c.location : "<none>");
    if (c.contentType) {
      EXPECT_EQ(header(w, "Content-Type"), c.contentType);
    }
    if (c.body) {
      EXPECT_EQ(bodyOf(w), c.body);
    }
  }
}

TEST_F(FileServerTest, NoRequestLeavesTheRoot) {
  // The spellings mix plain and encoded dots, slashes and backslashes, a doubled leading slash, an
  // embedded zero byte and a target with no leading slash, because each may take a different way
  // through decoding and path cleaning.
  const char* targets[] = {
      "/../secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/sub/..%2f..%2fsecret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "//../secret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/..%00/secret.txt",
      "/%2e%2e%2f%2e%2e%2fsecret.txt",
      "..%2fsecret.txt",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const http::Response w = get(target);
    EXPECT_NE(w.status, 200);
    // The status alone would not show file content leaking into an error body, so the body is
    // searched for the secret as well.
    EXPECT_EQ(bodyOf(w).find("top secret"), std::string::npos);
  }
  // Dots that climb above the root stop at it.
  const http::Response atRoot = get("/%2e%2e/%2e%2e/app.js");
  EXPECT_EQ(atRoot.status, 200);
  EXPECT_EQ(bodyOf(atRoot), "console.log(1)");
}

TEST_F(FileServerTest, ListsADirectoryWithoutIndex) {
  // This directory holds no index.html, so a listing is made in place of a page. Its subdirectory
  // appears in the same sorted sequence as the files, marked by a trailing slash.
  const http::Response w = get("/plain%20dir/");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(header(w, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(header(w, "Last-Modified"), "<none>");
  EXPECT_EQ(bodyOf(w),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n"
            "<a href=\"inner/\">inner/</a>\n"
            "<a href=\"z.css\">z.css</a>\n"
            "</pre>\n");

  // Sends the listing's own date back. Nothing touches the directory in between, so the dates are
  // equal and the answer is a 304 without type or body.
  const http::Response cached =
      get("/plain%20dir/", {{"If-Modified-Since", header(w, "Last-Modified")}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_EQ(header(cached, "Content-Type"), "<none>");
  EXPECT_EQ(bodyOf(cached), "");
}

TEST_F(FileServerTest, WebRootThatIsMissingOrAFile) {
  const http::Response missing = serve(makeRequest("GET", "/"), base_ / "nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(bodyOf(missing), "404 page not found\n");

  // A root that is a regular file opens, but cannot be walked as a directory, hence a 500 for "/".
  // A name below it cannot be found at all, which is an ordinary 404.
  const http::Response fileRoot = serve(makeRequest("GET", "/"), base_ / "secret.txt");
  EXPECT_EQ(fileRoot.status, 500);
  EXPECT_EQ(bodyOf(fileRoot), "http: attempting to traverse a non-directory\n");

  const http::Response below = serve(makeRequest("GET", "/x"), base_ / "secret.txt");
  EXPECT_EQ(below.status, 404);
}

TEST_F(FileServerTest, ErrorRepliesDropFileHeaders) {
  http::Request r = makeRequest("GET", "/missing");
  http::Response w;
  // The response is filled in advance, as a caller might leave it, with headers that describe file
  // content. An error reply must remove them, or its short text would go out with a wrong length,
  // encoding or cache policy.
  for (const char* name :
       {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Content-Length"}) {
    w.headers.set(name, "x");
  }
  w.headers.set("Content-Type", "application/json");
  FileServer(root_.string(), MediaTypes::builtIn()).serve(r, w);
  EXPECT_EQ(w.status, 404);
  std::vector<std::string> names;
  for (const auto& [name, value] : w.headers.fields()) names.push_back(name + ": " + value);
  // The whole field list is compared, so any header left over fails the test, and the JSON type
  // has to be replaced rather than joined by a second Content-Type.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                             "X-Content-Type-Options: nosniff"}));
}

TEST_F(FileServerTest, UnreadableOrOddFiles) {
  // A FIFO cannot be read at an offset; opening it must not wait for a writer.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  const http::Response fifo = get("/fifo");
  EXPECT_EQ(fifo.status, 500);
  EXPECT_EQ(bodyOf(fifo), "seeker can't seek\n");

  // A name the system refuses as too long is neither missing nor forbidden.
  for (const std::size_t length : {256, 5000}) {
    // 256 characters pass the usual 255-byte limit for a single name; 5000 also pass the limit for
    // a whole path, which is 4096 on Linux. Both must end in the same generic 500.
    std::string path(1, '/');
    path.append(length, 'n');
    const http::Response tooLong = get(path);
    EXPECT_EQ(tooLong.status, 500);
    EXPECT_EQ(bodyOf(tooLong), "500 Internal Server Error\n");
  }

  // Root reads files whatever their mode, so the request runs in a child that
  // has given up root; its exit status carries the verdict.
  fs::permissions(root_ / "notes", fs::perms::none);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to go first: once the user is no longer root, the process may not change its
    // group. When the test was not started as root, nothing is dropped and the file's empty mode
    // already refuses.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    // The child leaves through _exit() so that it runs neither the fixture's destructors nor the
    // exit handlers, and does not flush output buffered by the parent a second time. A failed
    // expectation in the child would not reach the parent, so the result travels as an exit code.
    const http::Response forbidden = get("/notes");
    ::_exit(forbidden.status == 403 && bodyOf(forbidden) == "403 Forbidden\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended normally; a child killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not a 403 reply, 2: could not drop root";
}

TEST_F(FileServerTest, FileRepliesCarryValidatorsAndLength) {
  const http::Response w = get("/hundred.bin");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(header(w, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(w, "Content-Length"), "100");
  EXPECT_EQ(bodyOf(w), hundredBytes());

  const http::Response head = serve(makeRequest("HEAD", "/hundred.bin"));
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length that GET would send, but carries no body.
  EXPECT_EQ(header(head, "Content-Length"), "100");
  EXPECT_TRUE(head.body().empty());

  // A modification time at the epoch stands for "unknown".
  const timeval epoch[2] = {{0, 0}, {0, 0}};
  // The array holds the access time first and the modification time second; only the latter feeds
  // Last-Modified.
  ASSERT_EQ(::utimes((root_ / "notes").c_str(), epoch), 0);
  EXPECT_EQ(lastModified("/notes"), "<none>");
}

TEST_F(FileServerTest, ConditionalRequests) {
  // This number of seconds is the date expected just below, so the table can use fixed dates one
  // second before, at and after it.
  const timeval when[2] = {{784111777, 0}, {784111777, 0}};
  ASSERT_EQ(::utimes((root_ / "hundred.bin").c_str(), when), 0);
  EXPECT_EQ(lastModified("/hundred.bin"), "Sun, 06 Nov 1994 08:49:37 GMT");

  struct Case {
    const char* method;
    Fields fields;
    int status;
  };
  const Case cases[] = {
      {"GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 304},
      {"GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 200},
      {"POST", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
      {"GET", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 412},
      {"GET", {{"If-Match", "\"v1\""}}, 412},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"PUT", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 206},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "Sun, 06 Nov 1994 08:49:38 GMT"}}, 200},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}}, 200},
  };
  for (const auto& c : cases) {
    // The trace joins the first field's name with the last field's value, which in the If-Range
    // rows is the value that tells them apart. Both calls need at least one field in each row.
    SCOPED_TRACE(std::string(c.method) + " " + c.fields.front().first + ": " +
                 c.fields.back().second);
    const http::Response w = serve(makeRequest(c.method, "/hundred.bin", c.fields));
    EXPECT_EQ(w.status, c.status);
    // These replies send no content, so the headers describing it are gone, but Last-Modified
    // stays for the client to use as a validator.
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(bodyOf(w), "");
      EXPECT_EQ(header(w, "Content-Type"), "<none>");
      EXPECT_EQ(header(w, "Content-Length"), "<none>");
      EXPECT_EQ(header(w, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    }
  }
}

TEST_F(FileServerTest, SingleRangesAndRefusals) {
  const std::string all = hundredBytes();
  struct Case {
    const char* target;
    const char* range;
    int status;
    const char* contentRange;
    // Owns its text, unlike the other members: the expected bodies come from substr() temporaries
    // that a pointer would outlive.
    std::string body;
  };
  const Case cases[] = {
      {"/hundred.bin", "bytes=0-9", 206, "bytes 0-9/100", all.substr(0, 10)},
      {"/hundred.bin", "bytes=-15", 206, "bytes 85-99/100", all.substr(85)},
      {"/hundred.bin", "bytes=95-", 206, "bytes 95-99/100", all.substr(95)},
      {"/hundred.bin", "bytes=200-300", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"/hundred.bin", "bytes=9-0", 416, "<none>", "invalid range\n"},
      {"/hundred.bin", "bytes=0-99,0-99", 200, "<none>", all},
      {"/empty", "bytes=0-9", 200, "<none>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const http::Response w = get(c.target, {{"Range", c.range}});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(header(w, "Content-Range"), c.contentRange);
    EXPECT_EQ(bodyOf(w), c.body);
    if (c.status == 416) {
      // A 416 is an error reply, so the file's date is dropped and the type is that of the
      // message.
      EXPECT_EQ(header(w, "Last-Modified"), "<none>");
      EXPECT_EQ(header(w, "Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(header(w, "Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST_F(FileServerTest, SeveralRangesMakeAMultipartBody) {
  const std::string all = hundredBytes();
  const http::Response w = get("/hundred.bin", {{"Range", "bytes=0-4, 90-"}});
  ASSERT_EQ(w.status, 206);
  const std::string type = header(w, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  // The boundary differs between replies, so it is taken from the header and used to build the
  // expected body.
  const std::string mark = type.substr(prefix.size());
  EXPECT_EQ(mark.size(), 60u);
  const std::string expected = "--" + mark +
                               "\r\nContent-Range: bytes 0-4/100\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                               all.substr(0, 5) + "\r\n--" + mark +
                               "\r\nContent-Range: bytes 90-99/100\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                               all.substr(90) + "\r\n--" + mark + "--\r\n";
  EXPECT_EQ(bodyOf(w), expected);
  EXPECT_EQ(header(w, "Content-Length"), std::to_string(expected.size()));
  // A second request must get another boundary. The space after the comma is left out here, which
  // asks for the same ranges.
  EXPECT_NE(header(get("/hundred.bin", {{"Range", "bytes=0-4,90-"}}), "Content-Type"), type);

  const http::Response head =
      serve(makeRequest("HEAD", "/hundred.bin", {{"Range", "bytes=0-4,90-"}}));
  EXPECT_EQ(head.status, 206);
  // HEAD has to work out the multipart length without producing the parts. It can equal the GET
  // length although the boundaries differ, because the mark has a fixed length of 60.
  EXPECT_EQ(header(head, "Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(head.body().empty());
}

TEST_F(FileServerTest, ChangesShowOnTheNextRequest) {
  // Asking before the file exists gives any remembered lookup the chance to be wrong; the second
  // request must see the new file and not repeat the 404.
  EXPECT_EQ(get("/later.txt").status, 404);
  write("later.txt", "now");
  const http::Response w = get("/later.txt");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(bodyOf(w), "now");
}

}  // namespace
}  // namespace varnel::api
