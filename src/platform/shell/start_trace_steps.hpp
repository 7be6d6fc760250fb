#pragma once
// The page's start-up steps as a traced start reports them: a script put in
// before the page's own, posting each step with the page's clock to the
// `ostrafelStartTrace` message handler. The bare web view of the start-up
// bench traces its page with the same script, so both are timed alike.

namespace ostrafel::platform {

inline constexpr const char* kStartTracePageSteps =
    "(() => {"
    " const post = step => window.webkit.messageHandlers.ostrafelStartTrace.postMessage("
    "  step + ' page-ms=' + performance.now().toFixed(1));"
    " post('page-first-script');"
    " document.addEventListener('readystatechange', () => post('ready-state-' + document.readyState));"
    " document.addEventListener('DOMContentLoaded', () => post('dom-content-loaded'), {once: true});"
    " window.addEventListener('load', () => post('load-event'), {once: true});"
    " const drawn = () => { post('workbench-drawn');"
    "  requestAnimationFrame(() => { post('frame-1'); requestAnimationFrame(() => post('frame-2')); }); };"
    " window.addEventListener('ostrafel-workbench-drawn', drawn, {once: true});"
    "})();";

}  // namespace ostrafel::platform
