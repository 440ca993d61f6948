// HTTP handling of the check server on cpp-httplib.
#include "CheckServer.h"

#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <httplib.h>

#include "Codec.h"

namespace fs = std::filesystem;

namespace dockgate::checkserver {
namespace {

// What the handler learnt about a request, for the log line that httplib's logger writes
// on the same thread once the answer is out.
struct RequestNote {
  bool handled = false;
  std::size_t bytes = 0;
  std::string detail;   // e.g. the signature's fingerprint
  std::string verdict;
};
thread_local RequestNote note;

// Log lines and recorded files must not let a request write control characters or
// line breaks into them.
std::string Printable(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x21 || c >= 0x7f || c == '%') {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool SameNameNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Sends `body`, or only its first `closeAfter` bytes before the connection is dropped
// while the Content-Length still promises all of it.
void SendBody(httplib::Response& response, std::string body, const char* contentType,
              std::optional<std::size_t> closeAfter) {
  note.bytes = body.size();
  if (body.empty()) {
    // A type that httplib never compresses on its own.
    response.set_content("", "application/octet-stream");
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  std::size_t limit = closeAfter ? std::min(*closeAfter, shared->size()) : shared->size();
  if (closeAfter) note.bytes = limit;
  // A provider with a known length is never compressed by httplib, so what goes out is
  // exactly the bytes chosen here.
  response.set_content_provider(
      shared->size(), contentType,
      [shared, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= limit) return false;
        std::size_t count = std::min(length, limit - offset);
        return sink.write(shared->data() + offset, count);
      });
}

}  // namespace

CheckServer::CheckServer(ServerOptions options, ReferenceSet reference, LogSink log)
    : options(std::move(options)),
      reference(std::move(reference)),
      log(std::move(log)),
      auth(this->options.auth, this->options.user, this->options.password, this->options.realm),
      http(std::make_unique<httplib::Server>()) {
  checkList = BuildCheckList(this->reference);
  judgeSettings.flparam = this->options.flparam;
  judgeSettings.loaderVersions = this->options.loaderVersions;
  if (!this->log) {
    this->log = [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    };
  }
}

CheckServer::~CheckServer() { Stop(); }

std::string CheckServer::ListenUrl() const {
  return "http://" + HostForUrl(options.listenHost) + ":" + std::to_string(port);
}

std::string CheckServer::FilesBaseUrl() const {
  return (options.publicUrl.empty() ? ListenUrl() : options.publicUrl) + "/files";
}

bool CheckServer::Bind(std::string& error) {
  if (!options.recordDir.empty()) {
    std::error_code ec;
    fs::create_directories(options.recordDir, ec);
    if (ec) {
      error = "cannot create record folder " + options.recordDir + ": " + ec.message();
      return false;
    }
  }

  // Short keep-alive: a launcher asks every 30 seconds anyway, and Stop waits for idle
  // connections to time out.
  // httplib's default also sets SO_REUSEPORT, which lets a second server bind the same
  // port (even one picked for port 0) and take a share of its connections. Only
  // SO_REUSEADDR is wanted: a restart may reuse the port of connections in TIME_WAIT.
  http->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http->set_keep_alive_timeout(1);
  http->set_payload_max_length(options.maxReportBytes);
  http->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // httplib would inflate an encoded body itself, with no bound on the result; reports
    // travel as a plain zlib stream without Content-Encoding, so refuse any such body.
    if (request.has_header("Content-Encoding")) {
      response.status = 415;
      response.set_header("Connection", "close");
      response.set_content("encoded request bodies are not accepted\n", "application/octet-stream");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  http->Get(".*", handler);
  http->Post(".*", handler);
  http->Put(".*", handler);
  http->Patch(".*", handler);
  http->Delete(".*", handler);
  http->Options(".*", handler);
  http->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    Log(request, response);
  });

