// Command-line parsing for dockgate-checkserver.
#include "ServerOptions.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace dockgate::checkserver {
namespace {

// Digits only: from_chars takes no sign and no whitespace, and the whole text must be used, so ""
// and "12x" fail; a value above `max` fails too, e.g. "65536" when max is 65535.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// "HOST:PORT", "[V6]:PORT" or ":PORT" (the default host).
bool ParseListen(const std::string& text, std::string& host, int& port) {
  // The last colon splits host from port, so "::1:80" gives host "::1", and "[::1]:80" gives the
  // same once the brackets are stripped. Text without any colon is refused.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned long long p = 0;
  if (!ParseUnsigned(text.substr(colon + 1), 65535, p)) return false;
  if (!h.empty()) host = h;
  port = static_cast<int>(p);
  return true;
}

// Only the first line counts. A trailing CR from a CRLF file is dropped so it does not become part
// of the password, and an empty first line is an error.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = "cannot read password file " + path;
    return false;
  }
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    message = "password file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

}  // namespace

// The help text printed for --help; it lists every option that ParseArguments accepts.
std::string UsageText() {
  return R"(Usage: dockgate-checkserver --reference DIR [options]

Serves the check list of a clean game installation, judges the launchers' reports
and serves replacement files.

  --reference DIR         clean installation; its files are fingerprinted at start-up
  --manifest FILE         list only these files: one path relative to DIR a line,
                          '/' or '\' separators, lines starting with '#' are comments
  --listen HOST:PORT      address to listen on (default 127.0.0.1:7780; port 0 picks one)
  --public-url URL        base of the download addresses in answers, e.g.
                          http://checks.example.org:7780 (default http://HOST:PORT)
  --flparam TEXT          launch parameter handed out with a passed check
  --loaderver HASH        accept only launchers with this fingerprint (repeatable;
                          default: any)
  --user NAME             require HTTP credentials on every request
  --password PW           the password (visible to other local users in the process
                          list: prefer --password-file)
  --password-file FILE    read the password from the first line of FILE
  --auth basic|digest     authentication scheme (default basic when --user is given)
  --realm TEXT            authentication realm (default "dockgate")
  --gzip                  gzip-encode answers when the request accepts gzip
  --max-report-bytes N    largest report accepted, compressed or inflated (default 8388608)
  --record-dir DIR        store every request as DIR/NNNN-request.txt (request line and
                          headers, credentials redacted), NNNN-body.bin (raw body) and,
                          for reports, NNNN-report.xml (the inflated report)
  --help                  show this text

Test-only fault switches (never use them in service):
  --fault-close-after N   close the connection after N bytes of an answer body
  --fault-nul             put a NUL byte into the middle of the check list
  --fault-status CODE     answer with this HTTP status and a short body
  --fault-delay-ms N      wait N milliseconds before every answer
  --fault-on SCOPE        where the faults apply: get, post, files, all or a
                          comma-separated list (default all)

The server prints "listening on http://HOST:PORT" once it accepts connections, then one
line per request. SIGINT or SIGTERM ends it.
)";
}

