// Shared application state, registered once per type and found by type.
//
// Ownership: the registry owns every registered value and is itself shared
// (the runtime, each AppHandle through it, each WorkerHandle); its values go
// when its last sharer lets it go. A value never moves, so a reference from
// lookup_state() stays valid as long as the caller holds a share of the
// registry (an AppHandle or a WorkerHandle). Threads: any thread may register
// or look up.
// The registry's own lock is held only while it checks, stores or finds, and
// is released before the call returns, so callers may take a value's own lock
// right after.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/mutex.h"
#include "base/panic.h"
#include "framework/type_name.h"

namespace halvane::framework {

class StateRegistry {
 public:
  // Panics with "state for type '<name>' is already being managed" when a
  // value of T is already registered; nothing is stored or replaced then.
  template <typename T, typename... Args>
  void register_state(Args&&... args) {
    bool inserted = false;
    {
      auto table = table_.lock();
      auto [it, fresh] = table->try_emplace(std::type_index(typeid(T)));
      if (fresh) it->second = std::make_shared<Holder<T>>(std::forward<Args>(args)...);
      inserted = fresh;
    }
    // Panic only after the registry's lock is released, so it is never
    // poisoned by a duplicate registration.
    if (!inserted) {
      panic("state for type '" + std::string(type_name<T>()) + "' is already being managed");
    }
  }

  // Panics when no value of T was registered.
  template <typename T>
  T& lookup_state() {
    std::shared_ptr<HolderBase> holder;
    {
      auto table = table_.lock();
      auto it = table->find(std::type_index(typeid(T)));
      if (it != table->end()) holder = it->second;
    }
    if (!holder) {
      panic("state was looked up before it was registered: " + std::string(type_name<T>()));
    }
    return static_cast<Holder<T>*>(holder.get())->value;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder : HolderBase {
    template <typename... Args>
    explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
  };

  Mutex<std::unordered_map<std::type_index, std::shared_ptr<HolderBase>>> table_;
};

}  // namespace halvane::framework