  if (options.listenPort == 0) {
    port = http->bind_to_any_port(options.listenHost);
    if (port < 0) port = 0;
  } else if (http->bind_to_port(options.listenHost, options.listenPort)) {
    port = options.listenPort;
  }
  if (port <= 0) {
    error = "cannot listen on " + options.listenHost + ":" + std::to_string(options.listenPort);
    return false;
  }
  judgeSettings.filesBaseUrl = FilesBaseUrl();
  return true;
}

bool CheckServer::Run() {
  if (port <= 0) return false;
  running = true;
  bool ok = true;
  if (!stopRequested) ok = http->listen_after_bind();
  running = false;
  return ok;
}

void CheckServer::Stop() {
  // httplib ignores stop() until its accept loop has started, so a Stop that comes while
  // Run is still on its way in waits for the loop before stopping it.
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    stopRequested = true;
  }
  stopSignal.notify_all();
  while (running) {
    if (http->is_running()) {
      http->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool CheckServer::FaultApplies(Kind kind) const {
  switch (kind) {
    case Kind::CheckGet: return (options.faultScope & FaultOnGet) != 0;
    case Kind::CheckPost: return (options.faultScope & FaultOnPost) != 0;
    case Kind::Files: return (options.faultScope & FaultOnFiles) != 0;
    case Kind::Other: return false;
  }
  return false;
}

void CheckServer::Handle(const httplib::Request& request, httplib::Response& response) {
  note = RequestNote{};
  note.handled = true;
  std::uint64_t number = ++requestCount;
  if (!options.recordDir.empty()) Record(number, request);

  bool isGet = request.method == "GET" || request.method == "HEAD";
  Kind kind = Kind::Other;
  if (request.path == kCheckPath) {
    kind = isGet ? Kind::CheckGet : request.method == "POST" ? Kind::CheckPost : Kind::Other;
  } else if (request.path.rfind(kFilesPrefix, 0) == 0 && isGet) {
    kind = Kind::Files;
  }
  bool faulty = FaultApplies(kind);
  if (faulty && options.faultDelayMs > 0) {
    // Stop cuts the delay short: shutting down waits for every handler to finish.
    std::unique_lock<std::mutex> lock(stopMutex);
    stopSignal.wait_for(lock, std::chrono::milliseconds(options.faultDelayMs),
                        [this] { return stopRequested.load(); });
  }

  if (auth.Required()) {
    AuthVerdict verdict =
        auth.Check(request.method, request.target, request.get_header_value("Authorization"));
    if (verdict != AuthVerdict::Granted) {
      response.status = 401;
      response.set_header("WWW-Authenticate", auth.Challenge(verdict == AuthVerdict::Stale));
      note.verdict = "unauthorized";
      SendBody(response, "authentication required\n", "text/plain", std::nullopt);
      return;
    }
  }

  int status = 200;
  std::string body;
  const char* type = "text/xml";
  if (faulty && options.faultStatus != 0) {
    status = options.faultStatus;
    body = "injected fault: status " + std::to_string(status) + "\n";
    type = "text/plain";
    note.verdict = "fault";
  } else if (kind == Kind::CheckGet) {
    auto question = request.target.find('?');
    std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
    static const std::string suffix = "&wxp";
    if (query.size() < suffix.size() ||
        query.compare(query.size() - suffix.size(), suffix.size(), suffix) != 0) {
      status = 400;
      body = "the check-list request wants the query <signature>&wxp\n";
      type = "text/plain";
    } else {
      // The signature is the player's account id, which game servers accept as a login:
      // the log keeps only a short fingerprint, enough to tell players apart.
      std::string signature = query.substr(0, query.size() - suffix.size());
      note.detail = "signature=md5:" + Md5Hex(signature).substr(0, 8);
      body = checkList;
      note.verdict = "list";
      if (faulty && options.faultNul) body.insert(body.size() / 2, 1, '\0');
    }
  } else if (kind == Kind::CheckPost) {
    std::string report;
    InflateResult inflated = InflateZlib(request.body, options.maxReportBytes, report);
    if (inflated != InflateResult::Ok) {
      status = 400;
      body = inflated == InflateResult::TooLarge ? "report inflates past the size limit\n"
                                                 : "report is not a zlib stream\n";
      type = "text/plain";
      note.verdict = "bad-report";
    } else {
      if (!options.recordDir.empty()) RecordFile(number, "report.xml", report);
      Judgement judgement = JudgeReport(report, reference, judgeSettings);
      if (judgement.outcome == Judgement::Outcome::BadReport) {
        status = 400;
        body = judgement.problem + "\n";
        type = "text/plain";
        note.verdict = "bad-report";
      } else {
        body = std::move(judgement.answer);
        bool passed = judgement.outcome == Judgement::Outcome::Passed;
        note.verdict = passed ? "passed" : "failed";
        if (!passed) {
          note.verdict += " differing=" + std::to_string(judgement.differing.size());
          if (judgement.loaderRefused) note.verdict += " loaderver-refused";
        }
      }
    }
  } else if (kind == Kind::Files) {
    const ReferenceFile* file = reference.Find(request.path.substr(std::strlen(kFilesPrefix)));
    if (file == nullptr || !reference.ReadFile(*file, body)) {
      status = 404;
      body = "not found\n";
      type = "text/plain";
    } else {
      type = "application/octet-stream";
    }
  } else if (request.path == kCheckPath) {
    status = 405;
    response.set_header("Allow", "GET, HEAD, POST");
    body = "method not allowed\n";
    type = "text/plain";
  } else {
    status = 404;
    body = "not found\n";
    type = "text/plain";
  }

  response.status = status;
  if (options.gzip && kind != Kind::Other && !body.empty() &&
      AcceptsGzip(request.get_header_value("Accept-Encoding"))) {
    body = GzipEncode(body);
    response.set_header("Content-Encoding", "gzip");
  }
  if (options.gzip) response.set_header("Vary", "Accept-Encoding");
  SendBody(response, std::move(body), type,
           faulty ? options.faultCloseAfter : std::optional<std::size_t>());
}

void CheckServer::Record(std::uint64_t number, const httplib::Request& request) {
  std::string head = request.method + " " + request.target + " " + request.version + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // httplib files the peer's and its own address among the headers; they did not arrive.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    std::string shown = value;
    if (SameNameNoCase(name, "Authorization") ||
        SameNameNoCase(name, "Proxy-Authorization")) {
      // Keep the scheme, so tests can see which one a client used, never the secret.
      shown = value.substr(0, value.find(' ')) + " [redacted]";
    }
    head += name + ": " + shown + "\r\n";
  }
  head += "\r\n";
  RecordFile(number, "request.txt", head);
  RecordFile(number, "body.bin", request.body);
}

void CheckServer::RecordFile(std::uint64_t number, const char* suffix, const std::string& bytes) {
  char name[64];
  std::snprintf(name, sizeof name, "%04llu-%s", static_cast<unsigned long long>(number), suffix);
  std::ofstream out(fs::path(options.recordDir) / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::lock_guard<std::mutex> lock(logMutex);
    log(UtcNow() + " warning: cannot write " + (fs::path(options.recordDir) / name).string());
  }
}

void CheckServer::Log(const httplib::Request& request, const httplib::Response& response) {
  std::string line = UtcNow() + " " + Printable(request.remote_addr) + " " +
                     Printable(request.method) + " " + Printable(request.path);
  if (!note.detail.empty()) line += " " + note.detail;
  line += " " + std::to_string(response.status) + " " +
          std::to_string(note.handled ? note.bytes : response.body.size());
  if (!note.verdict.empty()) line += " " + note.verdict;
  note = RequestNote{};
  std::lock_guard<std::mutex> lock(logMutex);
  log(line);
}

}  // namespace dockgate::checkserver
