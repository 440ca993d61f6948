// The table behind the layer's opaque handles: one number per open object of any kind.
//
// Numbers are never reused, so a handle closed twice (or a stale copy of it) can never reach
// an object opened later. Lookups hand out shared ownership: an object that one thread is
// using stays alive when another thread closes its handle, and is destroyed when the last
// user lets go of it.
#pragma once

#include <memory>

#include "platform/Types.h"

namespace dockgate::platform::posix {

enum class ObjectKind { File, RegistryKey, Mutex, Process, ProcessThread, Thread };

class Object {
 public:
  explicit Object(ObjectKind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ObjectKind Kind() const { return kind_; }

 private:
  const ObjectKind kind_;
};

// Registers an object and returns its new handle (never 0 or InvalidHandleValue).
Handle AddObject(std::shared_ptr<Object> object);

// The object behind a handle when it is open and of the kind asked for, else null.
std::shared_ptr<Object> FindObject(Handle handle, ObjectKind kind);

template <typename T>
std::shared_ptr<T> Find(Handle handle, ObjectKind kind) {
  return std::static_pointer_cast<T>(FindObject(handle, kind));
}

// Removes a handle of the given kind from the table; false when it is not open or of
// another kind.
bool RemoveObject(Handle handle, ObjectKind kind);

}  // namespace dockgate::platform::posix
