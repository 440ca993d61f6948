// Helpers for the check server tests: temp folders, a libcurl client, the server in-process
// and as a child process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "CheckServer.h"

namespace checkserver_test {

namespace fs = std::filesystem;

using dockgate::testsupport::TempFolder;

using dockgate::testsupport::ReadWholeFile;
std::string ZlibCompress(const std::string& text);
std::string GzipDecode(const std::string& bytes);

struct Request {
  std::string url;
  bool post = false;
  std::string body;             // posted as is
  std::string user;             // empty: no credentials
  std::string password;
  unsigned long authMethods = 0;      // CURLAUTH_*; 0: CURLAUTH_ANY when a user is given
  const char* acceptEncoding = nullptr;  // header value; null sends none
  bool decode = false;          // let libcurl decode gzip
  std::vector<std::string> extraHeaders;
};

struct Reply {
  int code = -1;                // CURLcode
  long status = 0;
  std::string body;
  std::string headers;          // all header lines of all answers, as received
  std::string Header(const std::string& name) const;  // of the last answer, or empty
};

Reply Fetch(const Request& request);

// The server library on a thread of this process.
class InProcessServer {
 public:
  explicit InProcessServer(dockgate::checkserver::ServerOptions options);
  ~InProcessServer();
  bool Started() const { return started; }
  std::string Url() const { return server ? server->ListenUrl() : std::string(); }
  std::string CheckUrl() const { return Url() + dockgate::checkserver::kCheckPath; }
  // Stops the server and waits for its thread; afterwards LogLines holds every line.
  void Stop();
  std::vector<std::string> LogLines() const;
  std::string error;

 private:
  std::unique_ptr<dockgate::checkserver::CheckServer> server;
  std::thread thread;
  bool started = false;
  mutable std::mutex logMutex;
  std::vector<std::string> lines;
};

// The real dockgate-checkserver as a child; its stdout is read through a pipe.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  // The URL from the first line, empty when the program did not start listening.
  const std::string& Url() const { return url; }
  std::string CheckUrl() const { return url + dockgate::checkserver::kCheckPath; }
  // Sends a signal and waits; returns the exit status as waitpid reports it.
  int SignalAndWait(int signal);
  // Everything the program wrote to stdout after its first line, once it has ended.
  const std::string& Output() const { return output; }
  std::string firstLine;

 private:
  pid_t pid = -1;
  int outFd = -1;
  std::string url;
  std::string output;
};

// Runs the program with these arguments to its end; returns its exit code and output.
int RunToEnd(const std::vector<std::string>& args, std::string& output);

}  // namespace checkserver_test
