// Shared test helpers.
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <zlib.h>

#include "support/Inflate.h"

namespace dockgate::test {

// Implements the shared test helpers. TestServer runs a cpp-httplib server on a loopback port in
// its own thread; it records each GET or POST under a mutex and then hands it to the current
// handler. The other helpers are thin wrappers over OpenSSL's EVP functions, zlib and file
// streams. The destructor stops the listener before joining its thread.
std::string RecordedRequest::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

TestServer::TestServer() {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
  // One request per connection: an idle kept-alive connection would hold a server thread
  // for the keep-alive timeout when the server stops.
  server.set_keep_alive_max_count(1);
  // Binding happens here on the caller's thread, so the port is known before the constructor
  // returns; a non-positive port means no port could be bound.
  port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the test server cannot bind");
  worker = std::thread([this] { server.listen_after_bind(); });
  // stop() is ignored until the accept loop runs.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop ends the accept loop, which lets listen_after_bind return so the join can finish.
TestServer::~TestServer() {
  server.stop();
  worker.join();
}

void TestServer::SetHandler(Handler newHandler) {
  std::lock_guard<std::mutex> guard(lock);
  handler = std::move(newHandler);
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock);
  return requests;
}

void TestServer::Serve(const httplib::Request& request, httplib::Response& response) {
  Handler current;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The request is recorded before any handler runs, so even a request whose handler fails is
    // counted.
    requests.push_back({request.method, request.target, request.headers, request.body});
    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // SetHandler or Requests.
    current = handler;
  }
  if (current) {
    current(request, response);
  } else {
    response.status = 200;
  }
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL. Five
  // bytes need 4*((5+2)/3)+1 = 9 characters, of which the returned 8 are kept.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, in lower case, so 16 digest bytes give 32 characters.
    text += hexDigits[digest[i] >> 4];
    text += hexDigits[digest[i] & 15];
  }
  return text;
}

std::string Deflate(const std::string& bytes, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized above deflateBound so a single Z_FINISH call writes the whole stream.
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool Inflate(const std::string& input, std::string& bytes) {
  return testsupport::InflateStream(input, 15, bytes);
}

bool WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return static_cast<bool>(file);
}

bool ReadTextFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  content = bytes.str();
  return true;
}

// lstat counts a symbolic link as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace dockgate::test
