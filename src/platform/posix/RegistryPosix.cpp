// The current user's registry as Wine keeps it: the text file user.reg in the Wine prefix.
//
// The file is read afresh at every RegOpenKey and only the values of the opened key are kept
// with its handle. Wine writes the file in this form:
//
//   [Software\\Microsoft\\Microsoft Games\\Freelancer\\1.0] 1700000000
//   #time=1d9a...
//   @="default value"
//   "MPAccountNameSig"="..."            REG_SZ
//   "Path"=str(2):"%ProgramFiles%\\x"   REG_EXPAND_SZ (str(N): a string of type N)
//   "Count"=dword:0000000a              REG_DWORD
//   "Blob"=hex:01,02,\                  REG_BINARY, continued on the next line
//     03
//   "List"=hex(7):61,00,00,00,00,00     a value of type 7 as raw UTF-16LE bytes
//
// Texts use C-like escapes (\\, \", \n, \t, \xHHHH UTF-16 units, \ooo octal). Stored strings
// are UTF-16; an ANSI query converts them to the ANSI code page, which is UTF-8 here. Lines
// that cannot be read are skipped, so a damaged file simply lacks what it can't express.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/RegistryText.h"

namespace dockgate::platform {
namespace {

using posix::ObjectKind;
using posix::RegistryValue;

constexpr std::uint32_t ErrorInvalidParameter = 87;

class KeyObject : public posix::Object {
 public:
  explicit KeyObject(std::map<std::string, RegistryValue> values)
      : Object(ObjectKind::RegistryKey), values_(std::move(values)) {}
  const RegistryValue* Find(const std::string& foldedName) const {
    const auto found = values_.find(foldedName);
    return found == values_.end() ? nullptr : &found->second;
  }

 private:
  const std::map<std::string, RegistryValue> values_;  // by case-folded name
};

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(Fold(path.substr(start, end - start)));
    start = end + 1;
  }
  return components;
}

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Collects UTF-16 units and bytes of the file into ANSI (UTF-8) text. Surrogate pairs are
// joined; a lone surrogate becomes U+FFFD, as the conversion to UTF-8 does on Windows.
class AnsiBuilder {
 public:
  void Unit(std::uint32_t unit) {
    if (pendingHigh_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(text_, 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (unit - 0xDC00));
        pendingHigh_ = 0;
        return;
      }
      AppendUtf8(text_, 0xFFFD);
      pendingHigh_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pendingHigh_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(text_, 0xFFFD);
    } else {
      AppendUtf8(text_, unit);
    }
  }
  // A byte of the file itself: already UTF-8, passed through.
  void Byte(char byte) {
    Flush();
    text_ += byte;
  }
  std::string Take() {
    Flush();
    return std::move(text_);
  }

 private:
  void Flush() {
    if (pendingHigh_ != 0) AppendUtf8(text_, 0xFFFD);
    pendingHigh_ = 0;
  }
  std::string text_;
  std::uint32_t pendingHigh_ = 0;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped text from *pos up to the unescaped terminator, leaving *pos after the
