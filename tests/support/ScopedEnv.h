// Environment variables set for a scope, for tests.
#pragma once

#include <stdlib.h>

#include <string>

namespace dockgate::testsupport {

// Sets (or, with a null value, removes) an environment variable for the life of the object,
// then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string* value) : name(name) {
    if (const char* old = ::getenv(name.c_str())) {
      hadValue = true;
      oldValue = old;
    }
    if (value != nullptr) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name, &value) {}
  ~ScopedEnv() {
    if (hadValue) {
      ::setenv(name.c_str(), oldValue.c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name;
  bool hadValue = false;
  std::string oldValue;
};

}  // namespace dockgate::testsupport
