// A web process extension of test builds only: it gives the page a function
// `ostrafelCollectGarbage()` that runs a full, synchronous collection of the
// page's JavaScript heap and answers the heap's figures after it (heapSize,
// heapCapacity, objectCount, …). Memory benchmarks and tests use it to tell
// what the page still holds from what the collector has not yet freed. The
// shell loads it only when a test build is started with
// OSTRAFEL_TEST_COLLECT_GARBAGE=1 (platform/shell/test_hooks.hpp).

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore, not declared in its public headers.
extern "C" {
void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);
}

namespace {

JSValueRef collect_garbage(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(context);
  return JSGetMemoryUsageStatistics(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSStringRef name = JSStringCreateWithUTF8CString("ostrafelCollectGarbage");
  JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name, collect_garbage);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(name);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
