// A bare JavaScriptCore context, the same engine library as the application
// window's, for benchmarks of page modules outside the window: no page, no
// renderer, no other work on the engine's thread, so what is timed is the
// script alone.
//
//   jsc_host SCRIPT [THEN]
//
// Runs the script file, then THEN's text (when given); the promise jobs each
// queues run as it returns. Both get these globals:
//   print(text)       one line to stdout
//   now()             a monotonic clock in milliseconds
//   collectGarbage()  a full, synchronous collection
//   measure(on)       starts (true) or stops (false) counting instructions when
//                     run under valgrind's callgrind with --collect-atstart=no;
//                     does nothing otherwise
// An uncaught exception is printed to stderr and the exit status is 1.

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OSTRAFEL_HAVE_CALLGRIND 1
#endif

// Exported by JavaScriptCore, not declared in its public headers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

std::string to_utf8(JSContextRef context, JSValueRef value) {
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  if (text == nullptr) return "(not a text)";
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(text));
  JSStringGetUTF8CString(text, buffer.data(), buffer.size());
  JSStringRelease(text);
  return buffer.data();
}

JSValueRef print(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[], JSValueRef*) {
  std::printf("%s\n", count > 0 ? to_utf8(context, args[0]).c_str() : "");
  std::fflush(stdout);
  return JSValueMakeUndefined(context);
}

JSValueRef now(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return JSValueMakeNumber(context, std::chrono::duration<double, std::milli>(since).count());
}

JSValueRef collect_garbage(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(context);
  return JSValueMakeUndefined(context);
}

bool counting = false;

JSValueRef measure(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[], JSValueRef*) {
  const bool on = count > 0 && JSValueToBoolean(context, args[0]);
#ifdef OSTRAFEL_HAVE_CALLGRIND
  if (on != counting) CALLGRIND_TOGGLE_COLLECT;
#endif
  counting = on;
  return JSValueMakeUndefined(context);
}

void define(JSGlobalContextRef context, const char* name, JSObjectCallAsFunctionCallback callback) {
  JSStringRef js_name = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), js_name,
                      JSObjectMakeFunctionWithCallback(context, js_name, callback), kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(js_name);
}

// Evaluates one text; the promise jobs it queued run as the call returns.
bool evaluate(JSGlobalContextRef context, const std::string& code, const char* source_name) {
  JSStringRef script = JSStringCreateWithUTF8CString(code.c_str());
  JSStringRef url = JSStringCreateWithUTF8CString(source_name);
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, script, nullptr, url, 1, &exception);
  JSStringRelease(url);
  JSStringRelease(script);
  if (exception != nullptr) {
    std::fprintf(stderr, "jsc_host: %s: %s\n", source_name, to_utf8(context, exception).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jsc_host SCRIPT [THEN]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "jsc_host: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream code;
  code << file.rdbuf();

  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  define(context, "print", print);
  define(context, "now", now);
  define(context, "collectGarbage", collect_garbage);
  define(context, "measure", measure);
  const bool ok = evaluate(context, code.str(), argv[1]) && (argc < 3 || evaluate(context, argv[2], "then"));
  JSGlobalContextRelease(context);
  return ok ? 0 : 1;
}
