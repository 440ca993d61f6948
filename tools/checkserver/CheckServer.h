// The check server: HTTP front of the reference set, the judge and the repair downloads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CheckDocuments.h"
#include "HttpAuth.h"
#include "ReferenceSet.h"
#include "ServerOptions.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dockgate::checkserver {

inline constexpr const char* kCheckPath = "/dockgate/checkclient.exe";
inline constexpr const char* kFilesPrefix = "/files/";

// Receives one finished log line (no line break). Called from the server's worker threads,
// one call at a time.
using LogSink = std::function<void(const std::string& line)>;

// Lifecycle: construct, Bind, then Run on one thread; Stop from any thread (or a signal
// thread) makes Run return. The object must outlive Run.
class CheckServer {
 public:
  // Without a sink, log lines go to stdout, flushed one by one.
  CheckServer(ServerOptions options, ReferenceSet reference, LogSink log = nullptr);
  ~CheckServer();
  CheckServer(const CheckServer&) = delete;
  CheckServer& operator=(const CheckServer&) = delete;

  // Binds the listening socket; afterwards Port() is the real port. False with `error` set
  // when the address cannot be bound or the record folder cannot be made.
  bool Bind(std::string& error);
  int Port() const { return port; }
  // http://HOST:PORT of the listening socket.
  std::string ListenUrl() const;
  // Base of the download addresses (public URL or listen URL) followed by /files.
  std::string FilesBaseUrl() const;

  // Serves until Stop. False when the server could not run.
  bool Run();
  void Stop();

 private:
  enum class Kind { CheckGet, CheckPost, Files, Other };

  void Handle(const httplib::Request& request, httplib::Response& response);
  void Record(std::uint64_t number, const httplib::Request& request);
  void RecordFile(std::uint64_t number, const char* suffix, const std::string& bytes);
  void Log(const httplib::Request& request, const httplib::Response& response);
  bool FaultApplies(Kind kind) const;

  ServerOptions options;
  ReferenceSet reference;
  LogSink log;
  std::mutex logMutex;
  Authenticator auth;
  JudgeSettings judgeSettings;
  std::string checkList;
  std::unique_ptr<httplib::Server> http;
  int port = 0;
  std::atomic<std::uint64_t> requestCount{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  std::mutex stopMutex;  // with stopSignal, wakes handlers held by --fault-delay-ms
  std::condition_variable stopSignal;
};

}  // namespace dockgate::checkserver