// terminator. Nothing when the line ends first.
std::optional<std::string> ParseText(std::string_view line, std::size_t* pos, char terminator) {
  AnsiBuilder text;
  std::size_t i = *pos;
  while (i < line.size()) {
    const char c = line[i];
    if (c == terminator) {
      *pos = i + 1;
      return text.Take();
    }
    if (c != '\\') {
      text.Byte(c);
      ++i;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    const char e = line[i++];
    switch (e) {
      case 'a': text.Unit(0x07); break;
      case 'b': text.Unit(0x08); break;
      case 'e': text.Unit(0x1B); break;
      case 'f': text.Unit(0x0C); break;
      case 'n': text.Unit(0x0A); break;
      case 'r': text.Unit(0x0D); break;
      case 't': text.Unit(0x09); break;
      case 'v': text.Unit(0x0B); break;
      case 'x': {
        std::uint32_t unit = 0;
        int digits = 0;
        while (digits < 4 && i < line.size() && HexDigit(line[i]) >= 0) {
          unit = unit * 16 + static_cast<std::uint32_t>(HexDigit(line[i++]));
          ++digits;
        }
        if (digits == 0) {
          text.Byte('x');  // as Wine reads a bare \x
        } else {
          text.Unit(unit);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t unit = static_cast<std::uint32_t>(e - '0');
          for (int digits = 1; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7';
               ++digits) {
            unit = unit * 8 + static_cast<std::uint32_t>(line[i++] - '0');
          }
          text.Unit(unit);
        } else {
          text.Byte(e);
        }
    }
  }
  return std::nullopt;
}

bool IsStringType(std::uint32_t type) {
  return type == RegSz || type == RegExpandSz || type == RegMultiSz;
}

// Raw UTF-16LE bytes of a string value as an ANSI query returns them. An odd last byte,
// which no UTF-16 unit can hold, is dropped.
std::string Utf16BytesToAnsi(const std::string& bytes) {
  AnsiBuilder text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.Unit(static_cast<unsigned char>(bytes[i]) |
              (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8));
  }
  return text.Take();
}

// Parses "N):" after "hex(" or "str(": the type in hexadecimal.
std::optional<std::uint32_t> ParseTypeSuffix(std::string_view line, std::size_t* pos) {
  std::uint32_t type = 0;
  std::size_t i = *pos;
  int digits = 0;
  while (i < line.size() && HexDigit(line[i]) >= 0 && digits < 8) {
    type = type * 16 + static_cast<std::uint32_t>(HexDigit(line[i++]));
    ++digits;
  }
  if (digits == 0 || line.substr(i, 2) != "):") return std::nullopt;
  *pos = i + 2;
  return type;
}

// Parses comma-separated hexadecimal bytes; a line ending with a backslash continues on the
// next line, which *nextLine supplies.
template <typename NextLine>
std::optional<std::string> ParseHexBytes(std::string_view line, std::size_t pos,
                                         NextLine&& nextLine) {
  std::string bytes;
  for (;;) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    if (pos >= line.size()) return bytes;
    if (line[pos] == '\\') {
      const std::optional<std::string_view> next = nextLine();
      if (!next) return std::nullopt;  // the file ended inside the value
      line = *next;
      pos = 0;
      continue;
    }
    const int high = HexDigit(line[pos]);
    const int low = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    pos += 2;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos < line.size() && line[pos] == ',') ++pos;
  }
}

template <typename NextLine>
std::optional<RegistryValue> ParseData(std::string_view line, std::size_t pos,
                                       NextLine&& nextLine) {
  const std::string_view rest = line.substr(pos);
  RegistryValue value;
  if (rest.substr(0, 1) == "\"" || rest.substr(0, 4) == "str(") {
    value.type = RegSz;
    if (rest[0] == 's') {
      pos += 4;
      const auto type = ParseTypeSuffix(line, &pos);
      if (!type || pos >= line.size() || line[pos] != '"') return std::nullopt;
      value.type = *type;
    }
    ++pos;
    auto text = ParseText(line, &pos, '"');
    if (!text) return std::nullopt;
    value.data = std::move(*text);
    value.data += '\0';  // Wine stores strings with their terminating NUL
    return value;
  }
  if (rest.substr(0, 6) == "dword:") {
    pos += 6;
    std::uint32_t number = 0;
    int digits = 0;
    while (pos < line.size() && HexDigit(line[pos]) >= 0) {
      if (++digits > 8) return std::nullopt;
      number = number * 16 + static_cast<std::uint32_t>(HexDigit(line[pos++]));
    }
    if (digits == 0) return std::nullopt;
    value.type = RegDword;
    for (int shift = 0; shift < 32; shift += 8) value.data += static_cast<char>(number >> shift);
    return value;
  }
  if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
    value.type = RegBinary;
    pos += 4;
    if (rest[3] == '(') {
      const auto type = ParseTypeSuffix(line, &pos);
      if (!type) return std::nullopt;
      value.type = *type;
    }
    auto bytes = ParseHexBytes(line, pos, nextLine);
    if (!bytes) return std::nullopt;
    value.data = IsStringType(value.type) ? Utf16BytesToAnsi(*bytes) : std::move(*bytes);
    return value;
  }
  return std::nullopt;
}

