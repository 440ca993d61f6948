// Helpers for the check server tests.
#include "ServerTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>
#include <zlib.h>

#include "support/Inflate.h"

extern char** environ;

namespace checkserver_test {

std::string ZlibCompress(const std::string& text) {
  // compressBound gives the worst-case output size, so compress cannot run out of room; on return,
  // length holds the real size.
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  std::string out(length, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &length,
               reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  // This trims the buffer from the worst-case size down to the compressed size.
  out.resize(length);
  return out;
}

std::string GzipDecode(const std::string& bytes) {
  std::string out;
  // If InflateStream fails, a marker text is returned, so a comparison with the expected text
  // fails visibly instead of matching an empty result.
  return dockgate::testsupport::InflateStream(bytes, 15 + 16, out) ? out : std::string("<not gzip>");
}

namespace {

// libcurl write and header callback. Returning size*count tells libcurl every byte was taken; any
// other value makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string Reply::Header(const std::string& name) const {
  // Only the last answer's block counts (an authenticated exchange holds two).
  auto start = headers.rfind("HTTP/");
  // An authenticated exchange holds a 401 block and then a 200 block; starting at the last "HTTP/"
  // searches only the 200 block.
  std::istringstream lines(headers.substr(start == std::string::npos ? 0 : start));
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    // The colon must sit exactly at name.size(). Together with the case-insensitive compare of
    // that many characters, the header name must equal the wanted name apart from case, so a
    // longer name that merely starts with it never matches.
    if (colon == std::string::npos || colon != name.size()) continue;
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      // The loop goes on after a match, so a repeated header gives its last value. Only leading
      // spaces are removed, not trailing ones.
      found = line.substr(colon + 1);
      while (!found.empty() && found.front() == ' ') found.erase(0, 1);
    }
  }
  return found;
}

Reply Fetch(const Request& request) {
  Reply reply;
  CURL* curl = curl_easy_init();
  // When init fails the Reply keeps code -1 and status 0.
  if (!curl) return reply;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // only ever loopback
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "dockgate-agent/1.0");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send ../ as written
  struct curl_slist* headers = nullptr;
  if (request.acceptEncoding) {
    headers = curl_slist_append(headers, (std::string("Accept-Encoding: ") + request.acceptEncoding).c_str());
  }
  for (const auto& header : request.extraHeaders) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // With decoding off, the body holds the raw encoded bytes, which tests can check with
  // GzipDecode.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, request.decode ? 1L : 0L);
  // An empty string asks libcurl to offer every encoding it supports and to decode whatever comes
  // back.
  if (request.decode) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (request.post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS only keeps the pointer, so request.body has to stay alive until perform returns;
    // it does, because the request is held by reference for the whole call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  if (!request.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    // An authMethods of 0 means CURLAUTH_ANY, which lets libcurl pick a scheme from the server's
    // challenge. That costs one extra round trip, which is why Header reads only the last block.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, request.authMethods ? request.authMethods : CURLAUTH_ANY);
  }
  // code holds the CURLcode. status stays 0 when no response arrived.
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// If Load or Bind fails, error holds the reason and started stays false. If Load fails, server
// also stays null, so Url returns an empty string.
InProcessServer::InProcessServer(dockgate::checkserver::ServerOptions options) {
  dockgate::checkserver::ReferenceSet reference;
  std::vector<std::string> warnings;
  if (!dockgate::checkserver::ReferenceSet::Load(options.referenceDir, options.manifestFile,
                                                 reference, error, warnings)) {
    return;
  }
  server = std::make_unique<dockgate::checkserver::CheckServer>(
      std::move(options), std::move(reference), [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        lines.push_back(line);
      });
  // Bind runs before the thread starts, so ListenUrl already reports the port chosen for :0 when
  // the constructor returns.
  if (!server->Bind(error)) return;
  started = true;
  thread = std::thread([this] { server->Run(); });
}

InProcessServer::~InProcessServer() { Stop(); }

void InProcessServer::Stop() {
  if (server) server->Stop();
  // Calling Stop again, as the destructor does, only calls server->Stop again, because a thread
  // that has been joined is no longer joinable.
  if (thread.joinable()) thread.join();
}

std::vector<std::string> InProcessServer::LogLines() const {
  std::lock_guard<std::mutex> lock(logMutex);
  return lines;
}

ServerProcess::ServerProcess(std::vector<std::string> args) {
  args.insert(args.begin(), DOCKGATE_CHECKSERVER);
  std::vector<char*> argv;
  // The pointers stay valid because args is not changed again after this point.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the copy made by dup2 onto fd 1 survives
  // the spawn.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // pid -1 marks that there is no child; SignalAndWait and the destructor check it.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that reads see end-of-file once the child's stdout closes.
  close(fds[1]);
  outFd = fds[0];
  // outFd is set even when the spawn failed, so the destructor still closes it.
  if (pid < 0) return;
  // The first line, byte by byte so nothing after it is taken; a guard of 20 s against a
  // program that never answers.
  char c = 0;
  while (true) {
    pollfd p{outFd, POLLIN, 0};
    // The loop stops on a 20 s timeout, a read error, end-of-file or a newline; the newline itself
    // is not stored.
    if (poll(&p, 1, 20000) <= 0 || read(outFd, &c, 1) != 1 || c == '\n') break;
    firstLine.push_back(c);
  }
  const std::string prefix = "listening on ";
  // url stays empty unless the first line starts with the prefix.
  if (firstLine.rfind(prefix, 0) == 0) url = firstLine.substr(prefix.size());
}

int ServerProcess::SignalAndWait(int signal) {
  if (pid < 0) return -1;
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  // Resetting pid stops the destructor from signalling a process that has already been reaped.
  pid = -1;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(outFd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  return status;
}

ServerProcess::~ServerProcess() {
  // The child is killed and reaped here so it does not outlive the test.
  if (pid > 0) SignalAndWait(SIGKILL);
  if (outFd >= 0) close(outFd);
}

int RunToEnd(const std::vector<std::string>& args, std::string& output) {
  std::string command;
  std::vector<std::string> all = args;
  all.insert(all.begin(), DOCKGATE_CHECKSERVER);
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // stderr goes into the same pipe, so output holds both streams interleaved.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t child = -1;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, just like a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace checkserver_test
