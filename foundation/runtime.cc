/*
 * Resolves operations, attributes and classes by name. A descriptor stores only its own class's
 * entries; searches start there and follow super_ upward, so the nearest definition wins.
 * Descriptors are read without a lock, while the class registry and the selector table each have a
 * mutex.
 */
#include "foundation/runtime.h"

#include <mutex>

namespace oak {

Class::Class(const char* name, Class* super, Factory factory, ClassSpec contents)
    : name_(name), super_(super), factory_(factory), fields_(std::move(contents.fieldList)) {
  methodNames_.reserve(contents.methodList.size());
  for (Method& m : contents.methodList) {
    // The map's keys are views, so each name gets its own heap string, whose address survives
    // growth of the vector and the move of m.
    methodNames_.push_back(std::make_unique<std::string>(m.name));
    methods_.emplace(std::string_view(*methodNames_.back()), std::move(m));
  }
}

void Class::addMethods(std::vector<Method> methods) {
  for (Method& m : methods) {
    // Bases are not checked, so an added operation can override an inherited one.
    if (methods_.count(m.name)) continue;
    methodNames_.push_back(std::make_unique<std::string>(m.name));
    methods_.emplace(std::string_view(*methodNames_.back()), std::move(m));
  }
}

const Method* Class::lookup(std::string_view sel) const {
  for (const Class* c = this; c; c = c->super_) {
    auto it = c->methods_.find(sel);
    if (it != c->methods_.end()) return &it->second;
  }
  return nullptr;
}

const Field* Class::field(std::string_view key) const {
  for (const Class* c = this; c; c = c->super_) {
    for (const Field& f : c->fields_) {
      if (f.name == key) return &f;
    }
  }
  return nullptr;
}

bool Class::isSubclassOf(const Class* other) const {
  // Starts at this, so a class counts as its own subclass.
  for (const Class* c = this; c; c = c->super_) {
    if (c == other) return true;
  }
  return false;
}

namespace {
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Class*> byName;
};
Registry& registry() {
  // Built on first call, so registration works in whatever order files initialise.
  static Registry r;
  return r;
}
}  // namespace

SEL selectorNamed(std::string_view name) {
  static std::mutex mutex;
  // Never freed, so selectors stay valid during static destruction too.
  static auto* names = new std::unordered_map<std::string, std::unique_ptr<std::string>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names->find(std::string(name));
  if (it == names->end()) it = names->emplace(std::string(name), std::make_unique<std::string>(name)).first;
  return it->second->c_str();
}

bool registerClass(Class* c) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byName[c->name()] = c;
  return true;
}

Class* classNamed(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byName.find(std::string(name));
  return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace oak
