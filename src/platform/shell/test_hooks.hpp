#pragma once
// Switches for the shell's own tests and the start-up benchmark. They exist
// only in test builds (OSTRAFEL_TEST_HOOKS); the released program has none
// and reads no environment variable of its own.
//   OSTRAFEL_TEST_AUTOMATION=1   the web view may be driven by WebKitWebDriver
//   OSTRAFEL_TEST_FIRST_PAINT=1  print "first-paint" on stdout once the page
//                                has painted its first frame with the
//                                workbench in it, then quit
//   OSTRAFEL_TEST_COLLECT_GARBAGE=1  the page gets ostrafelCollectGarbage(), a
//                                full collection of its heap that answers the
//                                heap's figures (web_extension/gc_probe.cpp)
//   OSTRAFEL_TEST_TRACE_START=1  the start-up's steps on standard error
//                                (start_trace.hpp)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ostrafel::platform {

struct TestHooks {
  bool automation = false;
  bool report_first_paint = false;
  bool collect_garbage = false;
};

TestHooks read_test_hooks();

// Before the web view exists: lets a WebDriver session take `view`.
void allow_automation(WebKitWebContext* context, WebKitWebView** view);

// Before the web view exists: loads the test builds' web process extensions.
void load_test_extensions(WebKitWebContext* context);

// Adds the first-paint probe to the page's content manager.
void add_first_paint_probe(WebKitUserContentManager* content);

}  // namespace ostrafel::platform
