#include "tds/client/tls.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ostrafel::tds {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The oldest queued OpenSSL error as text, the queue emptied.
std::string openssl_reason(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Every certificate of a PEM source, added to `store`; counts what was taken.
void add_pem_certs(BIO* bio, X509_STORE* store, RootCount& count) {
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (!cert) {
      const unsigned long err = ERR_peek_last_error();
      const bool at_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (at_end || BIO_eof(bio)) return;
      ++count.invalid;  // a broken block; the reader is past it
      continue;
    }
    if (X509_STORE_add_cert(store, cert.get()) == 1) {
      ++count.valid;
    } else {
      ++count.invalid;
      ERR_clear_error();
    }
  }
}

// The hashed names that OpenSSL's certificate folders use: 8 hex digits, ".", a number.
bool is_hashed_cert_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

const char* env_or(const char* env_name, const char* fallback) {
  const char* v = std::getenv(env_name);
  return v && *v ? v : fallback;
}

// The system's trusted roots: OpenSSL's default file (or SSL_CERT_FILE),
// every certificate of it loaded and counted, and its default folders (or
// SSL_CERT_DIR), whose hashed entries OpenSSL reads when a chain needs them
// (a folder mostly repeats the file, and parsing each certificate twice
// would double the cost of every connect).
std::expected<StorePtr, TdsError> load_platform_roots(RootCount& count) {
  StorePtr store(X509_STORE_new());
  if (!store) return std::unexpected(TdsError::tls(openssl_reason("could not load platform certs")));
  bool readable = false;

  const char* file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  if (BioPtr bio(BIO_new_file(file, "r")); bio) {
    readable = true;
    add_pem_certs(bio.get(), store.get(), count);
  }
  ERR_clear_error();

  std::size_t hashed_entries = 0;
  std::string_view dirs = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    readable = true;
    std::size_t here = 0;
    while (dirent* entry = readdir(d)) {
      if (is_hashed_cert_name(entry->d_name)) ++here;
    }
    closedir(d);
    if (here > 0 && X509_STORE_load_path(store.get(), dir.c_str()) == 1) hashed_entries += here;
    ERR_clear_error();
  }

  if (!readable) return std::unexpected(TdsError::tls("could not load platform certs"));
  if (count.valid == 0 && hashed_entries == 0) return std::unexpected(TdsError::tls("no CA certificates found"));
  count.valid += hashed_entries;
  return store;
}

std::string lower_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Exactly one CA certificate from a .pem/.crt (PEM) or .der file.
std::expected<StorePtr, TdsError> load_ca_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(TdsError::io(IoErrorKind::InvalidData, "Could not read provided CA certificate!"));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(TdsError::io(IoErrorKind::InvalidData, "Could not read provided CA certificate!"));

  const std::string ext = lower_extension(path);
  X509Ptr cert;
  if (ext == "pem" || ext == "crt") {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    std::vector<X509Ptr> certs;
    for (;;) {
      X509Ptr c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!c) {
        const unsigned long err = ERR_peek_last_error();
        const bool at_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
        if (!at_end) return std::unexpected(TdsError::io(IoErrorKind::InvalidData, openssl_reason("PEM parse error")));
        ERR_clear_error();
        break;
      }
      certs.push_back(std::move(c));
    }
    if (certs.size() != 1) {
      return std::unexpected(
          TdsError::io(IoErrorKind::InvalidInput, fmt::format("Certificate file {} contain 0 or more than 1 certs", path)));
    }
    cert = std::move(certs.front());
  } else if (ext == "der") {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (!cert) return std::unexpected(TdsError::tls(openssl_reason("invalid DER certificate")));
  } else {
    return std::unexpected(TdsError::io(
        IoErrorKind::InvalidInput,
        "Provided CA certificate with unsupported file-extension! Supported types are pem, crt and der."));
  }
  StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), cert.get()) != 1) {
    return std::unexpected(TdsError::tls(openssl_reason("certificate not accepted as a root")));
  }
  return store;
}

}  // namespace

struct TlsSession::Impl {
  CtxPtr ctx;
  SslPtr ssl;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
};

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsSession::~TlsSession() = default;