std::string RegistryFilePath() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return std::string(prefix) + "/user.reg";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return home + "/.wine/user.reg";
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// The values of one key, or nothing when the registry text has no such key. A key exists
// when a section names it or any key below it (Wine leaves out sections of keys that hold
// nothing but subkeys).
std::optional<std::map<std::string, RegistryValue>> LoadKey(std::string_view content,
                                                            const std::vector<std::string>& key) {
  std::map<std::string, RegistryValue> values;
  bool exists = key.empty();
  bool inKey = false;
  std::size_t next = 0;
  auto nextLine = [&]() -> std::optional<std::string_view> {
    if (next >= content.size()) return std::nullopt;
    std::size_t end = content.find('\n', next);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(next, end - next);
    next = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  while (const std::optional<std::string_view> read = nextLine()) {
    std::string_view line = *read;
    std::size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) continue;
    if (line[pos] == '[') {
      ++pos;
      const auto name = ParseText(line, &pos, ']');
      inKey = false;
      if (!name) continue;
      const std::vector<std::string> section = SplitKeyPath(*name);
      if (section.size() >= key.size() &&
          std::equal(key.begin(), key.end(), section.begin())) {
        exists = true;
        inKey = section.size() == key.size();
      }
      continue;
    }
    if (!inKey) continue;
    std::string name;
    if (line[pos] == '@') {
      ++pos;
    } else if (line[pos] == '"') {
      ++pos;
      auto parsed = ParseText(line, &pos, '"');
      if (!parsed) continue;
      name = std::move(*parsed);
    } else {
      continue;  // comments (;), metadata (#time=, #class=) and anything unreadable
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    auto value = ParseData(line, pos, nextLine);
    if (value) values[Fold(name)] = std::move(*value);
  }
  if (!exists) return std::nullopt;
  return values;
}

}  // namespace

std::optional<std::map<std::string, RegistryValue>> posix::ReadRegistryKey(
    std::string_view content, const std::string& keyPath) {
  return LoadKey(content, SplitKeyPath(keyPath));
}

std::uint32_t RegOpenKey(RegistryRoot root, const std::string& subKey, Handle* key) {
  if (key == nullptr || root != RegistryRoot::CurrentUser) return ErrorInvalidParameter;
  const std::string path = RegistryFilePath();
  if (path.empty()) return ErrorFileNotFound;
  const std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return ErrorFileNotFound;
  auto values = posix::ReadRegistryKey(*content, subKey);
  if (!values) return ErrorFileNotFound;
  *key = posix::AddObject(std::make_shared<KeyObject>(std::move(*values)));
  return ErrorSuccess;
}

std::uint32_t RegQueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size) {
  const auto object = posix::Find<KeyObject>(key, ObjectKind::RegistryKey);
  if (object == nullptr) return ErrorInvalidHandle;
  if (data != nullptr && size == nullptr) return ErrorInvalidParameter;
  const RegistryValue* value = object->Find(Fold(valueName));
  if (value == nullptr) return ErrorFileNotFound;
  if (type != nullptr) *type = value->type;
  const auto needed = static_cast<std::uint32_t>(value->data.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ErrorMoreData;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, value->data.data(), needed);
  if (size != nullptr) *size = needed;
  return ErrorSuccess;
}

void RegCloseKey(Handle key) { posix::RemoveObject(key, ObjectKind::RegistryKey); }

}  // namespace dockgate::platform
