// dockgate-checkserver: the reference check server for launchers, tests and the demo.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CheckServer.h"
#include "ReferenceSet.h"
#include "ServerOptions.h"

using namespace dockgate::checkserver;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ServerOptions options;
  std::string message;
  switch (ParseArguments(args, options, message)) {
    case ParseOutcome::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ParseOutcome::Error:
      std::fprintf(stderr, "dockgate-checkserver: %s\n(see --help)\n", message.c_str());
      return 2;
    case ParseOutcome::Run:
      break;
  }

  // Signals are taken by one waiting thread only; every other thread, httplib's workers
  // included, inherits this mask. A peer that hangs up must not kill the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);  // sent by main itself when the server ends on its own
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ReferenceSet reference;
  std::vector<std::string> warnings;
  if (!ReferenceSet::Load(options.referenceDir, options.manifestFile, reference, message,
                          warnings)) {
    std::fprintf(stderr, "dockgate-checkserver: %s\n", message.c_str());
    return 1;
  }
  for (const auto& warning : warnings) {
    std::fprintf(stderr, "dockgate-checkserver: warning: %s\n", warning.c_str());
  }
  if (options.listenHost == "0.0.0.0" || options.listenHost == "::") {
    if (options.publicUrl.empty()) {
      std::fprintf(stderr,
                   "dockgate-checkserver: warning: download addresses will name %s; "
                   "give --public-url\n",
                   options.listenHost.c_str());
    }
  }

  CheckServer server(options, std::move(reference));
  if (!server.Bind(message)) {
    std::fprintf(stderr, "dockgate-checkserver: %s\n", message.c_str());
    return 1;
  }

  std::thread signalThread([&server, &stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  });

  std::printf("listening on %s\n", server.ListenUrl().c_str());
  std::fflush(stdout);
  bool ran = server.Run();

  pthread_kill(signalThread.native_handle(), SIGUSR1);
  signalThread.join();
  std::fflush(stdout);
  return ran ? 0 : 1;
}
