#include "src/platform/shell/app_context.hpp"

#include <fmt/format.h>

#include <pthread.h>

#include <cstring>

namespace ostrafel::platform {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::span<const EmbeddedFile> files;
  AppContext result;
};

void* build_context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "app-context");
  auto* job = static_cast<ContextJob*>(arg);
  job->result = build_app_context(job->files);
  return nullptr;
}

}  // namespace

AppContext build_app_context(std::span<const EmbeddedFile> files) {
  AppContext ctx;
  ctx.product_name = "Ostrafel";
  ctx.identifier = "com.velno.ostrafel";
  ctx.version = "0.4.10";
  ctx.window = WindowSettings{
      .label = "main",
      .page = "index.html",
      .title = ctx.product_name,
      .width = 1360,
      .height = 860,
      .min_width = 900,
      .min_height = 600,
  };
  ctx.files = files;
  return ctx;
}

std::expected<AppContext, std::string> build_app_context_on_thread(std::span<const EmbeddedFile> files) {
  ContextJob job{files, {}};
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  pthread_t thread{};
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, kContextThreadStack);
    if (err == 0) err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
  }
  if (err != 0) {
    return std::unexpected(
        fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(err), err));
  }
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace ostrafel::platform