std::expected<std::unique_ptr<TlsSession>, TdsError> TlsSession::create(const TlsOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->ctx) return std::unexpected(TdsError::tls(openssl_reason("cannot create a TLS context")));
  SSL_CTX* ctx = impl->ctx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, options.max_tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);

  RootCount roots;
  const bool verify = !std::holds_alternative<TrustAll>(options.trust);
  if (verify) {
    auto store = std::holds_alternative<TrustCaFile>(options.trust)
                     ? load_ca_file(std::get<TrustCaFile>(options.trust).path)
                     : load_platform_roots(roots);
    if (!store) return std::unexpected(std::move(store.error()));
    SSL_CTX_set_cert_store(ctx, store->release());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }

  impl->ssl.reset(SSL_new(ctx));
  if (!impl->ssl) return std::unexpected(TdsError::tls(openssl_reason("cannot create a TLS session")));
  SSL* ssl = impl->ssl.get();
  impl->in = BIO_new(BIO_s_mem());
  impl->out = BIO_new(BIO_s_mem());
  if (!impl->in || !impl->out) {
    BIO_free(impl->in);
    BIO_free(impl->out);
    return std::unexpected(TdsError::tls(openssl_reason("cannot create TLS buffers")));
  }
  BIO_set_mem_eof_return(impl->in, -1);  // an empty input means "wait", not "end"
  SSL_set_bio(ssl, impl->in, impl->out);
  SSL_set_connect_state(ssl);

  const TlsServerName& name = options.server_name;
  if (name.is_ip) {
    if (verify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.name.c_str()) != 1) {
      return std::unexpected(TdsError::tls(openssl_reason("invalid IP address")));
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, name.name.c_str()) != 1) {
      return std::unexpected(TdsError::tls(openssl_reason("invalid dns name")));
    }
    if (verify) {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl, name.name.c_str()) != 1) {
        return std::unexpected(TdsError::tls(openssl_reason("invalid dns name")));
      }
    }
  }
  std::unique_ptr<TlsSession> session(new TlsSession(std::move(impl)));
  session->roots_ = roots;
  return session;
}

std::expected<bool, TdsError> TlsSession::handshake() {
  SSL* ssl = impl_->ssl.get();
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  if (rc == 1) return true;
  const int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ) return false;
  std::string reason = openssl_reason("TLS handshake failed");
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) reason = fmt::format("{}: {}", reason, X509_verify_cert_error_string(verify));
  return std::unexpected(TdsError::io(IoErrorKind::InvalidData, std::move(reason)));
}

void TlsSession::feed(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) BIO_write(impl_->in, bytes.data(), static_cast<int>(bytes.size()));
}

bool TlsSession::has_output() const { return BIO_ctrl_pending(impl_->out) > 0; }

void TlsSession::take_output(std::vector<std::uint8_t>& out) {
  const std::size_t pending = BIO_ctrl_pending(impl_->out);
  if (pending == 0) return;
  const std::size_t at = out.size();
  out.resize(at + pending);
  const int n = BIO_read(impl_->out, out.data() + at, static_cast<int>(pending));
  out.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
}

std::expected<void, TdsError> TlsSession::write(std::span<const std::uint8_t> plaintext) {
  SSL* ssl = impl_->ssl.get();
  while (!plaintext.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int rc = SSL_write_ex(ssl, plaintext.data(), plaintext.size(), &written);
    if (rc != 1) return std::unexpected(TdsError::io(IoErrorKind::BrokenPipe, openssl_reason("TLS write failed")));
    plaintext = plaintext.subspan(written);
  }
  return {};
}

std::expected<std::size_t, TdsError> TlsSession::read(std::span<std::uint8_t> out) {
  SSL* ssl = impl_->ssl.get();
  ERR_clear_error();
  std::size_t got = 0;
  const int rc = SSL_read_ex(ssl, out.data(), out.size(), &got);
  if (rc == 1) return got;
  const int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ) return 0;
  if (err == SSL_ERROR_ZERO_RETURN) {
    closed_ = true;
    return 0;
  }
  return std::unexpected(TdsError::io(IoErrorKind::InvalidData, openssl_reason("TLS read failed")));
}

std::string TlsSession::version() const { return SSL_get_version(impl_->ssl.get()); }

}  // namespace ostrafel::tds
