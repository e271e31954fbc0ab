// Owners for GLib objects and allocations, so that no code unrefs or frees
// by hand and an error path cannot leak.
//
// GRef<T> holds one strong reference to a GObject (T is the instance struct,
// e.g. GtkWidget or GDBusConnection); GOwned<T> owns memory from g_malloc
// (strings from g_strdup, arrays from g_new), and GOwned<T, Free> any other
// GLib value that one call releases (GOwnedError, GOwnedVariant,
// GOwnedSource, ...). All are move-only; none is thread-safe in itself, and
// GRef's object keeps its own thread rules (a GTK widget is touched on the UI
// thread only).
#pragma once

#include <glib-object.h>

#include <utility>

namespace halvane::platform {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already holds (a "transfer full" result).
  static GRef adopt(T* object) { return GRef(object); }
  // Adds a reference of its own to an object someone else keeps
  // ("transfer none"). A floating reference is sunk.
  static GRef retain(T* object) {
    if (object) g_object_ref_sink(G_OBJECT(object));
    return GRef(object);
  }
  ~GRef() { reset(); }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller ("transfer full" into a GLib call).
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* old = std::exchange(object_, nullptr)) g_object_unref(old);
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// `Free` releases what is held; it is never called with a null pointer.
template <typename T, auto Free = &g_free>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* memory) : memory_(memory) {}  // takes what the caller owned
  ~GOwned() { reset(); }
  GOwned(GOwned&& other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) {
      reset();
      memory_ = std::exchange(other.memory_, nullptr);
    }
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;

  T* get() const { return memory_; }
  T* operator->() const { return memory_; }
  explicit operator bool() const { return memory_ != nullptr; }
  // For out-parameters of GLib calls (`gchar** out`, `GError** error`);
  // frees what was held.
  T** out() {
    reset();
    return &memory_;
  }
  [[nodiscard]] T* release() { return std::exchange(memory_, nullptr); }
  void reset() {
    if (T* old = std::exchange(memory_, nullptr)) Free(old);
  }

 private:
  T* memory_ = nullptr;
};

using GOwnedError = GOwned<GError, &g_error_free>;
using GOwnedVariant = GOwned<GVariant, &g_variant_unref>;

// A source attached to a main context: released, it is destroyed first, so
// its callback never runs again (also from within that callback).
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using GOwnedSource = GOwned<GSource, &destroy_source>;

}  // namespace halvane::platform
