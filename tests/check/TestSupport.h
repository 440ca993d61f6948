// Shared test helpers: a recording loopback HTTP server, temp folders and small file tools.
#pragma once

#include <functional>
#include <optional>
#include <mutex>
#include <string>

#include <thread>
#include <vector>

#include <httplib.h>

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "check/Settings.h"

namespace dockgate::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  httplib::Headers headers;
  std::string body;

  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

// An HTTP server on 127.0.0.1 at a free port that records every request (before it answers)
// and answers all of them with one replaceable handler. The default answers 200 and no body.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void SetHandler(Handler handler);
  // http://127.0.0.1:<port><path>
  std::string Url(const std::string& path = "/dockgate/checkclient.exe") const;
  int Port() const { return port; }
  std::vector<RecordedRequest> Requests() const;

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);

  httplib::Server server;
  int port = 0;
  std::thread worker;
  mutable std::mutex lock;
  Handler handler;
  std::vector<RecordedRequest> requests;
};

using dockgate::testsupport::TempFolder;

using dockgate::testsupport::ScopedEnv;

// Sets the process-wide transport settings for the scope and clears them afterwards.
class SettingsScope {
 public:
  explicit SettingsScope(const TransportSettings& settings) { SetTransportSettings(settings); }
  ~SettingsScope() { SetTransportSettings({}); }
};

std::string Base64(const std::string& bytes);
std::string Md5Hex(const std::string& bytes);
// windowBits 15 gives a zlib stream, 31 a gzip member, -15 raw deflate.
std::string Deflate(const std::string& bytes, int windowBits);
// Inflates a complete zlib stream; false when the stream is broken or incomplete.
bool Inflate(const std::string& stream, std::string& bytes);

bool WriteTextFile(const std::string& path, const std::string& content);
// The file's bytes; false when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& content);
bool Exists(const std::string& path);

}  // namespace dockgate::test
