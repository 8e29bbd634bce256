# Homebrew formula for Varnel, in a tap's layout (Formula/varnel.rb):
#   brew tap OWNER/varnel URL-OF-THIS-REPOSITORY
#   brew install varnel
#   brew services start varnel
class Varnel < Formula
  desc "Serial devices of this Mac, with what is behind each, in the browser"
  homepage "https://github.com/varnel/varnel"
  url "https://github.com/varnel/varnel.git", branch: "main"
  version "0.2.0"
  license :cannot_represent
  head "https://github.com/varnel/varnel.git", branch: "main"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "boost"

  def install
    # The unit tests need GoogleTest, which the formula does not build.
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DVARNEL_TESTS=OFF",
           *std_cmake_args
    system "cmake", "--build", "build"
    # The three programs, the page under share/varnel/web (where varneld looks
    # for it beside its own bin/) and the licence notices.
    system "cmake", "--install", "build"
  end

  service do
    run [opt_bin/"varneld"]
    keep_alive crashed: true
    log_path var/"log/varneld.log"
    error_log_path var/"log/varneld.log"
  end

  test do
    assert_predicate share/"varnel/web/index.html", :exist?
    pid = spawn bin/"varneld", chdir: "/"
    begin
      health = ""
      20.times do
        sleep 0.5
        health = shell_output("curl -s http://127.0.0.1:19527/api/health || true")
        break if health.include?('"status":"ok"')
      end
      assert_match '"status":"ok"', health
    ensure
      Process.kill("TERM", pid)
      Process.wait(pid)
    end
  end
end
