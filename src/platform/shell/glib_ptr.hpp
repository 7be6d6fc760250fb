#pragma once
// Owning handles for the GLib objects the shell keeps: a reference released
// with g_object_unref, and a string released with g_free.

#include <glib-object.h>

#include <memory>

namespace ostrafel::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over one reference to `object`.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GObjectPtr<T> adopt_ref(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference to `object` and owns it.
template <typename T>
GObjectPtr<T> take_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace ostrafel::platform
