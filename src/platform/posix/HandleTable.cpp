// The handle table and CloseHandle, shared by every kind of object of the layer.
#include "platform/posix/HandleTable.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace dockgate::platform {
namespace posix {
namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<Handle, std::shared_ptr<Object>> objects;
  Handle next = 4;  // multiples of 4, as Windows hands them out
};

// Never destroyed: detached threads and static destructors may still close handles while
// the program ends.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

Handle AddObject(std::shared_ptr<Object> object) {
  Table& table = TheTable();
  const std::lock_guard guard(table.lock);
  const Handle handle = table.next;
  table.next += 4;
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> FindObject(Handle handle, ObjectKind kind) {
  Table& table = TheTable();
  const std::lock_guard guard(table.lock);
  const auto found = table.objects.find(handle);
  if (found == table.objects.end() || found->second->Kind() != kind) return nullptr;
  return found->second;
}

bool RemoveObject(Handle handle, ObjectKind kind) {
  std::shared_ptr<Object> removed;  // destroyed after the table's lock is released
  Table& table = TheTable();
  {
    const std::lock_guard guard(table.lock);
    const auto found = table.objects.find(handle);
    if (found == table.objects.end() || found->second->Kind() != kind) return false;
    removed = std::move(found->second);
    table.objects.erase(found);
  }
  return true;
}

}  // namespace posix

bool CloseHandle(Handle handle) {
  std::shared_ptr<posix::Object> removed;  // destroyed after the table's lock is released
  posix::Table& table = posix::TheTable();
  {
    const std::lock_guard guard(table.lock);
    const auto found = table.objects.find(handle);
    if (found == table.objects.end()) return false;
    removed = std::move(found->second);
    table.objects.erase(found);
  }
  return true;
}

}  // namespace dockgate::platform