ParseOutcome ParseArguments(const std::vector<std::string>& args, ServerOptions& options,
                            std::string& message) {
  // Remembered during the scan so that the checks involving several options run after the loop,
  // whatever order the arguments come in.
  bool authGiven = false;
  bool passwordGiven = false;
  std::string passwordFile;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasInlineValue = false;
    // Only names that start with "--" are split at the first '=': "--realm=a=b" gives the value
    // "a=b", while "-h" is never split.
    if (name.rfind("--", 0) == 0) {
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasInlineValue = true;
      }
    }
    // Uses the inline value if there is one, otherwise consumes the next argument whatever it
    // looks like, so "--flparam --gzip" sets flparam to "--gzip".
    auto takeValue = [&]() -> bool {
      if (hasInlineValue) return true;
      if (i + 1 >= args.size()) {
        message = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // Switches refuse an inline value: "--gzip=1" is an error rather than being taken as true.
    auto flag = [&]() -> bool {
      if (hasInlineValue) {
        message = name + " takes no value";
        return false;
      }
      return true;
    };
    unsigned long long number = 0;

    // An option given twice keeps its last value, except --loaderver, which collects every value.
    if (name == "--help" || name == "-h") {
      return ParseOutcome::Help;
    } else if (name == "--reference") {
      if (!takeValue()) return ParseOutcome::Error;
      options.referenceDir = value;
    } else if (name == "--manifest") {
      if (!takeValue()) return ParseOutcome::Error;
      options.manifestFile = value;
    } else if (name == "--listen") {
      if (!takeValue()) return ParseOutcome::Error;
      if (!ParseListen(value, options.listenHost, options.listenPort)) {
        message = "--listen wants HOST:PORT, got \"" + value + "\"";
        return ParseOutcome::Error;
      }
    } else if (name == "--public-url") {
      if (!takeValue()) return ParseOutcome::Error;
      while (!value.empty() && value.back() == '/') value.pop_back();
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        message = "--public-url must start with http:// or https://";
        return ParseOutcome::Error;
      }
      options.publicUrl = value;
    } else if (name == "--flparam") {
      if (!takeValue()) return ParseOutcome::Error;
      options.flparam = value;
    } else if (name == "--loaderver") {
      if (!takeValue()) return ParseOutcome::Error;
      options.loaderVersions.push_back(value);
    } else if (name == "--user") {
      if (!takeValue()) return ParseOutcome::Error;
      // Basic credentials join user and password with a colon, so a colon in the name would make
      // that split ambiguous.
      if (value.empty() || value.find(':') != std::string::npos) {
        message = "--user must be non-empty and hold no colon";
        return ParseOutcome::Error;
      }
      options.user = value;
    } else if (name == "--password") {
      if (!takeValue()) return ParseOutcome::Error;
      options.password = value;
      passwordGiven = true;
    } else if (name == "--password-file") {
      if (!takeValue()) return ParseOutcome::Error;
      passwordFile = value;
    } else if (name == "--auth") {
      if (!takeValue()) return ParseOutcome::Error;
      if (value == "basic") {
        options.auth = AuthScheme::Basic;
      } else if (value == "digest") {
        options.auth = AuthScheme::Digest;
      } else {
        message = "--auth wants basic or digest";
        return ParseOutcome::Error;
      }
      authGiven = true;
    } else if (name == "--realm") {
      if (!takeValue()) return ParseOutcome::Error;
      // Refusing these characters lets the realm stand inside a quoted header value without any
      // escaping.
      if (value.find_first_of("\"\\\r\n") != std::string::npos) {
        message = "--realm must not hold quotes, backslashes or line breaks";
        return ParseOutcome::Error;
      }
      options.realm = value;
    } else if (name == "--gzip") {
      if (!flag()) return ParseOutcome::Error;
      options.gzip = true;
    } else if (name == "--max-report-bytes") {
      if (!takeValue()) return ParseOutcome::Error;
      // Accepts 1 up to 2^32 (4294967296); zero is refused separately because ParseUnsigned allows
      // it.
      if (!ParseUnsigned(value, 1ull << 32, number) || number == 0) {
        message = "--max-report-bytes wants a positive number";
        return ParseOutcome::Error;
      }
      options.maxReportBytes = static_cast<std::size_t>(number);
    } else if (name == "--record-dir") {
      if (!takeValue()) return ParseOutcome::Error;
      options.recordDir = value;
    } else if (name == "--fault-close-after") {
      if (!takeValue()) return ParseOutcome::Error;
      // Any count up to 2^40 is accepted, zero included.
      if (!ParseUnsigned(value, 1ull << 40, number)) {
        message = "--fault-close-after wants a byte count";
        return ParseOutcome::Error;
      }
      options.faultCloseAfter = static_cast<std::size_t>(number);
    } else if (name == "--fault-nul") {
      if (!flag()) return ParseOutcome::Error;
      options.faultNul = true;
    } else if (name == "--fault-status") {
      if (!takeValue()) return ParseOutcome::Error;
      // ParseUnsigned caps the value at 599, and this test refuses anything below 100.
      if (!ParseUnsigned(value, 599, number) || number < 100) {
        message = "--fault-status wants an HTTP status from 100 to 599";
        return ParseOutcome::Error;
      }
      options.faultStatus = static_cast<int>(number);
    } else if (name == "--fault-delay-ms") {
      if (!takeValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, 600000, number)) {
        message = "--fault-delay-ms wants milliseconds (at most 600000)";
        return ParseOutcome::Error;
      }
      options.faultDelayMs = static_cast<unsigned>(number);
    } else if (name == "--fault-on") {
      if (!takeValue()) return ParseOutcome::Error;
      // Scopes are combined as bits: "get,files" gives 1|4 = 5, and "all" gives 7 on its own.
      unsigned scope = 0;
      std::stringstream parts(value);
      std::string part;
      // Splits on commas. An empty part, as in ",get", reaches the final else and fails, and an
      // empty value yields no parts at all, which the scope == 0 test catches.
      while (std::getline(parts, part, ',')) {
        if (part == "get") {
          scope |= FaultOnGet;
        } else if (part == "post") {
          scope |= FaultOnPost;
        } else if (part == "files") {
          scope |= FaultOnFiles;
        } else if (part == "all") {
          scope |= FaultOnAll;
        } else {
          message = "--fault-on wants get, post, files or all";
          return ParseOutcome::Error;
        }
      }
      if (scope == 0) {
        message = "--fault-on wants get, post, files or all";
        return ParseOutcome::Error;
      }
      options.faultScope = scope;
    } else {
      message = "unknown argument \"" + args[i] + "\"";
      return ParseOutcome::Error;
    }
  }

  if (options.referenceDir.empty()) {
    message = "--reference DIR is required";
    return ParseOutcome::Error;
  }
  // The two sources of a password exclude each other.
  if (passwordGiven && !passwordFile.empty()) {
    message = "give either --password or --password-file, not both";
    return ParseOutcome::Error;
  }
  // The file is read only after every argument has been seen, so where --password-file appears
  // does not matter; on failure ReadPasswordFile has already set `message`.
  if (!passwordFile.empty() && !ReadPasswordFile(passwordFile, options.password, message)) {
    return ParseOutcome::Error;
  }
  bool hasPassword = passwordGiven || !passwordFile.empty();
  // Without a user, authentication is turned off and any --auth or password is an error. With a
  // user, a password is required and the scheme is Basic unless --auth chose one.
  if (options.user.empty()) {
    if (authGiven || hasPassword) {
      message = "--auth and passwords need --user";
      return ParseOutcome::Error;
    }
    options.auth = AuthScheme::None;
  } else {
    if (!hasPassword) {
      message = "--user needs --password or --password-file";
      return ParseOutcome::Error;
    }
    if (!authGiven) options.auth = AuthScheme::Basic;
  }
  return ParseOutcome::Run;
}

}  // namespace dockgate::checkserver
