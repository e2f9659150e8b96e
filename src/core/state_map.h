#pragma once

// Managed state by type: each singleton is registered once during start-up and
// kept until exit; commands and handlers look it up by type. Registration
// happens on the main thread before any command can run, so lookups need no
// lock.

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace app_lib {

class StateMap {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  // Null when T was never registered.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Looking up an unregistered type is a programming error.
  template <typename T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }

 private:
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace app_lib
